#pragma once
// The registry entries the unsaturated zone owns, as its parts make and read
// them: each entry is registered under its internal name and freed with the
// module at the end of the run. Set-up work only, never per cell.

#include <string>

#include "framework/model_types.h"
#include "framework/row_range.h"
#include "submodel_base/teilmod.h"
#include "unsatzon/unsatzon_settings.h"

class UnsatzonOwnedArrays {
 public:
  // The rows a state grid covers: the own rows, or every row on process 0
  // (the lakes gather into it there) and the own rows elsewhere, with or
  // without the rows on either side.
  enum class StateRows { kOwn, kOwnWithHalo, kWholeOnZeroWithHalo };

  // A grid over rows, ownValue at owned valid cells and otherValue elsewhere.
  virtual Grid NewGrid(const NamedOutput& output, const std::string& internalName, RowRange rows,
                       double ownValue = 0, double otherValue = kNodata) = 0;
  // A stack of the soil layers over the own rows, not filled.
  virtual Stack NewStack(const NamedOutput& output, const std::string& internalName) = 0;
  virtual Stack ReadStoredStack(const NamedOutput& output, const std::string& internalName) = 0;
  virtual Grid ReadStoredGrid(const NamedOutput& output, const std::string& internalName, bool fill,
                              StateRows rows) = 0;
  // The first free registry entry, and an array registered there to be
  // freed with the module.
  virtual int NextEntry() = 0;
  virtual void Keep(int entry, Grid grid, Stack stack, RowRange rows) = 0;
  // Frees the stack kept for the entry and keeps this one in its place.
  virtual void KeepInstead(int entry, Stack stack) = 0;
  // Frees an entry made here before the end of the run.
  virtual void ReleaseOwnedEntry(int entry) = 0;

 protected:
  ~UnsatzonOwnedArrays() = default;
};

// A valid cell of the zone grid that this process computes.
inline bool OwnedValidCell(const teilmodellklasse& o, int r, int c) {
  return o.zoneGrid[r][c] != o.nodata && (!o.mpiRegions || o.mpiRegions[r][c] == o.processNumber);
}

// Stored levels 1..layers of the valid own cells are finite; a stack of a
// warm start that is not stops the set-up with 22, naming the cell.
void RequireFiniteLevels(const teilmodellklasse& o, Stack s, int layers, const std::string& where);
