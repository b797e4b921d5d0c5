// One step of the soil model: every cell's stores, then every subbasin's
// runoff components and mean deficit, then the tables and grids. The step is
// serial, so that the zone sums keep one order of addition.
#include <algorithm>
#include <cmath>

#include "framework/row_range.h"
#include "topmodel/bodenmod.h"

namespace {

void AddToRecord(ZoneRecord& z, double value, double w) {
  z.sx += w * value;
  z.n += 1;
  z.RelCellSum += w;
}

void ResetSums(std::vector<ZoneRecord>& records) {
  for (ZoneRecord& z : records) z.n = z.sx = z.RelCellSum = 0;
}

double Mean(const ZoneRecord& z) { return z.sx / z.RelCellSum; }

}  // namespace

void bodenmodellklasse::RunStep(std::int64_t hour, std::int64_t day, std::int64_t month,
                                std::int64_t year) {
  if (active == 0) return;
  teilmodellklasse::RunStep(hour, day, month, year);
  for (auto* records : {&soilZones, &sdSums, &qiSums, &qbbSums}) ResetSums(*records);
  ShiftFlowTimeZones();
  const RowRange rows = OwnRows(*this);
  for (int r = rows.first; r <= rows.last; ++r) {
    const RowRange cols = ValidColumns(rowExtent, r, ncols);
    for (int c = cols.first; c <= cols.last; ++c) {
      const int u = SubbasinAt(cells.soilZones[r][c]);
      if (u == 0) continue;
      if (GlacierCell(r, c) || LakeCell(r, c))
        HoldSaturated(r, c, u, cells.flowTimes ? static_cast<int>(cells.flowTimes[r][c]) : 1);
      else
        StepCell(r, c, u);
    }
  }
  StepSubbasins();
  WriteStepStatistics();
  WriteStepGrids();
}

void bodenmodellklasse::ShiftFlowTimeZones() {
  for (int u = 1; u <= subbasinCount; ++u) {
    std::vector<ZoneRecord>& zones = zoneFZT[static_cast<std::size_t>(u)];
    const std::size_t last = zones.size() - 1;
    for (std::size_t k = 2; k <= last; ++k) {
      zones[k - 1].n = zones[k].n;
      zones[k - 1].sx = zones[k].sx;
      zones[k - 1].RelCellSum = zones[k].RelCellSum;
    }
    zones[last].n = zones[last].sx = zones[last].RelCellSum = 0;
  }
}

void bodenmodellklasse::HoldSaturated(int r, int c, int u, int zone) {
  SoilGrids& g = cells;
  if (g.infiltrationExcess) g.infiltrationExcess[r][c] = 0;
  g.directflow[r][c] = g.peakflow[r][c] = g.interflow[r][c] = 0;
  g.suz[r][c] = g.sd[r][c] = g.sif[r][c] = 0;
  g.sb[r][c] = g.sbia[r][c] = g.nfkia[r][c] = g.sbOld[r][c] = g.ssp[r][c] = 1;
  if (g.stability) g.stability[r][c] = 0;
  // The water reaching a lake cell is the lake's: it ponds there, and the
  // lake gathers its cells' ponds.
  if (g.ponding && LakeCell(r, c) && !GlacierCell(r, c)) g.ponding[r][c] += g.input[r][c];
  const std::size_t i = static_cast<std::size_t>(u);
  const double w = Weight(r, c);
  for (auto* records : {&soilZones, &qiSums, &qbbSums}) AddToRecord((*records)[i], 0, w);
  // The saturated zone below a held cell neither gives nor takes: the cell
  // keeps its share of the subbasin's mean deficit, which a 0 there would
  // fill from nothing every step.
  AddToRecord(sdSums[i], runoff.sdMean[i] - g.ti[r][c], w);
  AddToRecord(zoneFZT[i][static_cast<std::size_t>(zone)], 0, w);
}

double bodenmodellklasse::CapillaryRise(int r, int c, double& sd, double v) {
  SoilGrids& g = cells;
  const double nfk = g.nfk[r][c];
  double& sb = g.sb[r][c];
  double& ssp = g.ssp[r][c];
  double kap = 0;
  if (v > sd) {
    if (sd <= 0.1) {
      kap = (1 - sb) * nfk;
      ssp = 1;
    } else {
      const double sspNew = 1 - sd / v;
      if (ssp >= sspNew) {
        kap = nfk * sspNew * (g.sbOld[r][c] - sb);
      } else {
        // ssp < sspNew < 1 here, so 1 - ssp is above 0.
        const double k0 = ssp * nfk * (g.sbOld[r][c] - sb);
        kap = k0 + ((1 - sb) * nfk - k0) * (sspNew - ssp) / (1 - ssp);
      }
      ssp = sspNew;
    }
    sd += kap;
    // A root zone without capacity takes nothing (kap is 0 there).
    if (nfk > 0) sb += kap / nfk;
    sd += (1 - g.sbia[r][c]) * g.nfkia[r][c];
    g.nfkia[r][c] = 0;
    g.sbia[r][c] = 1;
    return kap;
  }
  const double sspNew = v > 0 ? 1 - sd / v : 1;
  const double y = nfk > 0 ? 1 - g.nfkia[r][c] / nfk : 1;
  if (sspNew > y) {
    kap = (g.nfkia[r][c] + nfk * sspNew) * (1 - g.sbia[r][c]);
    sd += kap;
    g.nfkia[r][c] = -nfk * sspNew;
  }
  ssp = sspNew;
  return kap;
}

void bodenmodellklasse::StepCell(int r, int c, int u) {
  SoilGrids& g = cells;
  const TopmodelSubbasins& p = parameters;
  const std::size_t i = static_cast<std::size_t>(u);
  const double w = Weight(r, c);
  const double nfk = g.nfk[r][c];
  const bool store = nfk > 0;
  double sd = runoff.sdMean[i] - g.ti[r][c];
  double& sb = g.sb[r][c];
  double& sif = g.sif[r][c];
  double& suz = g.suz[r][c];
  const double dp = DrainablePorosity(r, c);
  const double v = 1000 * dp * RootDepth(r, c, true) * p.rrueck[i];
  const double shmax = p.shmax[i];
  // Return flow from the interflow storage into the root zone.
  if (shmax > 0.001 && store) {
    const double water = sif, room = (1 - sb) * nfk, ratio = water / shmax;
    const double f = water <= room ? p.rrueck[i] * ratio * water
                                   : (water > 0 ? p.rrueck[i] * ratio * room : 0.0);
    sif -= f;
    sb += f / nfk;
  }
  CapillaryRise(r, c, sd, v);
  AddToRecord(sdSums[i], sd, w);
  // Direct runoff over snow, taken from the input water.
  double& input = g.input[r][c];
  double qSnow = 0;
  if (g.snowSolid && g.snowSolid[r][c] > 10 && input > 0) {
    qSnow = input * p.qdSnow[i];
    input -= qSnow;
  }
  // Infiltration; what the root zone cannot take (above Pgrenz, or all of
  // it where the zone has no capacity) passes by macropores to SUZ.
  if (!store) {
    suz += input;
  } else if (input > p.pgrenz[i]) {
    sb += p.pgrenz[i] / nfk;
    suz += input - p.pgrenz[i];
  } else {
    sb += input / nfk;
  }
  if (sb > 1) {
    double& nfkia = g.nfkia[r][c];
    double& sbia = g.sbia[r][c];
    if (nfkia < 1) {
      suz += (sb - 1) * nfk;
      sb = 1;
    } else {
      sbia += (sb - 1) * nfk / nfkia;
      sb = 1;
      if (sbia > 1) {
        suz += (sbia - 1) * nfkia;
        sbia = 1;
        nfkia = 0;
      }
    }
  }
  g.sbOld[r][c] = sb;
  double qd = 0;
  if (suz > sd - shmax) {
    sif += sd >= shmax ? suz - (sd - shmax) : suz;
    suz = sd >= shmax ? sd - shmax : 0;
  }
  if (sif > shmax) {
    qd = sif - shmax;
    sif = shmax;
  }
  const double qi = sif * (1 - p.qiKeep[i]);
  sif -= qi;
  g.interflow[r][c] = qi;
  AddToRecord(qiSums[i], qi, w);
  qd += qSnow;
  if (g.infiltrationExcess) qd += g.infiltrationExcess[r][c];
  const int zone = g.flowTimes ? static_cast<int>(g.flowTimes[r][c]) : 1;
  AddToRecord(zoneFZT[i][static_cast<std::size_t>(zone)], qd, w);
  g.directflow[r][c] = qd;
  if (qd > g.peakflow[r][c]) g.peakflow[r][c] = qd;
  const double kq = g.k[r][c] * p.kkorr[i];
  const double q = std::min(sd >= 0 ? kq * std::exp(-sd / p.m[i]) : kq, suz);
  suz -= q;
  AddToRecord(soilZones[i], q, w);
  if (settings.DelayedBaseflow())
    AddToRecord(qbbSums[i], sd >= 0 ? p.alpha[i] * std::exp(-sd / p.m[i]) : p.alpha[i], w);
  g.sd[r][c] = sd;
  if (g.stability) {
    const double zs = g.soilDepth[r][c], rho = g.wetDensity[r][c];
    const double coh = g.rootCohesion[r][c] + g.soilCohesion[r][c];
    const double a = g.slope[r][c] * 3.14159265359 / 180;
    const double h = sd >= 0 && dp > 0 ? std::min(zs, std::max(0.0, zs - sd / 1000 / dp)) : 0;
    g.stability[r][c] =
        zs <= 0 || rho <= 0 || a <= 0 || a >= 1.570796326795
            ? -1
            : (std::cos(a) * (1 - 999.7 * h / (zs * rho)) * std::tan(g.friction[r][c]) +
               coh / (9.81 * zs * rho)) /
                  std::sin(a);
  }
}

void bodenmodellklasse::StepSubbasins() {
  TopmodelSubbasinState& q = runoff;
  const TopmodelSubbasins& p = parameters;
  for (std::size_t i = 1; i <= static_cast<std::size_t>(subbasinCount); ++i) {
    q.qdZone[i] = Mean(zoneFZT[i][1]);
    const double e = std::exp(-timeInterval / p.kQd[i]);
    q.qdOut[i] = e * q.qdOut[i] + (1 - e) * q.qdZone[i];
    q.qi[i] = Mean(qiSums[i]);
    q.qbc[i] = Mean(soilZones[i]);
    // A glacier subbasin keeps no saturated zone of its own: its glacier's
    // water leaves through the snow model's glacier reservoirs, and the
    // direct runoff and interflow of the cells beside the glacier join it.
    if (!q.glacier.empty() && q.glacier[i] == 1) {
      q.qb[i] = q.qbb[i] = q.qbbc[i] = q.sdMean[i] = 0;
      totalRunoff[i] = q.qdOut[i] + q.qi[i] + glacierOutflow[i];
      continue;
    }
    q.qb[i] = q.q0[i] * std::exp(-q.sdMean[i] / p.m[i]);
    if (settings.DelayedBaseflow()) {
      q.qbbc[i] = Mean(qbbSums[i]);
      const double e2 = std::exp(-timeInterval / p.kQbb[i]);
      q.qbb[i] = e2 * q.qbb[i] + (1 - e2) * q.qbbc[i];
    } else {
      q.qbb[i] = q.qbbc[i] = 0;
    }
    q.sdMean[i] = Mean(sdSums[i]) + q.qb[i] - q.qbc[i] + q.qbbc[i];
    totalRunoff[i] = q.qdOut[i] + q.qi[i] + q.qb[i] + q.qbb[i] + glacierOutflow[i];
  }
}

void bodenmodellklasse::WriteStepGrids() {
  // Registered in the order SD, SUZ, SIF, SBia, nFKia, SSP, ...
  constexpr std::size_t kOrder[] = {1, 2, 5, 0, 7, 8, 3, 4};
  ModuleOutputs& outputs = StartOutputs();
  for (std::size_t k : kOrder) outputs.Grid(OwnGrid(ownEntries[k]));
  OutputRegistryGrids(outputs);
}
