// The layered snow pack of a cell in the soil-column step: its layers laid
// over the column with the step's water input, and written back with the
// pack totals that the snow model's grids receive.
#include "framework/row_range.h"
#include "unsatzon/layered_snow_pack.h"
#include "unsatzon/soil_column_step.h"
#include "unsatzon/soil_step_grids.h"

namespace {
// The snow surface at the melting point when the snow model gives none.
constexpr double kMeltingPoint = 273.16;
}  // namespace

void LayeredSnowPack::PrepareStep(SoilStepGrids& g, const HeatTransferSettings& heat) const {
  g.snowParameters = {maxLayers_,       settings_.dWaterHoldingCapacity,
                      heat.dTModFactor, heat.dTModCIce0,
                      heat.dTModCWater, &snowTypes_[1]};
  const RowRange own = OwnRows(host_);
  g.snowStepInput.assign(
      static_cast<std::size_t>(own.last - own.first + 1) * static_cast<std::size_t>(host_.ncols),
      0.0);
}

void LayeredSnowPack::LoadCell(SoilColumnWork& w, CellStepValues& v, SoilStepGrids& g, int r,
                               int c) {
  const SnowLayerStackSet& s = stacks_;
  const SnowModelGrids& m = modelGrids_;
  w.column.snow = &snowTypes_[1];
  CellSnowValues& snow = v.snow;
  snow.levels = {s.solid[r][c], s.liquid[r][c], s.thickness[r][c], s.density[r][c],
                 s.temperature ? s.temperature[r][c] : nullptr};
  snow.parameters = &g.snowParameters;
  snow.energyBalance = m.energyBalance ? m.energyBalance[r][c] : 0.0;
  snow.surfaceTemperature = m.surfaceTemperature ? m.surfaceTemperature[r][c] : kMeltingPoint;
  LoadSnowLayers(w.column, w.Temperature(), snow);
  s.upperIndex[r][c] = snow.upperIndex;
  // The snow model passes the ice its layers gave and the rain on as its
  // outflow, so the water-input grid holds that water as the models between
  // the snow and the soil (a canopy, silting-up) left it. The grid is the
  // input only before the first module sub-step: later it holds what the
  // layers let through.
  double& input = g.snowStepInput[static_cast<std::size_t>(r - OwnRows(host_).first) *
                                      static_cast<std::size_t>(host_.ncols) +
                                  static_cast<std::size_t>(c - 1)];
  if (g.moduleSubStep == 1) input = g.waterInput[r][c];
  v.waterInput = input;
}

void LayeredSnowPack::StoreCell(SoilColumnWork& w, const CellStepValues& v, const SoilStepGrids& g,
                                int r, int c) {
  const SnowLayerStackSet& s = stacks_;
  const SnowModelGrids& m = modelGrids_;
  SoilColumn& col = w.column;
  const int N = maxLayers_;
  const layered_snow::PackTotals t = layered_snow::StoreSnowColumn(
      N, v.snow.levels, {col.thickness, col.thetaSat, col.thetaRes, col.theta, w.Temperature()},
      m.total ? m.total[r][c] : 0.0);
  // Above the pack's surface (element col.top) no layer holds snow: no head
  // and no height there, and no water passes.
  const double nodata = host_.nodata;
  for (int k = 1; k <= N; ++k) {
    const int j = k - N;
    s.theta[r][c][k] = col.theta[j];
    s.heads[r][c][k] = j > col.top ? col.head[j] : nodata;
    s.heights[r][c][k] = j >= col.top ? col.z[j] : nodata;
    if (s.flux) s.flux[r][c][k] = j >= col.top ? col.q[j] : 0.0;
  }
  s.upperIndex[r][c] = t.upperIndex;
  if (m.melt) m.melt[r][c] = t.melt;
  if (m.solid) m.solid[r][c] = t.solid;
  if (m.liquid) m.liquid[r][c] = t.liquid;
  if (m.total) m.total[r][c] = t.solid + t.liquid;
  if (m.energyBalance) m.energyBalance[r][c] = v.snow.energyBalance;
  // The snow cover's outflow is what the layers let through and the rain.
  // A canopy's throughfall that the step took in stays as the canopy left
  // it: the lakes take it as the water that reached them.
  const double rain = m.rain ? m.rain[r][c] : 0.0;
  if (m.outflow && g.waterInput == m.outflow)
    m.outflow[r][c] = v.snow.excess + rain + v.snow.runoff;
  // The snow surplus leaves as direct flow.
  if (g.directflow) g.directflow[r][c] += v.snow.surplus;
  if (g.infiltrationExcess) g.infiltrationExcess[r][c] += v.snow.surplus;
}
