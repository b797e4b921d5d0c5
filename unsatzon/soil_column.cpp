/*
 * Keeps the per-layer arrays of a column in one block of storage, with the public pointers aimed
 * into it. Bind sets those pointers and has to run whenever the block is created or replaced.
 * LoadSoilType then fills the soil layers' properties for a cell, while Clear returns the arrays
 * to their initial values without allocating.
 */
#include "unsatzon/soil_column.h"

#include <algorithm>

namespace {
// Must equal the number of pointers listed in Bind: a larger value would leave null entries there
// that the loop writes through.
constexpr int kArrays = 22;
}

SoilColumn::SoilColumn(int soilLayers, int snowLayers)
    : n(soilLayers),
      m(snowLayers),
      storage_(static_cast<std::size_t>(kArrays) * (soilLayers + snowLayers + 2), 0.0),
      monotoneRetention_(static_cast<std::size_t>(soilLayers) + 1, 0),
      suctionCurves_(monotoneRetention_.size()),
      conductivityCurves_(monotoneRetention_.size()) {
  Bind();
  Clear();
}

SoilColumn::SoilColumn(const SoilColumn& other) { *this = other; }

// The copied block has its own address, so the pointers are bound anew rather than copied; soil,
// snow and unfrozen keep pointing at the same objects as in other. A new member must be added here
// by hand, which also serves the copy constructor.
SoilColumn& SoilColumn::operator=(const SoilColumn& other) {
  n = other.n;
  m = other.m;
  top = other.top;
  soil = other.soil;
  snow = other.snow;
  unfrozen = other.unfrozen;
  clippedWater = other.clippedWater;
  limiterTrials = other.limiterTrials;
  balanceSweeps = other.balanceSweeps;
  storage_ = other.storage_;
  monotoneRetention_ = other.monotoneRetention_;
  suctionCurves_ = other.suctionCurves_;
  conductivityCurves_ = other.conductivityCurves_;
  Bind();
  return *this;
}

void SoilColumn::Bind() {
  const int width = n + m + 2;
  // Shifted by m so that negative snow indices stay inside the block. With n = 3 and m = 2 each
  // array has 7 elements: thickness[-2] is storage_[0], thickness[4] is storage_[6] and
  // thetaSat[-2] is storage_[7].
  double* base = storage_.data() + m;
  double** arrays[kArrays] = {&thickness,
                              &thetaSat,
                              &thetaRes,
                              &fieldCapacity,
                              &theta,
                              &thetaStart,
                              &thetaIter,
                              &thetaAux,
                              &suctionStart,
                              &head,
                              &z,
                              &q,
                              &interflow,
                              &source,
                              &sink,
                              &conductivity,
                              &transpiration,
                              &evaporation,
                              &rootFraction,
                              &rootWeight,
                              &extraction,
                              &iceFactor};
  for (int a = 0; a < kArrays; ++a) *arrays[a] = base + static_cast<std::ptrdiff_t>(a) * width;
}

void SoilColumn::Clear() {
  std::fill(storage_.begin(), storage_.end(), 0.0);
  // A factor of 1 leaves the water content unchanged; the range covers elements -m to n + 1.
  std::fill(iceFactor - m, iceFactor + n + 2, 1.0);
}

void SoilColumn::LoadSoilType(const SoilTypeRecord& soilType, double surface) {
  // Only the address is kept, so the record must outlive its use by the column.
  soil = &soilType;
  z[0] = surface;
  for (int j = 1; j <= n; ++j) {
    thickness[j] = soilType.thickness[j];
    thetaSat[j] = soilType.theta_sat[j];
    thetaRes[j] = soilType.theta_res[j];
    fieldCapacity[j] = soilType.ThetaFromSuction(j, SoilTypeRecord::kFieldCapacitySuction);
    // Builds on the bottom above, so z[0] has to be set first: a surface at 100 and layers of 0.5
    // give 99.5, then 99.
    z[j] = z[j - 1] - thickness[j];
    monotoneRetention_[static_cast<std::size_t>(j)] = soilType.HasMonotoneRetention(j);
    suctionCurves_[static_cast<std::size_t>(j)] = soilType.SuctionCurveOf(j);
    conductivityCurves_[static_cast<std::size_t>(j)] = soilType.ConductivityCurveOf(j);
  }
}
