// Snow evaporation at the potential rates and the totals of real
// evapotranspiration: the Richards build adds up what the soil model,
// interception and snow took; the TOPMODEL build draws transpiration and
// soil evaporation from its soil store here. The loops run serially: the
// statistics tables are summed cell by cell.
#include <omp.h>

#include <algorithm>

#include "framework/calendar.h"
#include "framework/diagnostics_log.h"
#include "framework/grid_registry.h"
#include "framework/row_range.h"
#include "vertical/etpetr.h"

namespace {

// Snow methods whose snow this module does not evaporate: it only stops
// evapotranspiration under the snow.
bool SnowBlocksEvaporation(int method) {
  return method == 5 || method == 6 || method == 7 || method == 11;
}

}  // namespace

// Clamped so that this share and its rest, 1 - share, can serve as weights: a negative entry
// counts as no glacier, one above 1 as a full glacier.
double verdunstungsmodellklasse::GlacierShare(int r, int c) const {
  return glacierFraction ? std::clamp(glacierFraction[r][c], 0.0, 1.0) : 0.0;
}

// Layers count from 1. The test needs nodata to lie below every valid land use code.
bool verdunstungsmodellklasse::Present(int k, int r, int c) const {
  return inputs_.layer[static_cast<std::size_t>(k)].landuse[r][c] > nodata;
}

// The zone value becomes an index into zoneCodeMap later, so callers make this test before that
// lookup.
bool verdunstungsmodellklasse::Computed(int r, int c) const {
  return zoneGrid[r][c] != nodata &&
         (!mpiRegions || mpiRegions[r][c] == static_cast<double>(processNumber));
}

// --- snow evaporation ----------------------------------------------------------------------

void verdunstungsmodellklasse::LinkGlacierSnow() {
  // Cleared before the lookups, so the search is made only once, even when the glacier grids do
  // not exist.
  snowFirstCall = false;
  const WritableGrid evaporationOnGlacier = FindWritable("SnowEvaporation_onGlacier");
  if (!evaporationOnGlacier || !FindDeclared("TotalSnowStorage_onGlacier")) return;
  // The two pointers are set together: SnowEvaporationCell tests only glacierSnowEvaporation
  // before it uses glacierSolidSnow.
  glacierSnowEvaporation = evaporationOnGlacier.Data();
  glacierSolidSnow = RequireWritable("SolidSnowStorage_onGlacier").Data();
}

// Works in two passes. The first lowers snow and potential rates in the cells that are computed
// themselves; the second copies the results to member cells and fills the statistics. A member may
// come before its master in row order, so copying has to wait until the first pass is complete.
void verdunstungsmodellklasse::RunSnowEvaporation(const ModelDate& date) {
  if (active == 0 || !solidSnowStorage) return;
  SetCurrentDate(date);
  const std::int64_t stepEnd = calendar::StepEndHour(date.hour, minToIntEnd);
  // The test for a positive interval comes first and keeps the remainder from dividing by zero.
  // With an interval of 6, a step ending at hour 12 is logged and one ending at 13 is not.
  if (logInterval > 0 && (logInterval == 1 || stepEnd % logInterval == 0)) {
    log->SetWidth(20);
    *log << "snow_evaporation"
         << " " << date.day << "." << date.month << "." << date.year << " " << date.hour << ". h "
         << "(time of meteo data)"
         << "[end-entry]";
  }
  if (snowFirstCall) LinkGlacierSnow();
  outputs_.BeginSnowStep();
  const RowRange rows = OwnRows(*this);
  for (int r = rows.first; r <= rows.last; ++r) {
    const RowRange columns = ValidColumns(rowExtent, r, ncols);
    for (int c = columns.first; c <= columns.last; ++c)
      if (Computed(r, c) && !(hruSwitch != 0 && masterHruGrid && masterHruGrid[r][c] == nodata))
        SnowEvaporationCell(r, c);
  }
  // Collective, so it stands outside the row loops, where a process without rows reaches it too.
  masters_.CountUnnumberedCellsOnce();
  const EvapotranspirationGrid& snow = outputs_.snowEvaporation;
  for (int r = rows.first; r <= rows.last; ++r) {
    const RowRange columns = ValidColumns(rowExtent, r, ncols);
    for (int c = columns.first; c <= columns.last; ++c) {
      if (!Computed(r, c) || masters_.Unnumbered(r, c)) continue;
      // The list names the grids SnowEvaporationCell may change apart from the layers' potential
      // rates, which CopyFromMaster takes over itself. A further grid changed there must be added
      // here, or member cells keep their old values.
      if (masterHruGrid && masterHruGrid[r][c] == nodata)
        masters_.CopyFromMaster(r, c, outputs_,
                                {outputs_.evaporation.grid, snow.grid, glacierSnowEvaporation,
                                 solidSnowStorage, glacierSolidSnow});
      const int zone = (*zoneCodeMap)[static_cast<std::size_t>(zoneGrid[r][c])];
      snow.statistic->AddCellValue(r, c, zone, snow.grid[r][c], 1);
    }
  }
  outputs_.EndSnowStep(*this, date);
}

// Snow evaporates at the layers' potential rates from layer 1 down, then at the soil's rate. Each
// amount is taken off the rate as well, so later transpiration and soil evaporation get only the
// rest. Snow of 3 with layer rates 2 and 0.5 and a soil rate of 1 gives 2 + 0.5 + 0.5 = 3, leaving
// a soil rate of 0.5.
void verdunstungsmodellklasse::SnowEvaporationCell(int r, int c) {
  double& s = solidSnowStorage[r][c];
  double& soil = outputs_.evaporation.grid[r][c];
  if (SnowBlocksEvaporation(snowMethod)) {
    // Without snow the potential rates stay as they are; with snow they all become 0. The snow
    // storage is not touched in either case.
    if (s <= 0) return;
    for (int k = 1; k <= layers; ++k)
      if (Present(k, r, c))
        outputs_.layer[static_cast<std::size_t>(k)].transpiration.grid[r][c] = 0;
    soil = 0;
    return;
  }
  double& v = outputs_.snowEvaporation.grid[r][c];
  // Reset before the conditions below, so a cell without snow or fully under glacier reports 0 and
  // not the last step's value.
  v = 0;
  if (glacierSnowEvaporation) glacierSnowEvaporation[r][c] = 0;
  const double g = GlacierShare(r, c);
  if (g < 1 && s > 0) {
    for (int k = 1; k <= layers; ++k) {
      if (!Present(k, r, c)) continue;
      double& e = outputs_.layer[static_cast<std::size_t>(k)].transpiration.grid[r][c];
      const double x = std::min(s, e);
      v += x;
      s -= x;
      e -= x;
    }
    const double x = std::min(s, soil);
    v += x;
    s -= x;
    soil -= x;
  }
  // Comes after the snow part, which may already have lowered the rates. Glacier snow of 5 with
  // remaining layer rates 2 and 1 and a soil rate of 0.5 loses 3.5 and keeps 1.5.
  if (g > 0 && glacierSnowEvaporation) {
    // The glacier share evaporates at the rates left, without lowering them.
    double& snow = glacierSolidSnow[r][c];
    double& vg = glacierSnowEvaporation[r][c];
    for (int k = 1; k <= layers; ++k) {
      if (!Present(k, r, c)) continue;
      const double x =
          std::min(snow, outputs_.layer[static_cast<std::size_t>(k)].transpiration.grid[r][c]);
      vg += x;
      snow -= x;
    }
    const double x = std::min(snow, soil);
    vg += x;
    snow -= x;
  }
}

// --- the totals ------------------------------------------------------------------------------

void verdunstungsmodellklasse::AnnounceRealET(const ModelDate& date) {
  // Set before the return below, so the date is current even in steps that are not logged.
  SetCurrentDate(date);
  const std::int64_t stepEnd = calendar::StepEndHour(date.hour, minToIntEnd);
  // Inside a parallel region several threads could write the entry at once, so none is written
  // there.
  if (omp_in_parallel() || logInterval <= 0 || (logInterval != 1 && stepEnd % logInterval != 0))
    return;
  log->SetWidth(20);
  *log << "real evapotranspir."
       << " " << date.day << "." << date.month << "." << date.year << " " << date.hour << ". h "
       << "(time of meteo data)"
       << "[end-entry]";
}

// Opens the step in both builds. RunRealET calls it itself; otherwise FinishRealETStep is the
// closing call, once the real rates are in the grids.
void verdunstungsmodellklasse::BeginRealETStep(const ModelDate& date) {
  if (active == 0) return;
  AnnounceRealET(date);
  // Interception registers its grid after this module is built.
  if (!interceptionEvaporation)
    if (const GridView h = FindDeclared("interception_evaporation0"))
      interceptionEvaporation = h.Data();
  outputs_.BeginRealStep();
}

void verdunstungsmodellklasse::FinishRealETStep(const ModelDate& date) {
  if (active == 0) return;
  const RowRange rows = OwnRows(*this);
  for (int r = rows.first; r <= rows.last; ++r) {
    const RowRange columns = ValidColumns(rowExtent, r, ncols);
    for (int c = columns.first; c <= columns.last; ++c)
      if (Computed(r, c) && !masters_.Unnumbered(r, c))
        FinishRealETCell(r, c, (*zoneCodeMap)[static_cast<std::size_t>(zoneGrid[r][c])]);
  }
  outputs_.EndRealStep(*this, date);
}

// Statistics refer to the whole cell: a rate of the glacier-free part enters with weight w, and a
// 0 with weight g. With g = 0.25 a rate of 2 thus counts as 2 * 0.75 + 0 * 0.25 = 1.5.
void verdunstungsmodellklasse::FinishRealETCell(int r, int c, int zone) {
  const double g = GlacierShare(r, c), w = 1 - g;
  double layersSum = 0;
  for (int k = 1; k <= layers; ++k) {
    const EvapotranspirationGrid& o = outputs_.layer[static_cast<std::size_t>(k)].realTranspiration;
    o.statistic->AddCellValue(r, c, zone, Present(k, r, c) ? o.grid[r][c] : 0, w);
    o.statistic->AddCellValue(r, c, zone, 0, g);
    layersSum += o.grid[r][c];
  }
  const double snow = outputs_.snowEvaporation.grid[r][c],
               soil = outputs_.realEvaporation.grid[r][c];
  double& total = outputs_.layer[0].realTranspiration.grid[r][c];
  // With an interception grid the total is rebuilt from its parts, replacing what it held; without
  // one, snow is added to the value already there.
  if (interceptionEvaporation)
    total = interceptionEvaporation[r][c] + snow + soil + layersSum;
  else
    total += snow;
  // The shares are mixed here, hence the weight 1: with g = 0.25, a glacier part of 1 and a total
  // of 3 the entry is 0.25 + 2.25 = 2.5. The grid itself keeps 3.
  const double glacierPart = glacierSnowEvaporation ? glacierSnowEvaporation[r][c] : snow;
  outputs_.layer[0].realTranspiration.statistic->AddCellValue(r, c, zone,
                                                              g * glacierPart + w * total, 1);
  outputs_.realEvaporation.statistic->AddCellValue(r, c, zone, soil, w);
  outputs_.realEvaporation.statistic->AddCellValue(r, c, zone, 0, g);
}

// --- TOPMODEL build ------------------------------------------------------------------------

void verdunstungsmodellklasse::LinkSoilMoistureGrids() {
  // Must run before RunRealET, since RealETCell and TakeFromSoil use both grids without a null
  // check.
  if (active == 0) return;
  soilStorage = RequireWritable("soil_storage").Data();
  availableSoilMoisture = RequireDeclared("available_soil_moisture").Data();
}

void verdunstungsmodellklasse::RunRealET(const ModelDate& date) {
  if (active == 0) return;
  BeginRealETStep(date);
  const RowRange rows = OwnRows(*this);
  for (int r = rows.first; r <= rows.last; ++r) {
    const RowRange columns = ValidColumns(rowExtent, r, ncols);
    for (int c = columns.first; c <= columns.last; ++c) {
      if (!Computed(r, c)) {
        // Covers entry 0, the total, along with the layers.
        for (const EvapotranspirationLayerOutputs& g : outputs_.layer)
          g.realTranspiration.grid[r][c] = nodata;
        continue;
      }
      RealETCell(r, c, (*zoneCodeMap)[static_cast<std::size_t>(zoneGrid[r][c])]);
    }
  }
  outputs_.EndRealStep(*this, date);
}

double verdunstungsmodellklasse::TakeFromSoil(int r, int c, double x) const {
  const double capacity = availableSoilMoisture[r][c];
  // No soil store: nothing to take.
  if (!(capacity > 0)) return 0;
  double& content = soilStorage[r][c];
  // The store is a fraction of the capacity, while x and the result are amounts. With capacity
  // 100, content 0.02 and x = 5 the content falls to -0.03, a shortfall of 3; the store is set to
  // 0 and 2 is returned.
  content -= x / capacity;
  if (content >= 0) return x;
  const double shortfall = -content * capacity;
  content = 0;
  return x - shortfall;
}

void verdunstungsmodellklasse::RealETCell(int r, int c, int zone) {
  double g = 0;
  if (glacierFraction) {
    // A full glacier leaves before anything is written, so the cell adds nothing to the statistics
    // here.
    if (glacierFraction[r][c] >= 1) return;
    g = std::max(glacierFraction[r][c], 0.0);
  }
  const double w = 1 - g;
  const double capacity = availableSoilMoisture[r][c];
  // Read once before any layer draws, so the reduction for dryness is the same for every layer,
  // whatever their order.
  const double relative = capacity > 0 ? soilStorage[r][c] : 1;
  double& total = outputs_.layer[0].realTranspiration.grid[r][c];
  total = 0;
  const ConstGrid lakeCodes = inputs_.openWater.lakeCodes;
  const Grid ponding = inputs_.openWater.ponding;
  // Also decided once, before the layers lower the ponding: a cell that starts as a lake stays one
  // for the whole step.
  const bool lake =
      lakeSwitch == 1 && lakeCodes && ponding && lakeCodes[r][c] != nodata && ponding[r][c] > 1;
  bool anyPresent = false;
  for (int k = 1; k <= layers; ++k) {
    const EvapotranspirationLayerOutputs& l = outputs_.layer[static_cast<std::size_t>(k)];
    double& real = l.realTranspiration.grid[r][c];
    if (!Present(k, r, c)) {
      real = 0;
      l.realTranspiration.statistic->AddCellValue(r, c, zone, 0, 1);
      continue;
    }
    anyPresent = true;
    double& potential = l.transpiration.grid[r][c];
    double x = 0;
    if (lake) {
      // Each layer finds only the water the layers before it left. Ponding of 3 with two
      // potentials of 2 gives 2 and then 1, and the second potential keeps 1.
      x = std::min(potential, ponding[r][c]);
      potential -= x;
      ponding[r][c] -= x;
    } else {
      // Below a relative content of 0.6 the potential is reduced in proportion: at 0.3 a potential
      // of 4 asks for 2. TakeFromSoil may still grant less.
      x = TakeFromSoil(r, c, potential * std::min(1.0, relative / 0.6));
    }
    real += x;
    l.realTranspiration.statistic->AddCellValue(r, c, zone, real, w);
    l.realTranspiration.statistic->AddCellValue(r, c, zone, 0, g);
    total += real;
  }
  const EvapotranspirationGrid& realEvaporation = outputs_.realEvaporation;
  double& soil = realEvaporation.grid[r][c];
  if (anyPresent) {
    // Soil evaporation draws after all layers, from what transpiration left in the store, and
    // without the reduction for dryness. On a lake the layers have already drawn on the ponding,
    // so the soil gives nothing.
    if (lake)
      soil = 0;
    else
      soil += TakeFromSoil(r, c, outputs_.evaporation.grid[r][c]);
    realEvaporation.statistic->AddCellValue(r, c, zone, soil, w);
    realEvaporation.statistic->AddCellValue(r, c, zone, 0, g);
  }
  total += (interceptionEvaporation ? interceptionEvaporation[r][c] : 0) +
           outputs_.snowEvaporation.grid[r][c] + soil;
  zonalstatistic& totals = *outputs_.layer[0].realTranspiration.statistic;
  totals.AddCellValue(r, c, zone, total, w);
  totals.AddCellValue(r, c, zone, 0, g);
}
