/*
 * Decides whether a module models lakes and words the refusal when the ponding grids are missing.
 * HasLakeGrid looks for the grid, while OpenLakeSection reads the switch from the control file;
 * neither calls the other, so the caller combines their answers.
 */
#include "submodel_base/lake_settings.h"

#include "framework/diagnostics_log.h"
#include "framework/fatal_error.h"

bool HasLakeGrid(teilmodellklasse& module, const char* sentenceEnd) {
  if (module.FindDeclared("lake_codes")) return true;
  *module.log << "INFO: no LAKE-grid was found in " << module.name << "\n"
              << "Lake modelling is switched off for " << module.name << sentenceEnd
              << "[end-entry]";
  return false;
}

int OpenLakeSection(teilmodellklasse& module, const std::string& section) {
  if (!module.controlFile.Open(module.controlFilePath))
    FatalOpen(*module.log, error_code::kControlFileOpen, module.controlFilePath);
  module.SeekSection(section, true);
  int lakeSwitch = 0;
  // Read even with hydrologic response units, where the value is then dropped, so that the file
  // stands past this line for the reads that follow.
  module.ReadParameterLine(module.controlFile, lakeSwitch, "flow control parameter for ");
  // Hydrologic response units have no lake cells.
  return module.hruSwitch != 0 ? 0 : lakeSwitch;
}

void RefuseLakeWithoutPonding(const teilmodellklasse& module, const char* fatalHead) {
  Fatal(*module.log, error_code::kControlFileOpen, fatalHead, "!!!! ERROR !!!! \n\n",
        "\nLAKE-grid was found, but no POND-Grid. For using lakes,",
        "\nboth grids as well as the MAXPOND grid must be present.",
        "\n\n=======================================\n");
}
