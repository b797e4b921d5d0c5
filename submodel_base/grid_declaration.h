#pragma once
// What a sub-model declares of its couplings with the others: the phases of
// a model step, and the grids and hand-overs it provides, requires or uses
// in them.

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

// The phases of a model step. The application runs each phase over its list
// of sub-models in list order; the phases follow each other in this order,
// except that kInterception comes before kSnow when the interception method
// is 11 or more, and kSubStep/kSubStepAfterSurface repeat for every sub-step.
enum class StepPhase {
  kRadiation,
  kPotentialEvapotranspiration,
  kIrrigation,
  kSnowEvaporation,
  kSnow,
  kInterception,
  kSiltingUp,
  kBeginStep,
  kBeginStepAfterSurface,
  kSubStep,
  kSubStepAfterSurface,
  kEndStep,
  kEndStepAfterSurface,
  kOutput,
};

// What a coupling between modules hands over: a registry grid or stack, or
// what the driver passes from one module to another at set-up: an array
// (pointer to per-cell rows or per-zone values), a table of records, a
// single value or switch, or the state file's name.
enum class CouplingKind { kGrid, kArray, kTable, kValue, kStateName };

// One coupling a sub-model provides, requires or may use while it is
// active: a registry grid or stack, or a hand-over of the driver's wiring.
// The unit ("-" for codes and fractions) or, for what is not a grid, the
// type. A '*' in a name stands for any text (numbered layers, tracers,
// modules), as in "concstor_tracer_*_unsatzon_model"; a required name may
// list alternatives separated by '|', the first with an active provider
// serving. phase is the step phase in which the provider writes or the
// user reads (none: set-up only); a user that reads in a step what is
// provided later in the step takes the value of the step before and says
// so with lagged. A user that fills writes its share of the provider's grid
// in its phase and reads none of the provider's values of the step: the
// provider's phase is when the grid is whole. A user that rewrites reads the
// values in its phase and writes them back changed (the irrigation's water
// added to the precipitation): the users after it read its values. Only
// what a module provides, fills or rewrites reaches it writable.
struct GridDeclaration {
  enum Use { kProvides, kRequires, kOptional };
  Use use;
  std::string_view name;
  std::string_view unit = "";
  CouplingKind kind = CouplingKind::kGrid;
  std::optional<StepPhase> phase = std::nullopt;
  bool lagged = false;
  bool fills = false;
  bool rewrites = false;
  bool Covers(std::string_view internalName) const;
  bool Writes() const { return use == kProvides || fills || rewrites; }
};

// Whether name, read as a glob whose '*' stands for any text, takes text;
// a '*' in text is matched like any other character.
bool GlobMatches(std::string_view pattern, std::string_view text);
// One table of two: a sub-model built on another declares the other's grids
// and its own; a module whose grids depend on its set-up, its hand-overs
// and its grids.
template <std::size_t N, std::size_t M>
constexpr std::array<GridDeclaration, N + M> JoinedDeclarations(const GridDeclaration (&a)[N],
                                                                const GridDeclaration (&b)[M]) {
  std::array<GridDeclaration, N + M> joined{};
  for (std::size_t i = 0; i < N; ++i) joined[i] = a[i];
  for (std::size_t i = 0; i < M; ++i) joined[N + i] = b[i];
  return joined;
}

// The alternatives of a declared name, split at '|' (one for most names).
std::vector<std::string_view> CouplingAlternatives(std::string_view name);
