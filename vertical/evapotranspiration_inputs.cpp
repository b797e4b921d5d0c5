/*
 * Links the grids potential evapotranspiration reads, chosen by the method in the settings.
 * FindOptional first collects in a bit mask which optional weather grids are declared, refuses a
 * set too small for the method, and then links what the mask holds. LinkRequired links the grids a
 * method can't do without, layer by layer. A pointer left null afterwards means the input isn't
 * given or the method doesn't take it, and the cell code branches on that.
 */
#include "vertical/evapotranspiration_inputs.h"

#include <string>

#include "framework/diagnostics_log.h"
#include "framework/error_word.h"
#include "framework/fatal_error.h"
#include "submodel_base/teilmod.h"
#include "vertical/evapotranspiration_settings.h"

namespace {

// Input bits.
constexpr int kPressureBit = 1, kRadiationBit = 4, kSunshineBit = 8, kHumidityBit = 32,
              kVapourBit = 64;

}  // namespace

void EvapotranspirationInputs::FindOptional(teilmodellklasse& m,
                                            const EvapotranspirationSettings& s) {
  const int method = s.method;
  int mask = 0;
  const auto has = [&](const char* n) { return static_cast<bool>(m.FindDeclared(n)); };
  // Pressure is looked for with method 1 alone; elsewhere airPressure stays null and Pressure()
  // works from the elevation.
  if (method == 1) {
    if (has("air_pressure")) mask |= kPressureBit;
    if (has("air_humidity")) mask |= kHumidityBit;
    if (has("vapor_pressure")) mask |= kVapourBit;
  }
  // The 14 grids set the same bits as the plain ones, so the check and the links below need only
  // pick the name.
  if (method == 4) {
    if (has("air_humidity_14")) mask |= kHumidityBit;
    if (has("vapor_pressure_14")) mask |= kVapourBit;
  }
  if (method == 1 || method == 3) {
    // Net radiation wins when both are declared. Both share one bit, so netRadiation has to
    // remember which name to link.
    netRadiation = has("net_radiation");
    if (netRadiation || has("global_radiation")) mask |= kRadiationBit;
  }
  if (has("sunshine_duration")) mask |= kSunshineBit;
  // The section's reader refused a method other than 1 to 4.
  if ((mask & (kSunshineBit | kRadiationBit)) == 0 && method != 2 && method != 4)
    Fatal(*m.log, error_code::kEvapotranspirationInput, kRadiationInputRefusal);
  // Either of the two is enough: method 4 with humidity and sunshine gives 32 + 8 = 40 and passes.
  if ((mask & (kHumidityBit | kVapourBit)) == 0 && (method == 1 || method == 4))
    Fatal(*m.log, error_code::kEvapotranspirationInput,
          "---------------------------- ERROR ---------------------------------------\n",
          "Evapotranspiration requires at least one of the following entities\n",
          "vapor pressure (e, in mbar) or relative air humidity (RLF, in 1/1).\n",
          "-------------------------------------------------------------------\n");
  const auto link = [&](int bit, const char* n) {
    return (mask & bit) != 0 ? m.RequireDeclared(n).Data() : nullptr;
  };
  // Linked after the temperature and the layers, as below. The radiation
  // correction rewrites the radiation on the slopes.
  if ((mask & kRadiationBit) != 0)
    radiation = m.RequireWritable(netRadiation ? "net_radiation" : "global_radiation").Data();
  sunshine = link(kSunshineBit, "sunshine_duration");
  vapourPressure = link(kVapourBit, method == 4 ? "vapor_pressure_14" : "vapor_pressure");
  humidity = link(kHumidityBit, method == 4 ? "air_humidity_14" : "air_humidity");
  airPressure = link(kPressureBit, "air_pressure");
}

void EvapotranspirationInputs::LinkRequired(teilmodellklasse& m,
                                            const EvapotranspirationSettings& s, int layers) {
  const int method = s.method;
  const auto require = [&](const std::string& n) { return m.RequireDeclared(n).Data(); };
  const char* temperatureName = method == 4                          ? "temperature_14"
                                : m.FindDeclared("corr_temperature") ? "corr_temperature"
                                                                     : "temperature";
  temperature = require(temperatureName);
  elevation = require("[elevation_model]");
  // Index 0 stands beside the layers 1 to n, so 3 layers need 4 elements. The fresh vector also
  // drops earlier links.
  layer = std::vector<EvapotranspirationLayerInputs>(static_cast<std::size_t>(layers) + 1);
  // With a single layer this stays null, and only layer[1] carries a land use.
  if (layers > 1) layer[0].landuse = require("landuse");
  for (int l = 1; l <= layers; ++l)
    layer[static_cast<std::size_t>(l)].landuse = require("landuse" + std::to_string(l));
  if (method == 1) {
    wind = require("wind_speed");
    for (int l = 1; l <= layers; ++l) {
      EvapotranspirationLayerInputs& g = layer[static_cast<std::size_t>(l)];
      const std::string n = std::to_string(l);
      g.leafArea = require("leaf_area_index" + n);
      g.rootDepth = require("root_depth" + n);
      g.coverage = require("vegetation_coverage_degree" + n);
      g.canopyResistance = require("SurfaceCanopyResistance" + n);
      g.interceptionResistance = require("SurfaceIntercepResistance" + n);
      g.roughness = require("RoughnessLength" + n);
    }
    evaporationResistance = require("SurfaceEvaporationResistance");
  }
  if (method == 1 || method == 3) albedo = require("albedo");
  // The night shares the day's grid unless the branch below replaces it, so the pointer is set for
  // each method.
  nightTemperature = temperature;
  // A daily Penman-Monteith step shifts the day's and the night's
  // temperatures by the radiation of the day.
  if (method == 1 && m.timeInterval > 720) {
    // The interval is in minutes: 1440 enters here, 720 does not. The day grid is requested under
    // the name already linked as temperature.
    daytimeShift = {m.RequireWritable(temperatureName).Data(),
                    m.RequireWritable("temperature_night").Data()};
    nightTemperature = daytimeShift.night;
  }
}
