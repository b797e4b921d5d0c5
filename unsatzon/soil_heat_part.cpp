// The set-up of the soil heat transfer and the cold-start temperature
// profile.
#include "unsatzon/soil_heat_part.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "framework/cell_loop.h"
#include "framework/error_codes.h"
#include "framework/fatal_error.h"
#include "framework/held_outputs.h"
#include "framework/value_check.h"
#include "unsatzon/heat_transfer_boundary.h"

// Set-up hangs on the order of calls. The settings come first, then the linked grids, and
// CreateTemperatures keeps the soil grids that RegisterGrids and InitTemperatureProfile read
// later. A fresh temperature stack gets only its level 0 there; InitTemperatureProfile fills the
// rest from the air temperature linked here and the lower boundary, while a stored stack needs no
// such pass.
void SoilHeatPart::LinkGrids() {
  airTemperature_ = host_.RequireDeclared("temperature").Data();
  heatFluxLowerBoundary_ = host_.FindDeclared("HeatFlux_Lower_Boundary_Condition").Data();
}

void SoilHeatPart::CreateTemperatures(const HeatSoilGrids& soil, bool stored) {
  // Must precede CreateLowerBoundaryTemperature, which reads the elevation from soil_.
  soil_ = soil;
  // A lower boundary that the input or another model registered is taken
  // as it stands.
  if (const WritableGrid supplied = host_.FindWritable("T_Lower_Boundary_Condition"))
    lowerBoundaryTemperature_ = supplied.Data();
  else
    CreateLowerBoundaryTemperature();
  // Stored temperatures leave initPending_ false, so the cold-start profile is not asked for.
  if (stored) {
    temperature_ = arrays_.ReadStoredStack(settings_.temperatureStack, "Soil_Temperature_Stack");
    return;
  }
  temperature_ = arrays_.NewStack(settings_.temperatureStack, "Soil_Temperature_Stack");
  ForEachOwnRow(host_, [&](int r) {
    for (int c = 1; c <= host_.ncols; ++c)
      temperature_[r][c][0] = OwnedValid(r, c) ? 0 : host_.nodata;
  });
  // Levels 1..layers are still unset here; InitTemperatureProfile does not test this flag itself,
  // so its caller has to, or stored temperatures would be overwritten.
  initPending_ = true;
}

// The boundary is linear in elevation and the lapse rate carries its own sign: at 1000 m, a rate
// of -0.005 and a base of 4 give -1.
void SoilHeatPart::CreateLowerBoundaryTemperature() {
  const RowRange own = OwnRows(host_);
  lowerBoundaryTemperature_ =
      arrays_.NewGrid({"T_Lower_Boundary_Condition", 0}, "T_Lower_Boundary_Condition", own);
  const ConstGrid elevation = soil_.elevation;
  ForEachOwnRow(host_, [&](int r) {
    const RowRange columns = host_.StoredColumnsOf(r);
    for (int c = columns.first; c <= columns.last; ++c)
      if (OwnedValid(r, c))
        lowerBoundaryTemperature_[r][c] =
            elevation[r][c] * settings_.dTModLapseRate + settings_.dTModLowBoundBase;
  });
  char fileName[64];
  // The process number is padded to three digits, so process 7 writes
  // T_Lower_Boundary_Condition_007 and processes do not share a file name.
  std::snprintf(fileName, sizeof fileName, "%s_%.03d", "T_Lower_Boundary_Condition",
                host_.processNumber);
  host_.PlanOutputFile(fileName, false, "grid T_Lower_Boundary_Condition");
  // The lambda owns a copy of the name because fileName ends with this method; the grid is reached
  // through this when the lambda runs.
  held_outputs::Write(
      [this, name = std::string(fileName)] {
        host_.WriteGridAsIs(name, lowerBoundaryTemperature_, host_.asciiGrids, host_.doubleGrids);
      },
      held_outputs::Meeting::kAlone);
}

void SoilHeatPart::RegisterGrids(bool groundwaterGrids) {
  const RowRange extended = OwnRows(host_, true);
  if (groundwaterGrids) {
    // Starts at the full column thickness: heads of 120 at level 0 and 110 at level n give 10.
    const Grid depth =
        arrays_.NewGrid({"frozenSoilInGroundwater", 0}, "frozenSoilInGroundwater", extended);
    const Stack z = soil_.geodeticHeads;
    const int n = soil_.layers;
    ForEachOwnRow(host_, [&](int r) {
      const RowRange columns = host_.StoredColumnsOf(r);
      for (int c = columns.first; c <= columns.last; ++c)
        if (OwnedValid(r, c)) depth[r][c] = z[r][c][0] - z[r][c][n];
    });
  }
  arrays_.NewGrid(settings_.thawDepthGrid, "ThawDepthTMod", extended);
}

namespace {

bool AllFinite(const std::vector<double>& row) {
  return std::all_of(row.begin(), row.end(), [](double v) { return std::isfinite(v); });
}

// A van Genuchten n far beyond any soil's (1e5, say) overflows the freezing
// curve's derivative: every frozen layer's water then ran to nan without a
// word.
void RequireFiniteFreezingCurves(DiagnosticsLog& log, const SoilTypeRecord& type, double factor) {
  for (int l = 1; l <= type.layerCount; ++l) {
    const auto layer = static_cast<std::size_t>(l);
    // The size test comes first so that a layer without curve rows is skipped, not indexed. An
    // empty row counts as finite.
    if (layer >= type.temperatureShift.size() ||
        (AllFinite(type.unfrozenSaturation[layer]) && AllFinite(type.unfrozenDerivative[layer]) &&
         AllFinite(type.temperatureShift[layer])))
      continue;
    const std::string where = "[soil_table], soil type " + std::to_string(type.code) + " " +
                              type.name + ", layer " + std::to_string(l);
    const std::string expected = "a van Genuchten n whose freezing curve stays finite (alpha " +
                                 ValueText(type.alpha[layer]) + ", dTModFactor " +
                                 ValueText(factor) + ")";
    // The curves are what failed, but the message names Par_n, the table value the user can
    // change.
    RefuseValue(log, where, "Par_n", ValueText(type.Par_n[layer]),
                ValueCheck::Finite().WithCode(error_code::kLanduseTable).Expecting(expected));
  }
}

}  // namespace

// Entry 0 is skipped. Each type's thermal values are completed before its curves are checked, and
// both lookup tables are built last, from the completed types.
void SoilHeatPart::CompleteSoilThermalValues(SoilTypeTable& soilTypes) {
  for (std::size_t i = 1; i < soilTypes.size(); ++i) {
    soil_heat::CompleteThermalLayers(soilTypes[i], settings_);
    RequireFiniteFreezingCurves(*host_.log, soilTypes[i], settings_.dTModFactor);
  }
  conductivity_ = soil_heat::ConductivityLayerTable(soilTypes, settings_.dTModLamWat);
  frozenThresholds_ = FrozenThresholdTable(soilTypes, settings_.dTModSEForStat);
}

void SoilHeatPart::InitTemperatureProfile() {
  const int n = soil_.layers;
  const Stack z = soil_.geodeticHeads;
  ForEachOwnRow(host_, [&](int r) {
    for (int c = 1; c <= host_.ncols; ++c) {
      double* T = temperature_[r][c];
      if (!OwnedValid(r, c)) {
        // Level 0 already holds nodata from CreateTemperatures.
        std::fill(T + 1, T + n + 1, host_.nodata);
        continue;
      }
      const double bottom = lowerBoundaryTemperature_[r][c];
      const double* h = z[r][c];
      // Level 0 carries the lower boundary's temperature, not the surface's, although h[0] is the
      // top of the column.
      T[0] = bottom;
      for (int k = 1; k <= n; ++k)
        T[k] = soil_heat::ColdStartTemperature(h[0], h[n], h[k - 1], h[k], airTemperature_[r][c],
                                               bottom);
    }
  });
  initPending_ = false;
}
