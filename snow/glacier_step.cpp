// Glaciers in the snow step: the path of a glacierized cell, the glacier
// tables and the three melt reservoirs of every subbasin.
#include <algorithm>
#include <cmath>

#include "framework/grid_registry.h"
#include "framework/mpi_exchange.h"
#include "framework/row_range.h"
#include "framework/zonalstatistic.h"
#include "snow/glacier_melt.h"
#include "snow/glacier_state.h"

namespace {

// The snow share of the precipitation between the two thresholds.
double SnowShare(const SnowSettings& s, double T) {
  if (T > s.T0R + s.transzone) return 0;
  if (T > s.T0R - s.transzone) return (s.T0R + s.transzone - T) / (2 * s.transzone);
  return 1;
}

// A glacier cell counts whole, weighted as the melt tables weight it: its
// glacierized part, then the rest.
void CountGlacierCell(ZoneRecord& z, Grid weight, int row, int c, double f) {
  for (const double part : {f, 1 - f}) {
    z.n += part;
    z.RelCellSum += weight && weight[row][c] > kNodata ? weight[row][c] * part : part;
  }
}

}  // namespace

bool schneemodellklasse::GlacierCellStep(int row, int c, const SnowPackUpdate& update) {
  GlacierState& g = *glacierPart.State();
  g.meltFirn[row][c] = 0;
  g.meltIce[row][c] = 0;
  g.melt[row][c] = 0;
  const double code = g.glacier[row][c];
  const bool dynamic = g.settings.Dynamic();
  if (dynamic) g.fractionOld[row][c] = code;
  if (!(std::clamp(code, 0.0, 1.0) > 0)) {
    if (dynamic) g.solid[row][c] = g.liquid[row][c] = g.total[row][c] = 0;
    return false;
  }
  const GlacierSettings& gs = g.settings;
  GlacierMeltInput in;
  in.T = temperature[row][c];
  in.radiation = g.radiation ? g.radiation[row][c] : 0;
  in.snowFactor = g.snowFactor;
  in.iceFactor = g.iceFactor;
  in.debris = g.debris && g.debris[row][c] > nodata + 1 ? g.debris[row][c] : 1;
  in.stepsPerDay = stepsPerDay;
  const GlacierMeltRates rates = GlacierMelt(gs, settings.T0, in);
  const double snowMelt = gs.SnowMethodOnGlacier() ? SnowMethodOnGlacierCell(row, c, update)
                                                   : IndexSnowOnGlacierCell(row, c, rates.snow);
  // Ice and firn melt only once the glacier part has no snow left.
  if (in.T > settings.T0 && g.solid[row][c] <= 0) {
    double unused = 0;
    const IceFirnMelt m =
        dynamic
            ? MeltIceAndFirn(gs, rates, snowMelt, 0, g.firn[row][c], g.firnWater[row][c], nodata)
            : MeltIceAndFirn(gs, rates, snowMelt, static_cast<int>(code), nullptr, unused, nodata);
    g.meltIce[row][c] = m.fromIce;
    g.meltFirn[row][c] = m.fromFirn;
  }
  return true;
}

double schneemodellklasse::IndexSnowOnGlacierCell(int row, int c, double snowRate) {
  GlacierState& g = *glacierPart.State();
  const SnowSettings& s = settings;
  const double T = temperature[row][c], P = precipitation[row][c];
  const double solidBefore = solid[row][c];
  const double share = SnowShare(s, T);
  snowFraction[row][c] = share * P;
  rainFraction[row][c] = (1 - share) * P;
  double sd = solid[row][c] + share * P, ld = liquid[row][c] + (1 - share) * P;
  double sg = g.solid[row][c] + share * P, lg = g.liquid[row][c] + (1 - share) * P;
  // Each part melts only while the last step left snow on it.
  const bool melting = T > s.T0;
  const double free = melting && total[row][c] > 0 ? snowRate : 0;
  const bool freeMelts = std::min(free, sd) > 0;
  outflow[row][c] = snow_physics::MeltPack(free, sd, ld, s.CWH);
  if (freeMelts) meltOnly[row][c] = outflow[row][c];
  const double onGlacier = melting && g.total[row][c] > 0 ? snowRate : 0;
  const double snowMelt = std::min(onGlacier, sg);
  g.melt[row][c] = snow_physics::MeltPack(onGlacier, sg, lg, s.CWH);
  solid[row][c] = sd;
  liquid[row][c] = ld;
  g.solid[row][c] = sg;
  g.liquid[row][c] = lg;
  g.total[row][c] = sg + lg;
  if (snowLayers.Active() != 0) HandGlacierCellToLayers(row, c, solidBefore, T);
  return snowMelt;
}

double schneemodellklasse::SnowMethodOnGlacierCell(int row, int c, const SnowPackUpdate& update) {
  GlacierState& g = *glacierPart.State();
  const SnowSettings& s = settings;
  const SnowCellInput in = CellInput(row, c);
  // The ice-free part, as a cell without glacier: its snowfall,
  // condensation, sublimation and melt reach the layered pack.
  StepOwnPack(update, in, row, c);
  // The glacier part receives the same snowfall and rain, call by call; the
  // layered pack never governs it.
  const SnowPackGrids onGlacier = g.snowPack;
  SnowCellState gst;
  gst.solid = g.solid[row][c];
  gst.liquid = g.liquid[row][c];
  gst.total = gst.solid + gst.liquid;
  LoadBalance(onGlacier, row, c, gst);
  const SnowPackUpdate glacierPart(s, SnowStepConstants::For(timeInterval, meltFactor, nodata));
  SnowCallFluxes repeated;
  const double Mg = UpdatePack(glacierPart, in, row, c, gst, repeated);
  StoreBalance(onGlacier, row, c, gst);
  const double snowMelt = std::min(Mg, gst.solid);
  g.melt[row][c] = snow_physics::MeltPack(Mg, gst.solid, gst.liquid, s.CWH);
  g.solid[row][c] = gst.solid;
  g.liquid[row][c] = gst.liquid;
  g.total[row][c] = gst.solid + gst.liquid;
  return snowMelt;
}

void schneemodellklasse::AddGlacierStatistics() {
  // The tables keep their means over the glacierized areas; the reservoirs
  // take area-weighted sums over every cell of the subbasin.
  GlacierState& g = *glacierPart.State();
  const std::size_t n = static_cast<std::size_t>(glacierPart.SubbasinCount()) + 1;
  g.StartSums(*this, zoneGrid, n);
  const RowRange rows = OwnRows(*this);
  for (int row = rows.first; row <= rows.last; ++row) {
    const RowRange columns = ValidColumns(rowExtent, row, ncols);
    for (int c = columns.first; c <= columns.last; ++c) {
      if (!Computed(row, c) || hruCopy.Skips(row, c)) continue;
      AddWithoutGlacierStatistics(row, c,
                                  (*zoneCodeMap)[static_cast<std::size_t>(zoneGrid[row][c])]);
      if (g.subbasins[row][c] == nodata) continue;
      AddGlacierCell(row, c);
      g.sums.EndCell(row, c);
    }
    g.sums.EndRow(row);
  }
  g.EndSums();
  for (std::size_t i = 1; i < n; ++i) {
    const ZoneRecord& inflow = g.sumRecords[2 * i];
    const double area = g.sumRecords[2 * i + 1].n;
    g.inflowIce[i] = area > 0 ? inflow.n / area : 0;
    g.inflowFirn[i] = area > 0 ? inflow.sx / area : 0;
    g.inflowSnow[i] = area > 0 ? inflow.RelCellSum / area : 0;
  }
}

void schneemodellklasse::AddGlacierCell(int row, int c) {
  GlacierState& g = *glacierPart.State();
  const int i = g.subbasinMap[static_cast<std::size_t>(g.subbasins[row][c] + 0.5)];
  const auto b = static_cast<std::size_t>(i);
  const double w = relCellArea ? relCellArea[row][c] : 1.0;
  g.sums.At(2 * b + 1).n += w;
  const double f = std::clamp(g.glacier[row][c], 0.0, 1.0);
  if (!(f > 0)) return;
  // Static glaciers: firn cells are code 2, bare ice code 1.
  const double F =
      (g.settings.Dynamic() ? g.firnWater[row][c] > 0 : g.glacier[row][c] == 2) ? 1 : 0;
  const double firn = g.meltFirn[row][c] + F * g.melt[row][c];
  const double ice = g.meltIce[row][c];
  const double snow = (1 - F) * g.melt[row][c];
  for (auto [table, x] :
       {std::pair{&g.firnTable, firn}, {&g.iceTable, ice}, {&g.snowOnIceTable, snow}}) {
    table->table->AddCellValue(row, c, i, x, f);
    table->table->AddCellValue(row, c, i, 0, 1 - f);
  }
  CountGlacierCell(g.glacierCells[b], relCellArea, row, c, f);
  if (g.settings.Dynamic()) AddMassBalance(row, c, i, f);
  ZoneRecord& inflow = g.sums.At(2 * b);
  inflow.n += w * f * ice;
  inflow.sx += w * f * firn;
  inflow.RelCellSum += w * f * snow;
}
