#pragma once
// Evapotranspiration's hydrologic response units: a member cell takes the
// values of its unit's master cell, which this process holds. Member cells
// without a unit number that names a master here are counted once a run
// (one WARNING) and skipped from then on: nothing is copied to them and
// they stay out of the statistics.

#include <initializer_list>

#include "framework/model_types.h"

class teilmodellklasse;
class EvapotranspirationOutputs;
struct EvapotranspirationInputs;

class MasterCellCopy {
 public:
  explicit MasterCellCopy(const teilmodellklasse& module) : m_(module) {}

  // Collective, at the first step that needs it.
  void CountUnnumberedCellsOnce();
  // A member cell whose unit names no master of this process.
  bool Unnumbered(int r, int c) const;

  // After the potential step: every computed cell, its member cells first
  // given their master's potential rates and radiation, into the tables.
  void CopyPotentialAndCount(const EvapotranspirationOutputs& o, const EvapotranspirationInputs& in,
                             bool perLayer) const;
  // A member cell (with a master) takes its master's potential rates of
  // every layer and the values of the given grids that exist.
  void CopyFromMaster(int r, int c, const EvapotranspirationOutputs& o,
                      std::initializer_list<Grid> grids) const;

 private:
  // The unit of a member cell whose master this process holds, or null.
  const HRURecord* MasterOf(int r, int c) const;
  bool Member(int r, int c) const;
  void CountPotential(int r, int c, const EvapotranspirationOutputs& o,
                      const EvapotranspirationInputs& in, bool perLayer) const;

  const teilmodellklasse& m_;
  bool counted_ = false;
};
