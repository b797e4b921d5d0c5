#pragma once
// The thermal conductivity of each layer of one column as last computed,
// with the inputs it was computed from. Between heat passes most layers keep
// their water content and unfrozen fraction to the bit (a layer above 0 degC
// stays wholly unfrozen, the layers below the Richards iteration's reach keep
// their water), and the conductivity's two or three powers are the heat
// pass's dearest operations; a layer whose inputs are the same bits again
// takes its stored value, which is the value the powers would give again.

#include <vector>

#include "unsatzon/heat_transfer_layers.h"

namespace soil_heat {

class ConductivityMemo {
 public:
  // Elements 0 .. size - 1; the caller offsets them like its column arrays.
  explicit ConductivityMemo(std::size_t size) : entries_(size) {}

  // lambda of the layers top + 1 .. bottom (kAbsent for first .. top), as
  // ComputeThermalConductivity gives it, elements offset by offset.
  void Compute(int offset, int first, int top, int bottom, double lambda[],
               const ConductivityLayer layer[], const double unfrozen[], const double theta[],
               double lambdaWater, double lambdaIce);

 private:
  struct Entry {
    bool known = false;
    ConductivityLayer layer;
    double unfrozen = 0, theta = 0, lambda = 0;
  };
  std::vector<Entry> entries_;
};

}  // namespace soil_heat
