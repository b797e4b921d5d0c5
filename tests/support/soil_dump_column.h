#pragma once
// A soil column of the unsaturated zone with the state of a column step, for
// the dump files written of it.

#include <vector>

#include "unsatzon/column_dump.h"

namespace kalmo_test {

// A four-layer column at 0.3 of 0.43 and 5 degC everywhere, with the heat
// arrays of a column step; the snapshot taken of it.
struct DumpColumn {
  static constexpr int n = 4;
  SoilColumn column{n, 0};
  std::vector<double> T = std::vector<double>(n + 2, 5.0);
  std::vector<double> unfrozen = std::vector<double>(n + 2, 1.0);
  std::vector<double> lambda = std::vector<double>(n + 2, 1.5);
  std::vector<double> latent = std::vector<double>(n + 2, 0.0);
  std::vector<double> capacity = std::vector<double>(n + 2, 2e6);
  std::vector<double> flux = std::vector<double>(n + 2, 0.25);
  std::vector<double> transpiration = {0.4, 0.3};
  std::vector<double> landuse = {0, 7};
  double baseflow = 1;
  soil_dump::ColumnState state;
  soil_dump::Snapshot snapshot{n, 0, 1};

  explicit DumpColumn(bool heat = true) {
    for (int j = 0; j <= n + 1; ++j) {
      column.theta[j] = column.thetaStart[j] = 0.3;
      column.thetaSat[j] = 0.43;
      column.thetaRes[j] = 0.078;
      column.thickness[j] = 0.2;
      column.z[j] = 500 - 0.25 * j;
      column.head[j] = column.z[j] - 1;
    }
    state.column = &column;
    if (heat) {
      state.temperature = T.data();
      state.unfrozen = unfrozen.data();
      state.lambda = lambda.data();
      state.latent = latent.data();
      state.capacity = capacity.data();
      state.flux = flux.data();
    }
    state.boundary = state.air = state.lower = 5;
    state.nFactor = 1;
    state.heatSeconds = 900;
    state.heatSteps = 4;
    state.heatPasses = 1;
    state.row = 120;
    state.col = 57;
    state.soilType = 3;
    state.rootLayers = 2;
    state.suction = 1.25;
    state.inputRate = 2e-7;
    state.baseflow = &baseflow;
    state.vegetationLayers = 1;
    state.transpiration = transpiration.data();
    state.landuse = landuse.data();
    state.date = ModelDate{6, 5, 3, 2017};
    state.waterSteps = 4;
    state.waterSeconds = 900;
    state.subStep = 2;
    snapshot.Take(state);
  }
  soil_dump::Triggers Find() const { return soil_dump::FindTriggers(state, snapshot); }
};

}  // namespace kalmo_test
