// The unsaturated zone's solutes at the tracer set-up: per solute its soil
// profile with the top-concentration grid, flux grids, input grids, decay,
// statistics table and point file; then the concentrations at the table.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "framework/fatal_error.h"
#include "framework/grid_registry.h"
#include "framework/row_range.h"
#include "unsatzon/unsatzon.h"

namespace {

// Where a layer holds (almost) no water its concentration is marked so.
constexpr double kDryLayerTheta = 0.0001;
constexpr double kDryLayerConcentration = 99999;

// "<path><id, 3><name, 5>.<extension, 3>"
std::string SoluteFileName(const TracerRecord& r, const std::string& name,
                           const std::string& extension) {
  return r.path + r.id.substr(0, 3) + name.substr(0, 5) + "." + extension.substr(0, 3);
}

std::string Numbered(const char* format, int t, const char* name = "") {
  char text[128];
  std::snprintf(text, sizeof text, format, t, name);
  return text;
}

}  // namespace

double SoluteDecayFactor(double dtMinutes, int subSteps, double halfTimeDays) {
  return std::exp(-(dtMinutes / std::max(1, subSteps) / 60 / 24) / (1.442695041111 * halfTimeDays));
}

double unsatzonmodellklasse::SoluteConcentration(int t, int r, int c, int l) const {
  const UnsatzonSolute& s = solutes[static_cast<std::size_t>(t)];
  const double value = s.profile[r][c][l];
  if (s.kind.evaporating) return value;
  const double water = theta[r][c][l];
  const SoilTypeRecord& soil = SoilAt(r, c);
  const double d = l <= soil.layerCount ? soil.thickness[static_cast<std::size_t>(l)] : 0.0;
  return water > kDryLayerTheta && d > 0 ? value / (water * 1000 * d) : kDryLayerConcentration;
}

int unsatzonmodellklasse::FreeSoluteEntry() {
  const int entry = FirstFreeGridEntry();
  if (entry > 0) return entry;
  Fatal(*log, error_code::kNoFreeEntry,
        "no free grid left. please contact the author to set the number of grids to a larger "
        "value ",
        1000);
}

void unsatzonmodellklasse::SetUpSolutes(StatisticsEntry* registry, int capacity) {
  solutes.clear();
  solutes.resize(static_cast<std::size_t>(tracerCount) + 1);
  for (int t = 1; t <= tracerCount; ++t)
    SetUpSolute(t, (*tracerTable)[static_cast<std::size_t>(t)], registry, capacity);
  if (groundwaterFlowActive == 0) return;
  for (int t = 1; t <= tracerCount; ++t)
    solutes[static_cast<std::size_t>(t)].groundwater =
        Linked(Numbered("concstor_tracer_%d_layer_1_%s", t, "groundwater_flow"));
  aquiferThickness = Linked("aquifer_thickness_1");
}

void unsatzonmodellklasse::SetUpSolute(int t, const TracerRecord& r, StatisticsEntry* registry,
                                       int capacity) {
  UnsatzonSolute& s = solutes[static_cast<std::size_t>(t)];
  s.kind = {r.evaporating == 1, r.max_conc};
  // The model's own factor, for its module sub-step; other models keep theirs.
  s.decay = r.radioactive == 1 ? SoluteDecayFactor(timeInterval, subStepCount, r.half_time) : 1.0;
  s.zones.assign(soilZoneTable, soilZoneTable + soilZoneCount + 1);
  for (ZoneRecord& z : s.zones) z.n = z.sx = z.RelCellSum = 0;
  int failure = 0;
  std::string tableFile = SoluteFileName(r, name, r.statext);
  s.table = std::make_unique<zonalstatistic>(failure, log, registry, capacity, relCellArea, nrows,
                                             ncols, s.zones.data(), soilZoneCount, r.statcode,
                                             zonalstatistic::kGeneralFormatDecimals, tableFile,
                                             outputDirectory, listedZoneCount, listedZones);
  if (failure != 0) throw failure;
  const std::string label =
      "tracer concentration for tracer " + std::to_string(t) + " (" + r.id + ") ";
  s.table->WriteHeader(label, name, registry, capacity);
  const std::string digit = Numbered("concflux_tracer_%1d_", t);
  s.input = RequireOneOfDeclared(digit + "interception_model", digit + "snow_model",
                                 digit + "irrigation", digit + "input")
                .Data();
  StartSoluteProfile(s, r, t);
  std::string pointFile = SoluteFileName(r, "point", r.statext);
  PrefixDirectory(outputDirectory, pointFile);
  points.AddTracer(pointFile, label, s.profile, s.kind.evaporating);
  if (const Grid g = LinkedIfPresent(Numbered("concflux_tracer_%d_SiltingUpModel", t)))
    s.siltingUp = g;
  const RowRange own = OwnRows(*this);
  const std::string direct = Numbered("_CONC_QD_%i_", t), inter = Numbered("_CONC_QI_%i_", t);
  s.direct = NewGrid(NamedOutput{direct, 0}, direct, own);
  s.directEntry = owned.back().entry;
  s.interflow = NewGrid(NamedOutput{inter, 0}, inter, own);
  s.interflowEntry = owned.back().entry;
}

void unsatzonmodellklasse::StartSoluteProfile(UnsatzonSolute& s, const TracerRecord& r, int t) {
  const RowRange own = OwnRows(*this);
  const std::string fileName = SoluteFileName(r, name, r.gridext);
  const int entry = FreeSoluteEntry();
  if (settings.storageReadMode == 1) {
    RowRange held{};
    const int levels = ReadStack(fileName, s.profile, false, &held);
    if (levels != maxSoilLayers) {
      if (s.profile) Free3DMatrix(s.profile, held.first, held.last);
      s.profile = nullptr;
      Fatal(*log, error_code::kStackLevels, "wrong number of levels in stack ", fileName,
            " (there are ", levels, " levels, it must be ", maxSoilLayers);
    }
  } else {
    s.profile = Alloc3DMatrix(own.first, own.last, 1, ncols, maxSoilLayers, nrows);
    for (int row = own.first; row <= own.last; ++row)
      for (int c = 1; c <= ncols; ++c) {
        double* x = s.profile[row][c];
        if (!OwnedValid(row, c)) {
          for (int l = 0; l <= maxSoilLayers; ++l) x[l] = nodata;
          continue;
        }
        const SoilTypeRecord& soil = SoilAt(row, c);
        const int g = static_cast<int>(groundwaterLevel[row][c]);
        x[0] = 0;
        for (int l = 1; l <= maxSoilLayers; ++l) {
          const double value = l < g ? r.soilini : r.gwini;
          const double d = l <= soil.layerCount ? soil.thickness[static_cast<std::size_t>(l)] : 0.0;
          x[l] = s.kind.evaporating ? value : 1000 * theta[row][c][l] * d * value;
        }
      }
  }
  s.top = matrix(own.first, own.last, 1, ncols, nrows);
  for (int row = own.first; row <= own.last; ++row)
    for (int c = 1; c <= ncols; ++c) s.top[row][c] = nodata;
  RegisterGrid(entry, fileName, s.top, s.profile, maxSoilLayers,
               Numbered("concstor_tracer_%d_%s", t, name.c_str()), r.gridcode, own.first, own.last);
  Keep(entry, s.top, s.profile, own);
  s.profileEntry = entry;
}

void unsatzonmodellklasse::StartTopConcentrations() {
  const RowRange own = OwnRows(*this);
  for (int t = 1; t <= tracerCount; ++t) {
    UnsatzonSolute& s = solutes[static_cast<std::size_t>(t)];
    // A warm start continues the stored profile: its top grid is what the
    // last step left (layer 1), and the groundwater model read its own
    // grid back; only a cold start begins at the groundwater layer.
    if (settings.storageReadMode == 1) {
      TopToFirstLayer(t);
      continue;
    }
    for (int r = own.first; r <= own.last; ++r)
      for (int c = 1; c <= ncols; ++c) {
        if (!OwnedValid(r, c)) continue;
        const int g = std::clamp(static_cast<int>(groundwaterLevel[r][c]), 1, maxSoilLayers);
        double value = SoluteConcentration(t, r, c, g);
        if (!s.kind.evaporating && s.kind.maxConc > 0) value = std::min(value, s.kind.maxConc);
        s.top[r][c] = value;
        if (s.groundwater) s.groundwater[r][c] = value;
      }
  }
}
