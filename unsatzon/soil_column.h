#pragma once
// One cell's soil column as plain arrays, the values of the cell and the
// settings that the column operations read. Soil layer j (1..n) is element
// j; with layered snow, snow layer k (1..m) is element k - m, so the snow
// layer on the ground shares element 0 with the soil surface. Every array
// holds the elements -m..n+1. Fluxes are positive upwards, in m/s.
//
// A column is made once per thread and reused for every cell, so nothing is
// allocated while a cell is computed.

#include <vector>

#include "tables/soil_type_record.h"
#include "unsatzon/river_exchange.h"

// The model settings the column operations read.
struct SoilColumnSettings {
  double reducedKsat = 1e-9;  // m/s below the permafrost thaw depth
  double ksatClay = 0;        // m/s
  int surfaceInteraction = 0;
  bool groundwaterFlowActive = false;
  // Ice effectiveness of the snow and of the soil layers; 0 without layered
  // snow, and then frozen water leaves the hydraulics alone.
  double snowIceEffectiveness = 0, soilIceEffectiveness = 0;
  double snowDrainageDensity = 0;
  double cellSize = 0;  // m
  double nodata = -9999;
};

// The values of the cell at hand.
struct SoilColumnCell {
  static constexpr int kNoClayLayer = -9999;
  int groundwaterLayer = 0;        // g, the layer holding the table
  double groundwaterDistance = 0;  // m, negative below the surface
  bool permafrost = false;         // a thaw-depth grid exists
  double thawDepth = 0;            // m; nodata: none at the cell
  int clayLayer = kNoClayLayer;
  bool drainage = false;  // a drainage-depth grid exists
  int drainageLevel = 0;
  double drainageDistance = 0;  // m
  double channelDensity = 0;    // of the cell's subbasin
  double tanBeta = 0;
  int deepestActive = 1;  // L, raised by the soil evaporation
  // A river cell exchanges with its river while groundwater flow is on;
  // riverState is what the river offers in the sub-step.
  bool hasRiver = false;
  soil_exchange::RiverCell river;
  soil_exchange::RiverState riverState;
};

// What the exchange and drainage terms add up over a water sub-step.
struct ExchangeSums {
  double drainage = 0;           // m/s of the sub-step
  double riverInfiltration = 0;  // m/s
  double riverExfiltration = 0;  // m/s
};

class SoilColumn {
 public:
  SoilColumn(int soilLayers, int snowLayers);
  SoilColumn(const SoilColumn& other);
  SoilColumn& operator=(const SoilColumn& other);

  // Thickness, saturated and residual content, the content at field
  // capacity and the layer bottoms of the soil layers from the soil type,
  // the surface at elevation surface.
  void LoadSoilType(const SoilTypeRecord& soilType, double surface);
  // Empties every array, as a new column's are: the dump's snapshot of a
  // cell's first sub-step would show the thread's previous cell.
  void Clear();

  int n, m;     // soil layers, snow layers
  int top = 0;  // t: the first computed layer is t + 1
  const SoilTypeRecord* soil = nullptr;
  const SoilTypeRecord* snow = nullptr;  // snow type 1 with layered snow

  double* thickness;  // m
  double* thetaSat;
  double* thetaRes;
  double* fieldCapacity;  // soil layers: the content at a suction of 3.45 m
  double* theta;          // the new content of the pass
  double* thetaStart;     // at the start of the water sub-step
  double* thetaIter;      // the damped iterate
  double* thetaAux;
  double* suctionStart;  // m
  double* head;          // m; element n is the fixed head at the bottom
  double* z;             // elevation of the layer bottoms, z[0] the surface
  double* q;             // through the layer bottoms
  double* interflow;
  double* source;         // from a river into the layer
  double* sink;           // from the layer into a river
  double* conductivity;   // scratch of the flux computation
  double* transpiration;  // extraction rates of the evapotranspiration
  double* evaporation;
  double* rootFraction;
  double* rootWeight;
  double* extraction;  // summed transpiration; element 0 the evaporation
  // Unfrozen fraction per layer with heat transfer, else null (all unfrozen).
  const double* unfrozen = nullptr;
  // The factor of the water content that the hydraulics see (IceFactor) of
  // elements top + 1..n, which the column operations read: 1 until
  // TakeIceFactors, which the iteration calls at its start (the fractions
  // stay fixed while it runs).
  double* iceFactor;

  // Water (mm) that the clip of the new contents to [0, 1] moved, summed
  // until the caller resets it (per cell).
  double clippedWater = 0;
  // Trials of the flux limiter and sweeps of the top-layer balance, summed.
  long limiterTrials = 0, balanceSweeps = 0;

  const SoilTypeRecord& TypeOf(int j) const { return j <= 0 ? *snow : *soil; }
  // The layer index of element j in its type record.
  int TypeLayer(int j) const { return j <= 0 ? m + j : j; }
  double IceFactor(int j, const SoilColumnSettings& settings) const {
    if (!unfrozen) return 1.0;
    const double e = j <= 0 ? settings.snowIceEffectiveness : settings.soilIceEffectiveness;
    return 1.0 - (1.0 - unfrozen[j]) * e;
  }
  void TakeIceFactors(const SoilColumnSettings& settings) {
    for (int j = top + 1; j <= n; ++j) iceFactor[j] = IceFactor(j, settings);
  }
  double Suction(int j, double water) const { return SuctionCurveOf(j)(water); }
  // The curves of the soil layers are taken once per soil type load.
  SuctionCurve SuctionCurveOf(int j) const {
    return j > 0 ? suctionCurves_[static_cast<std::size_t>(j)]
                 : TypeOf(j).SuctionCurveOf(TypeLayer(j));
  }
  ConductivityCurve ConductivityCurveOf(int j) const {
    return j > 0 ? conductivityCurves_[static_cast<std::size_t>(j)]
                 : TypeOf(j).ConductivityCurveOf(TypeLayer(j));
  }
  // Whether the retention rows of element j fall monotonely; taken once per
  // soil type load for the soil layers.
  bool MonotoneRetention(int j) const {
    return j > 0 ? monotoneRetention_[static_cast<std::size_t>(j)] != 0
                 : TypeOf(j).HasMonotoneRetention(TypeLayer(j));
  }
  double RelativeK(int j, double a, double b) const { return ConductivityCurveOf(j)(a, b); }
  double MidHeight(int j) const { return 0.5 * (z[j - 1] + z[j]); }
  // The start index widened downwards over layers with a river exchange.
  int WidenedStart(int start) const {
    int i = start;
    while (i < n && (source[i + 1] > 0 || sink[i + 1] > 0)) ++i;
    return i;
  }

 private:
  void Bind();
  std::vector<double> storage_;
  std::vector<char> monotoneRetention_;  // soil layers 1..n
  std::vector<SuctionCurve> suctionCurves_;
  std::vector<ConductivityCurve> conductivityCurves_;
};
