// The unsaturated zone's solutes at the tracer set-up: per solute its soil
// profile with the top-concentration grid, flux grids, input grids, decay,
// statistics table and point file; then the concentrations at the table;
// at the end of the tracers their arrays go.
#include <algorithm>
#include <cstdio>
#include <string>

#include "framework/fatal_error.h"
#include "framework/grid_registry.h"
#include "framework/row_range.h"
#include "submodel_base/radioactive_decay.h"
#include "submodel_base/teilmod.h"
#include "submodel_base/tracer_statistic.h"
#include "unsatzon/control_point_output.h"
#include "unsatzon/unsatzon_owned_arrays.h"
#include "unsatzon/unsatzon_solutes.h"

namespace {

// Where a layer holds (almost) no water its concentration is marked so.
constexpr double kDryLayerTheta = 0.0001;
// Only amount solutes can get this mark, as Concentration returns an evaporating solute's value
// before the test. It also reaches the top grid through TopToFirstLayer.
constexpr double kDryLayerConcentration = 99999;

// The format takes t first and, where it has a second field, name; snprintf ignores a spare
// argument. Text beyond 127 characters is cut off.
std::string Numbered(const char* format, int t, const char* name = "") {
  char text[128];
  std::snprintf(text, sizeof text, format, t, name);
  return text;
}

}  // namespace

// A step of 60 minutes with 4 sub-steps gives the decay of 15 minutes. A sub-step count below 1
// counts as 1, which avoids a division by zero.
double SoluteDecayFactor(double dtMinutes, int subSteps, double halfTimeDays) {
  return radioactive_decay::Factor(dtMinutes / std::max(1, subSteps), halfTimeDays);
}

// Without a region grid, each cell with a zone belongs to this process. Loops over the own rows
// still need this test, because a row may hold nodata cells or cells of another region.
bool UnsatzonSolutes::OwnedValid(int r, int c) const {
  const teilmodellklasse& h = host_;
  return h.zoneGrid[r][c] != h.nodata && (!h.mpiRegions || h.mpiRegions[r][c] == h.processNumber);
}

// An amount is divided by the layer's water in mm: 100 in a layer of 0.2 m with a water content of
// 0.25 gives 100 / 50 = 2. Layers below the soil type's layerCount have thickness 0 and so give
// the dry mark instead of a division by zero.
double UnsatzonSolutes::Concentration(int t, int r, int c, int l) const {
  const UnsatzonSolute& s = solutes_[static_cast<std::size_t>(t)];
  const double value = s.profile[r][c][l];
  if (s.kind.evaporating) return value;
  const double water = soil_.theta[r][c][l];
  const SoilTypeRecord& soil = SoilAt(r, c);
  const double d = l <= soil.layerCount ? soil.thickness[static_cast<std::size_t>(l)] : 0.0;
  return water > kDryLayerTheta && d > 0 ? value / (water * 1000 * d) : kDryLayerConcentration;
}

int UnsatzonSolutes::FreeEntry() {
  const int entry = host_.FirstFreeGridEntry();
  if (entry > 0) return entry;
  Fatal(*host_.log, error_code::kNoFreeEntry,
        "no free grid left. please contact the author to set the number of grids to a larger "
        "value ",
        1000);
}

// The entry number goes back through entry, because Free needs it to release the grid. Cells that
// are not owned and valid hold kNodata from the start, the others 0.
Grid UnsatzonSolutes::NewFluxGrid(const std::string& internalName, int& entry) {
  teilmodellklasse& h = host_;
  entry = h.FirstFreeGridEntry();
  if (entry <= 0)
    Fatal(*h.log, error_code::kNoFreeEntry, "no more free grids in memeory, (max. ", 1000, ")!");
  const RowRange own = OwnRows(h);
  Grid g = h.NewCellGrid(own);
  for (int r = own.first; r <= own.last; ++r) {
    const RowRange columns = h.StoredColumnsOf(r);
    for (int c = columns.first; c <= columns.last; ++c) g[r][c] = OwnedValid(r, c) ? 0 : kNodata;
  }
  h.RegisterGrid(entry, internalName, g, nullptr, 1, internalName, 0, own.first, own.last);
  return g;
}

void UnsatzonSolutes::SetUp(StatisticsEntry* registry, int capacity, const ZoneRecord* zones,
                            int zoneCount, bool warm, bool groundwaterModel) {
  zones_ = zones;
  zoneCount_ = zoneCount;
  warm_ = warm;
  const int count = host_.tracerCount;
  solutes_.clear();
  solutes_.resize(static_cast<std::size_t>(count) + 1);
  host_.LookUpTogether([&] {
    for (int t = 1; t <= count; ++t) {
      const std::string digit = Numbered("concflux_tracer_%1d_", t);
      solutes_[static_cast<std::size_t>(t)].input =
          host_
              .RequireOneOfDeclared(digit + "interception_model", digit + "snow_model",
                                    digit + "irrigation", digit + "input")
              .Data();
    }
  });
  for (int t = 1; t <= count; ++t)
    SetUpSolute(t, (*host_.tracerTable)[static_cast<std::size_t>(t)], registry, capacity);
  // Without the groundwater model the groundwater pointers stay null; LoadCell passes that on, and
  // StartTopConcentrations then writes no aquifer value.
  if (!groundwaterModel) return;
  host_.LookUpTogether([&] {
    for (int t = 1; t <= count; ++t)
      solutes_[static_cast<std::size_t>(t)].groundwater =
          host_.RequireWritable(Numbered("concstor_tracer_%d_layer_1_%s", t, "groundwater_flow"))
              .Data();
    aquiferThickness_ = host_.RequireDeclared("aquifer_thickness_1").Data();
  });
}

// The order counts: the zone records must exist before the table is opened on them, and the
// profile before its pointer goes to points_. s.zones must not be resized afterwards, as the table
// was given its address.
void UnsatzonSolutes::SetUpSolute(int t, const TracerRecord& r, StatisticsEntry* registry,
                                  int capacity) {
  teilmodellklasse& h = host_;
  UnsatzonSolute& s = solutes_[static_cast<std::size_t>(t)];
  s.kind = {r.evaporating == 1, r.max_conc};
  // The model's own factor, for its module sub-step; other models keep theirs.
  s.decay =
      r.radioactive == 1 ? SoluteDecayFactor(h.timeInterval, h.subStepCount, r.half_time) : 1.0;
  // zones_ has to hold zoneCount_ + 1 records, as index 0 is copied too. The sums are then cleared
  // and the other fields kept.
  s.zones.assign(zones_, zones_ + zoneCount_ + 1);
  for (ZoneRecord& z : s.zones) z.n = z.sx = z.RelCellSum = 0;
  OpenTracerStatistic(s.table, h, t, r, s.zones.data(), zoneCount_, registry, capacity);
  StartProfile(s, r, t);
  std::string pointFile = TracerFileName(r, "point", r.statext);
  modelobject::PrefixDirectory(h.outputDirectory, pointFile);
  points_.AddTracer(pointFile, TracerConcentrationLabel(t, r), s.profile, s.kind.evaporating);
  if (const ConstGrid g = h.FindDeclared(Numbered("concflux_tracer_%d_SiltingUpModel", t)).Data())
    s.siltingUp = g;
  s.direct = NewFluxGrid(Numbered("_CONC_QD_%i_", t), s.directEntry);
  s.interflow = NewFluxGrid(Numbered("_CONC_QI_%i_", t), s.interflowEntry);
}

void UnsatzonSolutes::StartProfile(UnsatzonSolute& s, const TracerRecord& r, int t) {
  teilmodellklasse& h = host_;
  const int layers = soil_.layers;
  const RowRange own = OwnRows(h);
  const std::string fileName = TracerFileName(r, h.name, r.gridext);
  const int entry = FreeEntry();
  if (warm_) {
    RowRange held{};
    const int levels = h.ReadStack(fileName, s.profile, false, &held);
    if (levels != layers) {
      if (s.profile) h.Free3DMatrix(s.profile, held.first, held.last);
      s.profile = nullptr;
      Fatal(*h.log, error_code::kStackLevels, "wrong number of levels in stack ", fileName,
            " (there are ", levels, " levels, it must be ", layers);
    }
    // A nan amount would run on into nan tables of every solute output.
    RequireFiniteLevels(h, s.profile, layers, fileName);
  } else {
    s.profile = h.Alloc3DMatrix(own.first, own.last, 1, h.ncols, layers, h.nrows, h.storedColumns);
    for (int row = own.first; row <= own.last; ++row)
      for (int c = 1; c <= h.ncols; ++c) {
        double* x = s.profile[row][c];
        if (!OwnedValid(row, c)) {
          for (int l = 0; l <= layers; ++l) x[l] = h.nodata;
          continue;
        }
        const SoilTypeRecord& soil = SoilAt(row, c);
        // Not clamped, as it is only compared: a level of 1 or less gives every layer gwini, one
        // beyond the last layer gives every layer soilini.
        const int g = static_cast<int>(soil_.groundwaterLevel[row][c]);
        x[0] = 0;
        for (int l = 1; l <= layers; ++l) {
          const double value = l < g ? r.soilini : r.gwini;
          const double d = l <= soil.layerCount ? soil.thickness[static_cast<std::size_t>(l)] : 0.0;
          // An amount solute starts with water times concentration, for example 1000 * 0.3 * 0.1 m
          // * 2 = 60, so soil_.theta must be set before a cold start. Layers below layerCount get
          // 0.
          x[l] = s.kind.evaporating ? value : 1000 * soil_.theta[row][c][l] * d * value;
        }
      }
  }
  s.top = h.NewCellGrid(own);
  for (int row = own.first; row <= own.last; ++row) {
    const RowRange columns = h.StoredColumnsOf(row);
    for (int c = columns.first; c <= columns.last; ++c) s.top[row][c] = h.nodata;
  }
  h.RegisterGrid(entry, fileName, s.top, s.profile, layers,
                 Numbered("concstor_tracer_%d_%s", t, h.name.c_str()), r.gridcode, own.first,
                 own.last);
  s.profileEntry = entry;
}

// Needs the profiles from SetUp, and groundwater levels and water contents that are already set,
// since Concentration forms the values from them.
void UnsatzonSolutes::StartTopConcentrations() {
  const RowRange own = OwnRows(host_);
  const int count = static_cast<int>(Count());
  for (int t = 1; t <= count; ++t) {
    UnsatzonSolute& s = solutes_[static_cast<std::size_t>(t)];
    // A warm start continues the stored profile: its top grid is what the
    // last step left (layer 1), and the groundwater model read its own
    // grid back; only a cold start begins at the groundwater layer.
    if (warm_) {
      TopToFirstLayer(t);
      continue;
    }
    for (int r = own.first; r <= own.last; ++r) {
      const RowRange columns = host_.StoredColumnsOf(r);
      for (int c = columns.first; c <= columns.last; ++c) {
        if (!OwnedValid(r, c)) continue;
        const int g = std::clamp(static_cast<int>(soil_.groundwaterLevel[r][c]), 1, soil_.layers);
        double value = Concentration(t, r, c, g);
        // A maxConc of 0 or less means no cap here. The cap also acts on the dry mark: with
        // maxConc 10, 99999 becomes 10.
        if (!s.kind.evaporating && s.kind.maxConc > 0) value = std::min(value, s.kind.maxConc);
        s.top[r][c] = value;
        if (s.groundwater) s.groundwater[r][c] = value;
      }
    }
  }
}

// An entry of 0 marks arrays that were never registered; they are passed over without being freed.
void UnsatzonSolutes::Release(int entry, Grid grid, Stack stack) {
  if (entry <= 0) return;
  teilmodellklasse& h = host_;
  const RowRange own = OwnRows(h);
  if (grid) h.FreeMatrix(grid, own.first, own.last, 1, h.ncols, h.nrows);
  if (stack) h.Free3DMatrix(stack, own.first, own.last);
  h.ReleaseGrid(entry);
}

// Each table finishes before clear() destroys the zone records it was opened on. The input,
// silting-up and groundwater grids were only looked up, so they are not freed here. A second call
// finds solutes_ empty and releases nothing.
void UnsatzonSolutes::Free() {
  for (UnsatzonSolute& s : solutes_) {
    if (s.table) s.table->Finish();
    Release(s.profileEntry, s.top, s.profile);
    Release(s.directEntry, s.direct, nullptr);
    Release(s.interflowEntry, s.interflow, nullptr);
  }
  solutes_.clear();
  aquiferThickness_ = nullptr;
}
