#pragma once
// The couplings of a run's modules, resolved once at set-up from what each
// sub-model declares: every grid, array, table, value and state-file name
// one module hands another, with its provider, its users and whether a user
// takes it a step late. The check refuses, in one FATAL entry, every
// requirement no active module or the registry serves, every name two
// modules provide, every '*' that reaches another object's grid and every
// read in a step of what that step provides only later; the diagnostics log
// receives the whole graph.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "submodel_base/teilmod.h"

class DiagnosticsLog;

struct CouplingUser {
  const teilmodellklasse* module = nullptr;
  // The name as the user declares it (a numbered layer, one alternative).
  std::string_view name;
  std::optional<StepPhase> phase;
  bool lagged = false;
  // What the user writes of it: its share (fills), or the values it reads
  // (rewrites).
  bool fills = false;
  bool rewrites = false;
  bool optional = false;
};

struct CouplingLink {
  std::string_view name;
  CouplingKind kind = CouplingKind::kGrid;
  std::string_view unit;
  // Null for a grid the set-up put into the registry.
  const teilmodellklasse* provider = nullptr;
  std::optional<StepPhase> phase;
  std::vector<CouplingUser> users;
};

class CouplingGraph {
 public:
  // The active sub-models in list order; phaseOrder the phases of a step in
  // the order they run (the first run of each); missing the grids the
  // sub-models did not find while they were set up. Fixes the declarations
  // of every sub-model listed (FixDeclarations): the graph and what each
  // module may write from now on are the same. A '*' is refused where it
  // takes a grid another object registered: in a name a module provides,
  // and in one it fills or rewrites that no provider declares. Throws 33
  // after one FATAL entry naming every fault; logs the graph.
  static CouplingGraph Resolve(const std::vector<teilmodellklasse*>& submodels,
                               const std::vector<StepPhase>& phaseOrder, DiagnosticsLog& log,
                               const std::vector<MissingGrid>& missing = {});

  const std::vector<CouplingLink>& Links() const { return links_; }
  // The link that serves name (a provided or a registry name), or null.
  const CouplingLink* Find(std::string_view name) const;
  // One line a link: name, kind [unit], provider and phase, then the users.
  std::string Text() const;

 private:
  std::vector<CouplingLink> links_;
};

// The words the log uses for a kind and a phase.
const char* CouplingKindWord(CouplingKind kind);
const char* StepPhaseWord(StepPhase phase);
