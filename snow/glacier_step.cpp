// Glaciers in the snow step: the path of a glacierized cell and the glacier
// tables and reservoir inflows of every subbasin.
#include <algorithm>
#include <cmath>

#include "framework/row_range.h"
#include "framework/zonalstatistic.h"
#include "snow/glacier_melt.h"
#include "snow/glacier_state.h"
#include "snow/snow_glacier_host.h"
#include "snow/snow_glaciers.h"

namespace {

// The snow share of the precipitation between the two thresholds.
double SnowShare(const SnowSettings& s, double T) {
  if (T > s.T0R + s.transzone) return 0;
  if (T > s.T0R - s.transzone) return (s.T0R + s.transzone - T) / (2 * s.transzone);
  return 1;
}

// A cell counts whole, weighted as the melt tables weight it: its glacierized
// part, then the rest.
void CountGlacierCell(ZoneRecord& z, ConstGrid weight, int row, int c, double f) {
  for (const double part : {f, 1 - f}) {
    z.n += part;
    z.RelCellSum += weight && weight[row][c] > kNodata ? weight[row][c] * part : part;
  }
}

}  // namespace

bool SnowGlaciers::CellStep(const SnowGlacierHost& h, int row, int c,
                            const SnowPackUpdate& update) {
  GlacierState& g = *state_;
  const schneemodellklasse& m = h.Model();
  g.meltFirn[row][c] = 0;
  g.meltIce[row][c] = 0;
  g.melt[row][c] = 0;
  const double code = g.glacier[row][c];
  const bool dynamic = settings_.Dynamic();
  if (dynamic) g.fractionOld[row][c] = code;
  if (!(std::clamp(code, 0.0, 1.0) > 0)) {
    if (dynamic) g.solid[row][c] = g.liquid[row][c] = g.total[row][c] = 0;
    return false;
  }
  const GlacierSettings& gs = settings_;
  const double T0 = h.Settings().T0;
  GlacierMeltInput in;
  in.T = h.Temperature()[row][c];
  in.radiation = g.radiation ? g.radiation[row][c] : 0;
  in.snowFactor = g.snowFactor;
  in.iceFactor = g.iceFactor;
  in.debris = g.debris && g.debris[row][c] > m.nodata + 1 ? g.debris[row][c] : 1;
  in.stepsPerDay = m.stepsPerDay;
  const GlacierMeltRates rates = GlacierMelt(gs, T0, in);
  const double snowMelt = gs.SnowMethodOnGlacier() ? SnowMethodOnCell(h, row, c, update)
                                                   : IndexSnowOnCell(h, row, c, rates.snow);
  // Ice and firn melt only once the glacier part has no snow left.
  if (in.T > T0 && g.solid[row][c] <= 0) {
    double unused = 0;
    const IceFirnMelt melt = dynamic ? MeltIceAndFirn(gs, rates, snowMelt, 0, g.firn[row][c],
                                                      g.firnWater[row][c], m.nodata)
                                     : MeltIceAndFirn(gs, rates, snowMelt, static_cast<int>(code),
                                                      nullptr, unused, m.nodata);
    g.meltIce[row][c] = melt.fromIce;
    g.meltFirn[row][c] = melt.fromFirn;
  }
  return true;
}

double SnowGlaciers::IndexSnowOnCell(const SnowGlacierHost& h, int row, int c, double snowRate) {
  GlacierState& g = *state_;
  const SnowSettings& s = h.Settings();
  const Grid solid = h.Solid(), liquid = h.Liquid(), outflow = h.Outflow();
  const double T = h.Temperature()[row][c], P = h.Precipitation()[row][c];
  const double solidBefore = solid[row][c];
  const double share = SnowShare(s, T);
  h.SnowFraction()[row][c] = share * P;
  h.RainFraction()[row][c] = (1 - share) * P;
  double sd = solid[row][c] + share * P, ld = liquid[row][c] + (1 - share) * P;
  double sg = g.solid[row][c] + share * P, lg = g.liquid[row][c] + (1 - share) * P;
  // Each part melts only while the last step left snow on it.
  const bool melting = T > s.T0;
  const double free = melting && h.Total()[row][c] > 0 ? snowRate : 0;
  const bool freeMelts = std::min(free, sd) > 0;
  outflow[row][c] = snow_physics::MeltPack(free, sd, ld, s.CWH);
  if (freeMelts) h.MeltOnly()[row][c] = outflow[row][c];
  const double onGlacier = melting && g.total[row][c] > 0 ? snowRate : 0;
  const double snowMelt = std::min(onGlacier, sg);
  g.melt[row][c] = snow_physics::MeltPack(onGlacier, sg, lg, s.CWH);
  solid[row][c] = sd;
  liquid[row][c] = ld;
  g.solid[row][c] = sg;
  g.liquid[row][c] = lg;
  g.total[row][c] = sg + lg;
  if (h.Layers().Active() != 0) h.HandToLayers(row, c, solidBefore, T);
  return snowMelt;
}

double SnowGlaciers::SnowMethodOnCell(const SnowGlacierHost& h, int row, int c,
                                      const SnowPackUpdate& update) {
  GlacierState& g = *state_;
  const SnowSettings& s = h.Settings();
  const schneemodellklasse& m = h.Model();
  const SnowCellInput in = h.CellInput(row, c);
  // The ice-free part, as a cell without glacier: its snowfall,
  // condensation, sublimation and melt reach the layered pack.
  h.StepOwnPack(update, in, row, c);
  // The glacier part receives the same snowfall and rain, call by call; the
  // layered pack never governs it.
  const SnowPackGrids onGlacier = g.snowPack;
  SnowCellState gst;
  gst.solid = g.solid[row][c];
  gst.liquid = g.liquid[row][c];
  gst.total = gst.solid + gst.liquid;
  h.LoadBalance(onGlacier, row, c, gst);
  const SnowPackUpdate glacierPart(
      s, SnowStepConstants::For(m.timeInterval, h.MeltFactor(), m.nodata));
  SnowCallFluxes repeated;
  const double Mg = h.UpdatePack(glacierPart, in, row, c, gst, repeated);
  h.StoreBalance(onGlacier, row, c, gst);
  const double snowMelt = std::min(Mg, gst.solid);
  g.melt[row][c] = snow_physics::MeltPack(Mg, gst.solid, gst.liquid, s.CWH);
  g.solid[row][c] = gst.solid;
  g.liquid[row][c] = gst.liquid;
  g.total[row][c] = gst.solid + gst.liquid;
  return snowMelt;
}

void SnowGlaciers::AddStatistics(const SnowGlacierHost& h) {
  // The tables and the reservoirs take area-weighted sums over every cell of
  // the subbasin: mm over the subbasin.
  GlacierState& g = *state_;
  schneemodellklasse& m = h.Model();
  const std::size_t n = static_cast<std::size_t>(subbasinCount_) + 1;
  g.StartSums(m, m.zoneGrid, n);
  const RowRange rows = OwnRows(m);
  for (int row = rows.first; row <= rows.last; ++row) {
    const RowRange columns = ValidColumns(m.rowExtent, row, m.ncols);
    for (int c = columns.first; c <= columns.last; ++c) {
      if (!h.Computed(row, c) || h.CopiedFromMaster(row, c)) continue;
      AddWithoutGlacierStatistics(h, row, c, h.Zone(row, c));
      if (g.subbasins[row][c] == m.nodata) continue;
      AddCell(h, row, c);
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

void SnowGlaciers::AddWithoutGlacierStatistics(const SnowGlacierHost& h, int row, int c, int zone) {
  GlacierState& g = *state_;
  zonalstatistic* t = g.withoutGlaciersTable.table.get();
  if (!t) return;
  const double f = std::clamp(g.glacier[row][c], 0.0, 1.0);
  t->AddCellValue(row, c, zone, h.Solid()[row][c] + h.Liquid()[row][c], 1 - f);
  t->AddCellValue(row, c, zone, 0, f);
}

void SnowGlaciers::AddCell(const SnowGlacierHost& h, int row, int c) {
  GlacierState& g = *state_;
  const ConstGrid relCellArea = h.Model().relCellArea;
  const int i = g.subbasinMap[static_cast<std::size_t>(g.subbasins[row][c] + 0.5)];
  const auto b = static_cast<std::size_t>(i);
  const double w = relCellArea ? relCellArea[row][c] : 1.0;
  g.sums.At(2 * b + 1).n += w;
  const double f = std::clamp(g.glacier[row][c], 0.0, 1.0);
  // A cell without glacier counts in the tables with nothing, as every cell
  // of a subbasin counts in its other tables.
  const bool glacier = f > 0;
  const double firn = glacier ? g.meltFirn[row][c] : 0;
  const double ice = glacier ? g.meltIce[row][c] : 0;
  const double snow = glacier ? g.melt[row][c] : 0;
  // Each table is the mean of its grid over the subbasin: the firn's and
  // the ice's own melt, and the snow melt on the glacier.
  for (auto [table, x] :
       {std::pair{&g.firnTable, firn}, {&g.iceTable, ice}, {&g.snowOnIceTable, snow}}) {
    table->table->AddCellValue(row, c, i, x, f);
    table->table->AddCellValue(row, c, i, 0, 1 - f);
  }
  CountGlacierCell(g.glacierCells[b], relCellArea, row, c, f);
  if (settings_.Dynamic()) AddMassBalance(h, row, c, i, f);
  // The snow melt on firn drains through the firn, that on bare ice through
  // the snow's reservoir. Static glaciers: firn cells are code 2, bare ice
  // code 1.
  const double F = (settings_.Dynamic() ? g.firnWater[row][c] > 0 : g.glacier[row][c] == 2) ? 1 : 0;
  ZoneRecord& inflow = g.sums.At(2 * b);
  inflow.n += w * f * ice;
  inflow.sx += w * f * (firn + F * snow);
  inflow.RelCellSum += w * f * (1 - F) * snow;
}

void SnowGlaciers::KeepReservoirWater(const std::vector<GlacierShare>& before) {
  GlacierReservoirs& q = *reservoirs_;
  for (std::size_t i = 1; i < before.size(); ++i) {
    const double was = before[i].Share(), now = state_->shares[i].Share();
    // A glacier keeps at least the smallest area, so a subbasin that has a
    // glacier keeps one. Its first glacier starts with empty reservoirs: a
    // subbasin without glaciers routes nothing, so the start contents it
    // held were never its water.
    if (!(now > 0)) continue;
    for (std::vector<double>* content : {&q.ice, &q.firn, &q.snow})
      (*content)[i] = was > 0 ? (*content)[i] * was / now : 0.0;
  }
}

void SnowGlaciers::Share(const SnowGlacierHost& h) {
  GlacierState& g = *state_;
  schneemodellklasse& m = h.Model();
  const std::size_t n = static_cast<std::size_t>(subbasinCount_) + 1;
  g.StartSums(m, m.zoneGrid, n);
  const RowRange rows = OwnRows(m);
  for (int r = rows.first; r <= rows.last; ++r) {
    const RowRange columns = m.StoredColumnsOf(r);
    for (int c = columns.first; c <= columns.last; ++c) {
      if (!h.Computed(r, c) || g.subbasins[r][c] == m.nodata) continue;
      const int i = g.subbasinMap[static_cast<std::size_t>(g.subbasins[r][c] + 0.5)];
      if (i < 1) continue;
      const double f = std::clamp(g.glacier[r][c], 0.0, 1.0);
      const double w = m.relCellArea ? m.relCellArea[r][c] : 1.0;
      ZoneRecord& area = g.sums.At(2 * static_cast<std::size_t>(i));
      area.n += f * w;
      area.sx += (1 - f) * w;
      g.sums.EndCell(r, c);
    }
    g.sums.EndRow(r);
  }
  g.EndSums();
  g.shares.assign(n, {});
  for (std::size_t i = 1; i < n; ++i) {
    const ZoneRecord& area = g.sumRecords[2 * i];
    g.shares[i] = {area.n > 0, area.n, area.sx};
  }
}
