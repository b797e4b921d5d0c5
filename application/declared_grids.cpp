/*
 * Checks the grid declarations of the active sub-models against each other and against the
 * registry, then writes them to the log. The check covers the active modules completely before the
 * logging starts, so declarations are listed only for a run in which each required grid was found.
 * Inactive modules neither supply grids nor have their needs checked.
 */
#include "application/declared_grids.h"

#include <algorithm>

#include "framework/diagnostics_log.h"
#include "framework/fatal_error.h"
#include "submodel_base/teilmod.h"

namespace {

// The requiring module is not left out of the search, so it can meet its own requirement. A
// declaration is enough; the registry is not consulted here.
bool ProvidedByActiveModel(const std::vector<teilmodellklasse*>& submodels, std::string_view grid) {
  return std::ranges::any_of(submodels, [grid](const teilmodellklasse* model) {
    if (model->IsActive() == 0) return false;
    return std::ranges::any_of(model->DeclaredGrids(), [grid](const GridDeclaration& d) {
      return d.use == GridDeclaration::kProvides && d.Covers(grid);
    });
  });
}

const char* UseWord(GridDeclaration::Use use) {
  switch (use) {
    case GridDeclaration::kProvides:
      return "provides";
    case GridDeclaration::kRequires:
      return "requires";
    case GridDeclaration::kOptional:
      return "uses if present";
  }
  return "";
}

// One entry a module and use: the module's own account of what it gives the
// run and takes from it.
void LogDeclarations(const teilmodellklasse& model, DiagnosticsLog& log) {
  for (const auto use :
       {GridDeclaration::kProvides, GridDeclaration::kRequires, GridDeclaration::kOptional}) {
    // Doubles as a flag: it starts with ':' until the first match writes the heading, then with a
    // comma. Grids a in mm and b without unit give "provides: a [mm], b [-]"; a use without grids
    // logs nothing.
    const char* separator = ": ";
    for (const GridDeclaration& d : model.DeclaredGrids()) {
      if (d.use != use) continue;
      if (*separator == ':') log << "module " << model.name << " " << UseWord(use);
      log << separator << std::string(d.name) << " [" << std::string(d.unit.empty() ? "-" : d.unit)
          << "]";
      separator = ", ";
    }
    if (*separator == ',') log << "[end-entry]";
  }
}

}  // namespace

void CheckDeclaredGrids(const std::vector<teilmodellklasse*>& submodels, DiagnosticsLog& log) {
  for (const teilmodellklasse* model : submodels) {
    if (model->IsActive() == 0) continue;
    for (const GridDeclaration& d : model->DeclaredGrids()) {
      if (d.use != GridDeclaration::kRequires) continue;
      if (ProvidedByActiveModel(submodels, d.name)) continue;
      if (model->FindDeclared(d.name)) continue;
      Fatal(log, error_code::kRequiredGridMissing, "module ", model->name, " requires the grid ",
            d.name, ", which no active module provides and the grid registry does not hold");
    }
  }
  for (const teilmodellklasse* model : submodels)
    if (model->IsActive() != 0 && !model->DeclaredGrids().empty()) LogDeclarations(*model, log);
}
