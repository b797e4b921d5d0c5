/*
 * Matches what each active module asks for with what another module provides, and stops the run if
 * the two do not fit. Resolve drives one Resolver through fixed passes: providers become links
 * first, then the grids missed at set-up and the declarations of the users are looked up in those
 * links. A name no provider serves can still be served by a registered grid, which gets a link
 * without provider. The passes collect their faults as texts, so that one fatal entry can name
 * them together. Without faults the links move into the CouplingGraph, which Find searches and
 * Text prints for the log.
 */
#include "application/coupling_graph.h"

#include <algorithm>
#include <cstddef>

#include "framework/diagnostics_log.h"
#include "framework/fatal_error.h"

namespace {

// A name provided twice: one glob takes the other (or they are equal).
bool Overlap(std::string_view a, std::string_view b) {
  // Tested both ways because either name may hold the '*': "sb*" takes "sb05" only when it is the
  // pattern.
  return GlobMatches(a, b) || GlobMatches(b, a);
}

// The largest std::size_t, which no index into the phase order can reach.
constexpr std::size_t kNoPosition = static_cast<std::size_t>(-1);

// Where in the step a module's read or write falls: the phase's place in
// the run's order, then the module's place in the list.
struct StepPosition {
  // Stays unset when the phase is not declared or does not occur in the run's order; such a
  // position takes no part in the order check.
  std::size_t phase = kNoPosition;
  std::size_t module = 0;
  bool Known() const { return phase != kNoPosition; }
  // The phase decides and the module only breaks a tie: phase 3, module 0 comes after phase 2,
  // module 9, and phase 2, module 5 after phase 2, module 3. Equal positions are not after one
  // another.
  bool After(const StepPosition& other) const {
    return phase != other.phase ? phase > other.phase : module > other.module;
  }
};

// Holds references to the two lists, so it must not outlive them; Resolve keeps it for the length
// of one call. TakeProviders has to run before TakeMissing and TakeUsers, which both search the
// links it creates.
class Resolver {
 public:
  Resolver(const std::vector<teilmodellklasse*>& submodels,
           const std::vector<StepPhase>& phaseOrder)
      : submodels_(submodels), phaseOrder_(phaseOrder) {}

  // Growing this vector can move the links, so a pointer from Provided or Registered is good only
  // until the next link is added.
  std::vector<CouplingLink> links;
  // Each named once, in the order found.
  std::vector<std::string> faults;

  // An inactive module provides nothing, so a name only it declares counts as not provided.
  void TakeProviders() {
    for (const teilmodellklasse* model : submodels_) {
      if (model->IsActive() == 0) continue;
      for (const GridDeclaration& d : model->Declarations())
        if (d.use == GridDeclaration::kProvides) AddProvider(*model, d);
    }
  }

  // Takes required and optional declarations alike, also those that fill or rewrite; AddUser tells
  // them apart.
  void TakeUsers() {
    for (const teilmodellklasse* model : submodels_) {
      if (model->IsActive() == 0) continue;
      for (const GridDeclaration& d : model->Declarations())
        if (d.use != GridDeclaration::kProvides) AddUser(*model, d);
    }
  }

  // A hand-over a module took writable while its declarations said it
  // fills or rewrites it, it must still declare so once they are fixed.
  void CheckWritableAccepts() {
    // Inactive modules are checked too, unlike in the passes over providers and users. The names
    // must be equal here, without '*' matching.
    for (const teilmodellklasse* model : submodels_)
      for (const HandOverPorts::Port& port : model->Ports().Accepts())
        if (port.writable && std::ranges::none_of(model->Declarations(), [&](const auto& d) {
              return d.use != GridDeclaration::kProvides && d.Writes() && d.name == port.name;
            }))
          Fault("module " + model->name + " takes " + std::string(port.name) +
                " writable, which it no longer declares filled or rewritten");
  }

  // A grid a module missed at set-up is named once, with what declares
  // it: after another module's set-up had stopped, a grid an active
  // module provides was missing only for that reason.
  void TakeMissing(const std::vector<MissingGrid>& missing) {
    // A missed grid may list several alternative names. The first one that a module provides
    // settles the provider named in the text; the later ones are still looked up but change
    // nothing.
    for (const MissingGrid& m : missing) {
      const teilmodellklasse* provider = nullptr;
      for (const std::string_view name : CouplingAlternatives(m.names))
        if (const CouplingLink* link = Provided(name); link && !provider) provider = link->provider;
      // Skipped without a fault, because the stop of an earlier set-up explains the gap. Without a
      // provider the grid is a real gap even after such a stop.
      if (provider && m.afterStop) continue;
      std::string text = "module " + m.module + " requires the grid " + m.names;
      text += provider
                  ? ", which module " + provider->name +
                        " provides but had not registered when module " + m.module + " was set up"
                  : std::string(
                        ", which no active module provides and the grid registry "
                        "does not hold");
      Fault(text);
    }
  }

 private:
  const std::vector<teilmodellklasse*>& submodels_;
  const std::vector<StepPhase>& phaseOrder_;

  void Fault(const std::string& text) {
    // Two passes over the same declaration can produce the same sentence, so texts are compared
    // whole and a repeated one is dropped.
    if (std::ranges::find(faults, text) == faults.end()) faults.push_back(text);
  }

  // Adds one link for each provided name unless another module already provides an overlapping
  // one. Reaching a foreign grid with '*' is a fault too, but the link is still added, so that
  // users of the name do not raise further faults.
  void AddProvider(const teilmodellklasse& model, const GridDeclaration& d) {
    // A grid of the set-up a module writes (a variable grid) it names; its
    // '*' takes only grids of its own.
    if (d.kind == CouplingKind::kGrid && d.name.find('*') != std::string_view::npos)
      for (const ForeignEntry& taken : model.ForeignEntriesCoveredBy(d.name))
        Fault("module " + model.name + " provides the grid " + std::string(d.name) +
              ", which takes the grid " + taken.internalName + " that " + taken.registrar +
              " registered");
    // The comparison ignores the kind, so a grid and a table of the same name clash as well. A
    // module may overlap with its own declarations; lookups then find the one declared first.
    for (const CouplingLink& l : links) {
      if (l.provider == &model || !Overlap(l.name, d.name)) continue;
      Fault("the " + std::string(CouplingKindWord(d.kind)) + " " + std::string(d.name) +
            " is provided by both module " + l.provider->name + " and module " + model.name);
      // The second provider gets no link; users are resolved against the first, and one clash
      // gives one fault.
      return;
    }
    links.push_back({d.name, d.kind, d.unit, &model, model.PhaseOf(d), {}});
  }

  // The link's name is the pattern and the first match in declaration order wins. Links without
  // provider are passed over, as they match by exact name in Registered.
  CouplingLink* Provided(std::string_view name) {
    for (CouplingLink& l : links)
      if (l.provider && GlobMatches(l.name, name)) return &l;
    return nullptr;
  }

  // A grid that the set-up registered: one link a name, without provider.
  CouplingLink* Registered(const teilmodellklasse& model, const GridDeclaration& d,
                           std::string_view name) {
    // A pattern cannot name one grid of the registry, and the other kinds are not looked up there,
    // so both stay unserved.
    if (d.kind != CouplingKind::kGrid || name.find('*') != std::string_view::npos) return nullptr;
    if (!model.FindDeclared(name)) return nullptr;
    // Further users of the same grid join the link the first one created, which also keeps the
    // unit the first one declared.
    for (CouplingLink& l : links)
      if (!l.provider && l.name == name) return &l;
    // The name is stored as a view, so the text behind it has to outlive the graph.
    links.push_back({name, d.kind, d.unit, nullptr, std::nullopt, {}});
    return &links.back();
  }

  // Tries the alternatives in the order written and attaches the user to the first that is served;
  // the rest are not looked at. With "a" unserved and "b" provided, the user is recorded under
  // "b".
  void AddUser(const teilmodellklasse& model, const GridDeclaration& d) {
    for (const std::string_view name : CouplingAlternatives(d.name)) {
      CouplingLink* link = Provided(name);
      // Only asked when no module provides the name: a provider's declaration is what allows
      // writing through a '*'.
      if (!link) RefuseWildcardWrite(model, d, name);
      if (!link) link = Registered(model, d, name);
      if (!link) continue;
      link->users.push_back({&model, name, model.PhaseOf(d), d.lagged, d.fills, d.rewrites,
                             d.use == GridDeclaration::kOptional});
      CheckOrder(*link, link->users.back());
      return;
    }
    // An optional coupling that nobody serves is dropped silently: it leaves neither a fault nor a
    // link.
    if (d.use != GridDeclaration::kRequires) return;
    std::string text = "module " + model.name + " requires the " + CouplingKindWord(d.kind) + " " +
                       std::string(d.name) + ", which no active module provides";
    if (d.kind == CouplingKind::kGrid) text += " and the grid registry does not hold";
    Fault(text);
  }

  // A user writes through a '*' only what a provider declares under it: a
  // grid of the set-up, or of a module that is off, it writes only under
  // its own name, so that the graph shows it.
  void RefuseWildcardWrite(const teilmodellklasse& model, const GridDeclaration& d,
                           std::string_view name) {
    if (!d.fills && !d.rewrites) return;
    if (d.kind != CouplingKind::kGrid || name.find('*') == std::string_view::npos) return;
    for (const ForeignEntry& taken : model.ForeignEntriesCoveredBy(name))
      Fault("module " + model.name + (d.fills ? " fills" : " rewrites") + " the grid " +
            std::string(name) + ", which takes the grid " + taken.internalName + " that " +
            taken.registrar + " registered and no active module provides under that name");
  }

  // Turns a module and its phase into places in the two lists. If the order begins with snow and
  // interception, a module in interception gets phase 1. Inactive modules count in the module's
  // place, which does no harm since only the order matters.
  StepPosition Position(const teilmodellklasse* model, std::optional<StepPhase> phase) const {
    StepPosition p;
    if (!phase) return p;
    const auto at = std::ranges::find(phaseOrder_, *phase);
    if (at == phaseOrder_.end()) return p;
    p.phase = static_cast<std::size_t>(at - phaseOrder_.begin());
    p.module = static_cast<std::size_t>(std::ranges::find(submodels_, model) - submodels_.begin());
    return p;
  }

  // A read before the write in the same step would see the previous step's value, which is
  // accepted only when declared lagged. Modules that fill their share, grids of the set-up and a
  // module's own names are exempt; one that rewrites is checked, since it reads first.
  void CheckOrder(const CouplingLink& link, const CouplingUser& user) {
    if (user.lagged || user.fills || !link.provider || link.provider == user.module) return;
    const StepPosition written = Position(link.provider, link.phase);
    const StepPosition read = Position(user.module, user.phase);
    // With the provider in phase 5 and the reader in phase 2 this goes on to the fault; with both
    // in phase 5, only if the provider stands later in the list. Known positions also guarantee
    // that both optional phases are set, which the text below dereferences.
    if (!written.Known() || !read.Known() || !written.After(read)) return;
    Fault("module " + user.module->name + " reads the " + CouplingKindWord(link.kind) + " " +
          std::string(user.name) + " in the phase " + StepPhaseWord(*user.phase) +
          " before module " + link.provider->name + " provides it in the phase " +
          StepPhaseWord(*link.phase) + ", without declaring it lagged");
  }
};

}  // namespace

const char* CouplingKindWord(CouplingKind kind) {
  switch (kind) {
    case CouplingKind::kGrid:
      return "grid";
    case CouplingKind::kArray:
      return "array";
    case CouplingKind::kTable:
      return "table";
    case CouplingKind::kValue:
      return "value";
    case CouplingKind::kStateName:
      return "state-file name";
  }
  // Reached only by a value outside the enumerators above. Having no default lets a compiler that
  // checks switches point out a new enumerator without a word.
  return "";
}

// The words are placed inside sentences and in brackets, so a new one should stay lower-case and
// without punctuation.
const char* StepPhaseWord(StepPhase phase) {
  switch (phase) {
    case StepPhase::kRadiation:
      return "radiation";
    case StepPhase::kPotentialEvapotranspiration:
      return "potential evapotranspiration";
    case StepPhase::kIrrigation:
      return "irrigation";
    case StepPhase::kSnowEvaporation:
      return "snow evaporation";
    case StepPhase::kSnow:
      return "snow";
    case StepPhase::kInterception:
      return "interception";
    case StepPhase::kSiltingUp:
      return "silting-up";
    case StepPhase::kBeginStep:
      return "begin step";
    case StepPhase::kBeginStepAfterSurface:
      return "begin step after surface";
    case StepPhase::kSubStep:
      return "sub-step";
    case StepPhase::kSubStepAfterSurface:
      return "sub-step after surface";
    case StepPhase::kEndStep:
      return "end step";
    case StepPhase::kEndStepAfterSurface:
      return "end step after surface";
    case StepPhase::kOutput:
      return "output";
  }
  return "";
}

CouplingGraph CouplingGraph::Resolve(const std::vector<teilmodellklasse*>& submodels,
                                     const std::vector<StepPhase>& phaseOrder, DiagnosticsLog& log,
                                     const std::vector<MissingGrid>& missing) {
  // Before any pass, and for inactive modules too, because the links keep views and pointers into
  // what the modules declare.
  for (teilmodellklasse* model : submodels) model->FixDeclarations();
  Resolver r(submodels, phaseOrder);
  // The order matters: the missing grids need the providers' links, and the users come last
  // because they may add links without provider.
  r.CheckWritableAccepts();
  r.TakeProviders();
  r.TakeMissing(missing);
  r.TakeUsers();
  if (!r.faults.empty()) {
    std::string faults = r.faults.front();
    for (std::size_t i = 1; i < r.faults.size(); ++i) faults += "; " + r.faults[i];
    Fatal(log, error_code::kRequiredGridMissing,
          "the couplings of the modules do not close: ", faults);
  }
  CouplingGraph graph;
  // The resolver is not used for its links after this, so they are moved, not copied.
  graph.links_ = std::move(r.links);
  log << "couplings of the run (name, kind [unit or type]: provider -> users):" << graph.Text()
      << "[end-entry]";
  return graph;
}

// A provided name may be a pattern and is matched as one, a grid of the set-up only by its exact
// name. The pointer leads into the graph's own list and lasts no longer than the graph.
const CouplingLink* CouplingGraph::Find(std::string_view name) const {
  for (const CouplingLink& l : links_)
    if (l.provider ? GlobMatches(l.name, name) : l.name == name) return &l;
  return nullptr;
}

// A link gives a line such as "gw, grid [m]: A (snow) -> B (end step) lagged, C if present". An
// empty unit shows as "-", and a missing provider as "set-up".
std::string CouplingGraph::Text() const {
  std::string text;
  for (const CouplingLink& l : links_) {
    text += "\n  " + std::string(l.name) + ", " + CouplingKindWord(l.kind) + " [" +
            std::string(l.unit.empty() ? "-" : l.unit) +
            "]: " + (l.provider ? l.provider->name : std::string("set-up"));
    if (l.phase) text += std::string(" (") + StepPhaseWord(*l.phase) + ")";
    text += " ->";
    // A blank before the first user and a comma before each later one.
    const char* separator = " ";
    for (const CouplingUser& u : l.users) {
      text += separator + u.module->name;
      // Shown when the user's own name differs from the link's, as when a provider declares "sb*"
      // and the user takes "sb05".
      if (u.name != l.name) text += " as " + std::string(u.name);
      if (u.phase) text += std::string(" (") + StepPhaseWord(*u.phase) + ")";
      if (u.lagged) text += " lagged";
      if (u.fills) text += " fills";
      if (u.rewrites) text += " rewrites";
      if (u.optional) text += " if present";
      separator = ", ";
    }
    if (l.users.empty()) text += " (none)";
  }
  return text;
}
