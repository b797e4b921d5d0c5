#include "vertical/etpetr.h"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "framework/cell_loop.h"
#include "framework/diagnostics_log.h"
#include "framework/error_word.h"
#include "framework/fatal_error.h"
#include "framework/grid_registry.h"
#include "framework/hru_copy.h"
#include "framework/label_watch.h"
#include "framework/number_word.h"
#include "framework/parallel.h"
#include "framework/string_tools.h"
#include "framework/value_check.h"
#include "framework/zone_table_batch.h"
#include "submodel_base/control_file_place.h"
#include "submodel_base/lake_settings.h"
#include "vertical/evaporation_physics.h"

namespace {

SubModelArgs EvapotranspirationArgs(const SubModelArgs& args) {
  SubModelArgs own = args;
  own.moduleName = verdunstungsmodellklasse::kModuleName;
  return own;
}

constexpr const char* kRule =
    "\n\n-----------------------------------------------------------------------\n";
constexpr const char* kModelHead =
    "\n---------------------- error in evapotranspiration model ------------------- \n";
constexpr double kSolarConstant = 1367;
constexpr double kAnnualPi = 3.14159265359;
// Input bits.
constexpr int kPressureBit = 1, kRadiationBit = 4, kSunshineBit = 8, kHumidityBit = 32,
              kVapourBit = 64;

const char* MethodLabel(int method) {
  switch (method) {
    case 1:
      return "(Penman/Monteith)_";
    case 2:
      return "(HAMON)_";
    case 3:
      return "(WENDLING)_";
    default:
      return "(HAUDE)_";
  }
}

void CompleteMonthly(std::array<double, 14>& t) {
  t[0] = t[12];
  t[13] = t[1];
}

double Clamp01(double x) { return x < 0 ? 0 : x > 1 ? 1 : x; }

constexpr const char* kDiffuseShare = "a diffuse share c0 from 0.05 to 0.5, then c1, c2 and c3";
constexpr const char* kSunshineCurve =
    "four coefficients of a curve, not all of CS[1]..CS[3] 0, with a root between 0 and 1";

}  // namespace

// Values of one cell and step carried from layer to layer.
struct verdunstungsmodellklasse::CellState {
  double topResistance = 0;
  double leafAbove = 0;
  double remainingNight = 0, remainingDay = 0;
  int lowest = 1;
  double netShortwave = 0, sunshine = 0;
  // Net radiation shares of the parts that run.
  double netDay = 0, netNight = 0;
};

struct verdunstungsmodellklasse::StepValues {
  bool radiationNight = false;
  double dayFraction = 0, nightFraction = 0;
  bool runDay = false, runNight = false;
  int month = 1, day = 1;
  double pec = 0;
  double longWave = 0;
};

verdunstungsmodellklasse::verdunstungsmodellklasse(int& errorWord, const SubModelArgs& args,
                                                   StatisticsEntry* statisticsRegistry,
                                                   int statisticsCapacity)
    : teilmodellklasse(EvapotranspirationArgs(args)) {
  WatchFloatingPointErrors();
  OpenPorts();
  CatchIntoErrorWord(*this, errorWord, [&] {
    SetUp(statisticsRegistry, statisticsCapacity);
    ReadLakeSection("[lake_model]");
  });
}

void verdunstungsmodellklasse::OpenPorts() {
  Accept<ConstGrid>("radiation_correction", [this](ConstGrid g) { SetRadiationCorrectionGrid(g); });
  // The snow's evaporation leaves the solid snow storage.
  AcceptWritable<Grid>("snowstorage_solid", [this](Grid g) { SetSolidSnowStorageGrid(g); });
  // A lake's open water evaporates from the soil's ponding.
  AcceptWritable<Grid>("ponding_storage", [this](Grid g) { TakeSoilPonding(g); });
  Accept<int>("snow_method", [this](int method) { SetSnowMethod(method); });
  Accept<SubStepTiming>("soil_sub_steps",
                        [this](SubStepTiming soil) { SetSubSteps(soil.subSteps); });
}

// --- construction ----------------------------------------------------------------------------

void verdunstungsmodellklasse::SetUp(StatisticsEntry* registry, int capacity) {
  if (active == 0 || !HasRegistry()) return;
  *log << "file "
       << "etpetr"
       << ", compiled at " << __DATE__ << ", " << __TIME__ << "[end-entry]";
  FindExchangeGrids();
  const MultilayerLanduseTable* table = multilayerLanduseTable;
  layers = table && table->size() > 1 ? (*table)[1].layerCount : 1;
  settings_ = ReadSection();
  controlFile.Close();
  FindInputs();
  LookUpTogether([this] { LinkGrids(); });
  RegisterOutputs(registry, capacity);
  const double stepHours = std::ceil(timeInterval / 60);
  // Steps longer than a day see at most one day's daylight.
  sunTable.assign(static_cast<std::size_t>(std::min(stepHours, 24.0)) + 2, 0.0);
  if (const GridView h = FindDeclared("GlacierizedCells"))
    glacierFraction = h.Data();
  else if (const GridView i = FindDeclared("ice_firn"))
    glacierFraction = i.Data();
  if (hruSwitch != 0) {
    const ConstGrid units = RequireDeclared("HydrologicResponseUnits").Data();
    SetHruGrids(units, RequireDeclared("MasterHydrologicResponseUnits").Data());
  }
}

void verdunstungsmodellklasse::ReadMonthly(std::array<double, 14>& table, const char* parameter,
                                           const char* method) {
  const std::size_t start = controlFile.WordStart(controlFile.Tell());
  for (int m = 1; m <= 12; ++m)
    if (!controlFile.ReadDouble(table[static_cast<std::size_t>(m)]))
      Fatal(*log, error_code::kEvapotranspirationMonthly, kModelHead,
            "there have to be 12 (monthly) values for the ", parameter, "-parameter for \n", method,
            "-evaporation in the control file.", kRule,
            ValueFacts(controlFile, controlFile.Tell(), CurrentSection(), parameter,
                       controlFile.WordAt(controlFile.Tell()),
                       "a number: value " + std::to_string(m) + " of the 12, one per month")
                .substr(1));
  NoteLabelledValue(CurrentSection(), parameter, start, controlFile.Tell());
  CompleteMonthly(table);
}

// The first numbers of a line, each a whole word ("0,5" was read as 0, its
// ",5" dropped with the comment); false when a word before them all is text.
bool verdunstungsmodellklasse::ReadWholeWords(std::string_view line,
                                              const std::vector<double*>& targets,
                                              const std::string& where, const std::string& key) {
  number_word::Words words(line);
  for (double* target : targets) {
    const std::string_view word = words.Next();
    if (number_word::ParseDecimal(word, *target)) continue;
    if (number_word::MeantAsNumber(word))
      RefuseWord(*log, error_code::kEvapotranspirationValue, where, key, word);
    return false;
  }
  return true;
}

std::vector<double> verdunstungsmodellklasse::ReadNumberLine(int line, std::size_t count,
                                                             std::string_view label) {
  std::string text;
  const std::size_t start = controlFile.Tell();
  controlFile.ReadLine(text);
  NoteLabelledValue(CurrentSection(), label, start, start + text.size());
  std::vector<double> values(count, 0.0);
  std::vector<double*> targets;
  for (double& v : values) targets.push_back(&v);
  if (!ReadWholeWords(text, targets, ControlFileValuePlace(controlFile, start, CurrentSection()),
                      "line " + std::to_string(line)))
    Fatal(*log, error_code::kEvapotranspirationValue, "error in control file, line ", line, " of [",
          name, "]: ", count, " numbers expected, read: \"", text, "\"",
          ValueFacts(controlFile, start, CurrentSection(), "line " + std::to_string(line), text,
                     std::to_string(count) + " numbers"));
  return values;
}

EvapotranspirationSettings verdunstungsmodellklasse::ReadSection() {
  EvapotranspirationSettings s;
  ControlFile& f = controlFile;
  const std::size_t methodAt = f.Tell();
  ReadParameterLine(f, s.method, "Methode fuer ");
  if (s.method > 1 && layers > 1)
    Fatal(*log, error_code::kEvapotranspirationLayers, kModelHead,
          "\nModelling evapotranspiration after HAMON, WENDLING or HAUDE is only possible\nfor "
          "unlayered Vegetation. Actual parameters: method: ",
          s.method, ", number of layers: ", layers, kRule,
          ValueFacts(f, f.WordStart(methodAt), CurrentSection(), "method", f.WordAt(methodAt),
                     "1 (Penman/Monteith) with the " + std::to_string(layers) +
                         " layers of [multilayer_landuse]")
              .substr(1));
  if (s.method > 1 && timeInterval < 1440)
    *log << "WARNING: " << kModelHead
         << "\nModelling evapotranspiration after HAMON, WENDLING or HAUDE should only be used\n"
            "for daily time steps or larger. The actual time step is less than 1440 min.\n"
            "actual parameters: method: "
         << s.method << ", timestep: " << timeInterval << " minutes" << kRule << "[end-entry]";
  ReadMonthly(s.pec, "PEC", "HAMON");
  ReadMonthly(s.fh, "fh", "HAUDE");
  ReadParameterLine(f, s.fk, "fk - Coastfactor (WENDLING) for");
  const auto output = [&](EvapotranspirationOutput& o, const char* grid, const char* code,
                          const char* statistics) {
    ReadParameterLine(f, o.gridFile, grid);
    ReadParameterLine(f, o.writeCode, code, ValueCheck::WriteCode());
    ReadParameterPair(f, o.statisticsFile, o.statisticsCode, statistics);
  };
  output(s.transpiration, "Name of the ETP-Grids for ", "Writegrid ETP for ",
         "Name of ETP-stat.file for ");
  output(s.realTranspiration, "Name of the ETR-Grids for ", "Writegrid ETR for    ",
         "Name of the ETR-stat.file for ");
  output(s.evaporation, "Name of the evaporation_potential-grid for ", "Writegrid EVAP for    ",
         "Name of the evaporation_potential-stat.files for ");
  output(s.realEvaporation, "Name of the evaporation_real grid for ",
         "Writegrid evaporation real for    ", "Name of the evaporation_real-stat.files for ");
  output(s.snowEvaporation, "Name of the snow evaporation grid for ",
         "Writegrid snow evaporation for    ", "Name of the snow evaporation-stat.files for ");
  output(s.interception, "Name of the EIP-Grids for ", "Writegrid EIP for ",
         "Name of EIP-stat.file for ");
  ReadParameterPair(f, s.radiationStatisticsFile, s.radiationStatisticsCode,
                    "Name of the RGEX-stat.file for ");
  CoefficientLines at;
  at.c = f.Tell();
  const std::vector<double> c = ReadNumberLine(26, 4, "c0 c1 c2 c3");
  at.cs = f.Tell();
  const std::vector<double> cs = ReadNumberLine(27, 4, "CS[0] CS[1] CS[2] CS[3]"),
                            tau = ReadNumberLine(28, 2, "transmissivity"),
                            scale = ReadNumberLine(29, 1, "amplitude height scale"),
                            amplitude = ReadNumberLine(30, 12, "monthly amplitudes");
  std::copy(c.begin(), c.end(), s.c.begin());
  std::copy(cs.begin(), cs.end(), s.cs.begin());
  s.tau0 = tau[0];
  s.tau1 = tau[1];
  s.heightScale = scale[0];
  std::copy(amplitude.begin(), amplitude.end(), s.amplitude.begin() + 1);
  CompleteMonthly(s.amplitude);
  std::string line;
  at.fraction = f.Tell();
  f.ReadLine(line);
  NoteLabelledValue(CurrentSection(), "day fraction, annual variability", at.fraction,
                    at.fraction + line.size());
  if (!ReadWholeWords(line, {&s.dayFraction, &s.annualVariability},
                      ControlFileValuePlace(f, at.fraction, CurrentSection()), "line 31"))
    Fatal(*log, error_code::kEvapotranspirationValue,
          "error reading fraction for temperature amplitude for day/night\n",
          "or the annual variability\n",
          ValueFacts(f, at.fraction, CurrentSection(), "line 31", line,
                     "two numbers: the day's share of the amplitude and its annual "
                     "variability")
              .substr(1));
  const std::size_t cloudAt = f.Tell();
  if (f.ReadLine(line) && line.size() >= 3) {
    NoteLabelledValue(CurrentSection(), "cloudiness statistics", cloudAt, cloudAt + line.size());
    number_word::Words words(line);
    s.cloudinessStatisticsFile = words.Next();
    const std::string_view code = words.Next();
    // A code glued to further characters ("3x") was read as its digits.
    if (!number_word::ParseInt(code, s.cloudinessStatisticsCode) &&
        number_word::MeantAsNumber(code))
      RefuseWord(*log, error_code::kEvapotranspirationValue,
                 ControlFileValuePlace(f, cloudAt, CurrentSection()), "cloudiness statistics code",
                 code, number_word::kWholeNumber);
    RequireValue(
        *log, s.cloudinessStatisticsCode, ValueCheck::StatisticsCode(),
        [&] { return ControlFileValuePlace(f, cloudAt, CurrentSection()); },
        "cloudiness statistics");
  }
  CheckSettings(s, at);
  s.nightFraction = 1 - s.dayFraction;
  return s;
}

void verdunstungsmodellklasse::CheckSettings(const EvapotranspirationSettings& s,
                                             const CoefficientLines& at) {
  constexpr int kSettings = error_code::kEvapotranspirationValue;
  const auto facts = [&](std::size_t line, const char* key, const char* expected) {
    return ValueFacts(controlFile, line, CurrentSection(), key, LineAt(controlFile, line),
                      expected);
  };
  if (s.dayFraction < 0 || s.dayFraction > 1)
    Fatal(*log, kSettings,
          "\n---------------------------- error in control file --------------------\n",
          "\nThe splitting of the temperature amplitude between day and night\nhas to be done in "
          "a way that the fraction for the bright day is between 0..1\nread: "
          "amplitude_fraction_day: ",
          s.dayFraction, kRule,
          facts(at.fraction, "amplitude_fraction_day",
                "a day's share from 0 to 1 and the annual variability")
              .substr(1));
  if (s.c[0] < 0.05)
    Fatal(*log, kSettings, "fraction of diffuse radiation is too small: ", s.c[0],
          " (should be 0.05 ... 0.5)\n", facts(at.c, "c0..c3", kDiffuseShare).substr(1));
  if (s.c[0] > 0.5)
    Fatal(*log, kSettings, "fraction of diffuse radiation is too large: ", s.c[0],
          " (should be 0.05 ... 0.5)\n", facts(at.c, "c0..c3", kDiffuseShare).substr(1));
  const double sum = s.c[0] + s.c[1] + s.c[2] + s.c[3];
  if (std::fabs(sum - 1) > 0.01)
    Fatal(*log, kSettings,
          "die Koeffizienten fuer die Modellierung der Globalstrahlung muessen in ihrer Summe 1 "
          "ergeben\n",
          " derzeitige Summe: ", s.c[0], " + ", s.c[1], " + ", s.c[2], " + ", s.c[3], " = ", sum,
          facts(at.c, "c0..c3", "four numbers whose sum is 1 (within 0.01)"));
  const auto& cs = s.cs;
  if (cs[1] == 0 && cs[2] == 0 && cs[3] == 0)
    Fatal(*log, kSettings,
          "The coefficients for sunshine duration modelling are wrong!\nThere must be at minimum "
          "a linear relationship\nbetween radiation and sunshine duration\nCS[0]=",
          cs[0], ", CS[1]=", cs[1], ", CS[2]=", cs[2], ", CS[3]=", cs[3], "\n\n",
          facts(at.cs, "CS[0]..CS[3]", kSunshineCurve).substr(1));
  double threshold = 0;
  if (!SunshineThreshold(cs, threshold))
    Fatal(*log, kSettings,
          "\n----------------------------!! Error !! -----------------------\nThe coefficients for "
          "sunshine duration modelling are wrong!\nNo null point (root) was found between 0 and "
          "1!\nCS[0]=",
          cs[0], ", CS[1]=", cs[1], ", CS[2]=", cs[2], ", CS[3]=", cs[3],
          "\n\nuse e.g.: CS[0]=0.072, CS[1]=-0.808, CS[2]=1.749, CS[3]=-0.239\n"
          "----------------------------------------------------------------",
          facts(at.cs, "CS[0]..CS[3]", kSunshineCurve));
  settings_.sunshineThreshold = threshold;
}

int verdunstungsmodellklasse::SolveQuadratic(double& x1, double& x2, double a, double b) {
  const double d = a * a / 4 - b;
  if (d > 0) {
    x1 = -a / 2 - std::sqrt(d);
    x2 = -a / 2 + std::sqrt(d);
    return 2;
  }
  x1 = x2 = d == 0 ? -a / 2 : 0;
  return d == 0 ? 1 : 0;
}

bool verdunstungsmodellklasse::SunshineThreshold(const std::array<double, 4>& cs,
                                                 double& threshold) {
  double x1 = 0, x2 = 0;
  int roots = 0;
  if (cs[3] != 0) {
    roots = SolveQuadratic(x1, x2, 2 * cs[2] / (3 * cs[3]), cs[1] / (3 * cs[3]));
  } else if (cs[2] != 0) {
    roots = SolveQuadratic(x1, x2, cs[1] / cs[2], cs[0] / cs[2]);
  } else if (cs[1] != 0) {
    x1 = x2 = -cs[0] / cs[1];
    roots = 1;
  }
  const auto inside = [](double x) { return x >= 0 && x <= 1; };
  if (roots == 2 && inside(x2)) {
    threshold = x2;
    return true;
  }
  if (roots >= 1 && inside(x1)) {
    threshold = x1;
    return true;
  }
  return false;
}

void verdunstungsmodellklasse::FindInputs() {
  const int method = settings_.method;
  int mask = 0;
  const auto has = [&](const char* n) { return static_cast<bool>(FindDeclared(n)); };
  if (method == 1) {
    if (has("air_pressure")) mask |= kPressureBit;
    if (has("air_humidity")) mask |= kHumidityBit;
    if (has("vapor_pressure")) mask |= kVapourBit;
  }
  if (method == 4) {
    if (has("air_humidity_14")) mask |= kHumidityBit;
    if (has("vapor_pressure_14")) mask |= kVapourBit;
  }
  if (method == 1 || method == 3) {
    netRadiation = has("net_radiation");
    if (netRadiation || has("global_radiation")) mask |= kRadiationBit;
  }
  if (has("sunshine_duration")) mask |= kSunshineBit;
  const bool known = method >= 1 && method <= 4;
  if (!known || ((mask & (kSunshineBit | kRadiationBit)) == 0 && method != 2 && method != 4))
    Fatal(*log, error_code::kEvapotranspirationInput,
          "--------------------------- ERROR ----------------------------------------\n",
          "Evapotranspiration requires at least one of the following entities\n",
          "erlative sunshine duration (SSD, in 1/1)  or global radiation  (RG, in Wh/m^2).\n",
          "or net radiation (RN, in Wh/m^2) (either RG or RN!)\n",
          "-------------------------------------------------------------------\n");
  if ((mask & (kHumidityBit | kVapourBit)) == 0 && (method == 1 || method == 4))
    Fatal(*log, error_code::kEvapotranspirationInput,
          "---------------------------- ERROR ---------------------------------------\n",
          "Evapotranspiration requires at least one of the following entities\n",
          "vapor pressure (e, in mbar) or relative air humidity (RLF, in 1/1).\n",
          "-------------------------------------------------------------------\n");
  const auto link = [&](int bit, const char* n) {
    return (mask & bit) != 0 ? RequireDeclared(n).Data() : nullptr;
  };
  // Linked after the temperature and the layers, as below. The radiation
  // correction rewrites the radiation on the slopes.
  if ((mask & kRadiationBit) != 0)
    radiation = RequireWritable(netRadiation ? "net_radiation" : "global_radiation").Data();
  sunshine = link(kSunshineBit, "sunshine_duration");
  vapourPressure = link(kVapourBit, method == 4 ? "vapor_pressure_14" : "vapor_pressure");
  humidity = link(kHumidityBit, method == 4 ? "air_humidity_14" : "air_humidity");
  airPressure = link(kPressureBit, "air_pressure");
}

void verdunstungsmodellklasse::LinkGrids() {
  const int method = settings_.method;
  const auto require = [&](const std::string& n) { return RequireDeclared(n).Data(); };
  const char* temperatureName = method == 4                        ? "temperature_14"
                                : FindDeclared("corr_temperature") ? "corr_temperature"
                                                                   : "temperature";
  temperature = require(temperatureName);
  elevation = require("[elevation_model]");
  layer = std::vector<Layer>(static_cast<std::size_t>(layers) + 1);
  if (layers > 1) layer[0].landuse = require("landuse");
  for (int l = 1; l <= layers; ++l)
    layer[static_cast<std::size_t>(l)].landuse = require("landuse" + std::to_string(l));
  if (method == 1) {
    wind = require("wind_speed");
    for (int l = 1; l <= layers; ++l) {
      Layer& g = layer[static_cast<std::size_t>(l)];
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
  nightTemperature = temperature;
  // A daily Penman-Monteith step shifts the day's and the night's
  // temperatures by the radiation of the day.
  if (method == 1 && timeInterval > 720) {
    daytimeShift = {RequireWritable(temperatureName).Data(),
                    RequireWritable("temperature_night").Data()};
    nightTemperature = daytimeShift.night;
  }
}

void verdunstungsmodellklasse::MakeOutput(Output& o, const std::string& fileName,
                                          const std::string& internalName, int writeCode,
                                          double initial) {
  o.entry = FirstFreeGridEntry();
  if (o.entry == 0) Fatal(*log, error_code::kNoFreeEntry, "no free grid left", 1000);
  // Own rows on every process: the lakes take their evapotranspiration in a
  // grid of their own.
  o.firstRow = firstOwnRow;
  o.lastRow = lastOwnRow;
  o.grid = NewCellGrid({o.firstRow, o.lastRow});
  for (int r = o.firstRow; r <= o.lastRow; ++r) {
    const RowRange columns = StoredColumnsOf(r);
    for (int c = columns.first; c <= columns.last; ++c) {
      const bool own = r >= firstOwnRow && r <= lastOwnRow && zoneGrid[r][c] != nodata &&
                       (!mpiRegions || static_cast<int>(mpiRegions[r][c]) == processNumber);
      o.grid[r][c] = own ? initial : nodata;
    }
  }
  RegisterGrid(o.entry, fileName, o.grid, nullptr, 1, internalName, writeCode, o.firstRow,
               o.lastRow);
}

void verdunstungsmodellklasse::MakeStatistic(Output& o, std::string fileName, int code,
                                             const std::string& header, const std::string& module,
                                             int decimals, StatisticsEntry* registry,
                                             int capacity) {
  o.zones.assign(zoneTable, zoneTable + nzones + 1);
  for (ZoneRecord& z : o.zones) z.n = z.sx = 0;
  int failure = 0;
  o.statistic = std::make_unique<zonalstatistic>(
      failure, log, registry, capacity, relCellArea, nrows, ncols, o.zones.data(), nzones, code,
      decimals, fileName, outputDirectory, listedZoneCount, listedZones);
  if (failure != 0) throw failure;
  o.statistic->WriteHeader(header, module, registry, capacity);
}

void verdunstungsmodellklasse::RegisterOutputs(StatisticsEntry* registry, int capacity) {
  const EvapotranspirationSettings& s = settings_;
  if (!relCellArea)
    if (const GridView h = FindDeclared("RelCellArea")) SetRelCellArea(h.Data());
  for (int l = 0; l <= layers; ++l) {
    Layer& g = layer[static_cast<std::size_t>(l)];
    const std::string n = std::to_string(l);
    const auto named = [l](const std::string& file) {
      return l == 0 ? file : LayerFileName(file, l);
    };
    MakeOutput(g.transpiration, named(s.transpiration.gridFile), "pot_transpiration" + n,
               s.transpiration.writeCode, 0);
    MakeStatistic(g.transpiration, named(s.transpiration.statisticsFile),
                  s.transpiration.statisticsCode, "pot_transpiration" + n + MethodLabel(s.method),
                  name, 5, registry, capacity);
    MakeOutput(g.realTranspiration, named(s.realTranspiration.gridFile), "real_transpiration" + n,
               s.realTranspiration.writeCode, 0);
    MakeStatistic(g.realTranspiration, named(s.realTranspiration.statisticsFile),
                  s.realTranspiration.statisticsCode,
                  l == 0 ? "total_Evapotranspiration_as_sum_of_ETR1..n_EI1..n_EVAR_and_EVRS_"
                         : "real_transpiration" + n,
                  name, 5, registry, capacity);
    MakeOutput(g.interception, named(s.interception.gridFile), "potential_InterceptionEvap" + n,
               s.interception.writeCode, 0);
    MakeStatistic(g.interception, named(s.interception.statisticsFile),
                  s.interception.statisticsCode, "potential_InterceptionEvap" + n, name, 5,
                  registry, capacity);
  }
  MakeOutput(evaporation, s.evaporation.gridFile, "potential_evaporation", s.evaporation.writeCode,
             0);
  MakeOutput(realEvaporation, s.realEvaporation.gridFile, "real_evaporation",
             s.realEvaporation.writeCode, 0);
  MakeOutput(snowEvaporation, s.snowEvaporation.gridFile, "snow_evaporation",
             s.snowEvaporation.writeCode, 0);
  MakeOutput(correctedRadiation, "correctedradiation", "AspectCorrectedGlobalRadiation", 0, 0);
  MakeOutput(cloudiness, "cloudiness", "cloudiness", 0, 0);
  // A warm start hands the relative sunshine of the last daylight step in as
  // a standard grid of that name; the control file's reader owns it then.
  if (const WritableGrid h = FindWritable("SSDTemp"))
    ssdTemp.grid = h.Data();
  else
    MakeOutput(ssdTemp, "SSDTemp", "SSDTemp", 0, 0.5);
  MakeStatistic(evaporation, s.evaporation.statisticsFile, s.evaporation.statisticsCode,
                "potential_evaporation", "", 5, registry, capacity);
  MakeStatistic(realEvaporation, s.realEvaporation.statisticsFile, s.realEvaporation.statisticsCode,
                "real_evaporation", "", 5, registry, capacity);
  MakeStatistic(snowEvaporation, s.snowEvaporation.statisticsFile, s.snowEvaporation.statisticsCode,
                "snow_evaporation", "", 5, registry, capacity);
  MakeStatistic(correctedRadiation, s.radiationStatisticsFile, s.radiationStatisticsCode,
                "Global_Radiation_corrected_by_Exposition_", name, 2, registry, capacity);
  MakeStatistic(cloudiness, s.cloudinessStatisticsFile, s.cloudinessStatisticsCode, "cloudiness",
                name, 2, registry, capacity);
}

// --- lakes -----------------------------------------------------------------------------------

void verdunstungsmodellklasse::ReadLakeSection(const std::string& section) {
  if (!HasLakeGrid(*this, ".\n")) return;
  lakeSwitch = OpenLakeSection(*this, section);
  if (lakeSwitch != 0) ReadLakeSettings(section);
  controlFile.Close();
}

void verdunstungsmodellklasse::ReadLakeSettings(const std::string& section) {
  const std::size_t methodAt = controlFile.Tell();
  ReadParameterLine(controlFile, lakeInitialisationMethod, "initialization method for ");
  ReadParameterLine(controlFile, openWaterAlbedo, "Albedo_OpenWater for ");
  ReadParameterLine(controlFile, openWaterRoughnessLength, "z0_OpenWater for ");
  openWaterCanopyResistance = 0;
  openWaterLeafAreaIndex = 0;
  openWaterCoverage = 0;
  lakeCodes = RequireDeclared("lake_codes").Data();
  // The TOPMODEL set-up reads the ponding; the unsaturated zone hands its
  // own over when it is built.
  if (const WritableGrid top = FindWritable("ponding_storage_top")) pondingGrid = top.Data();
  if (lakeInitialisationMethod != 1 && lakeInitialisationMethod != 2)
    Fatal(*log, error_code::kEvapotranspirationSetUp, "\n=======================================\n",
          "!!!! ERROR !!!! \n\n ", "Error in initialization method for ", section, ".\n",
          "Allowed values are 1 (no change of grids) or 2 (adjust DEM, SLOPE, DRAIN).\n",
          "In either case, theta_soil will be set to saturated, if the cell is marked as lake "
          "and POND is > 0.",
          "\n\n=======================================\n",
          ValueFacts(controlFile, controlFile.WordStart(methodAt), section, "initialization method",
                     controlFile.WordAt(methodAt), "1 or 2")
              .substr(1));
}

void verdunstungsmodellklasse::TakeSoilPonding(Grid ponding) {
  if (lakeSwitch == 0) return;
  if (ponding) pondingGrid = ponding;
  if (!pondingGrid) RefuseLakeWithoutPonding(*this, "\n=======================================\n");
}

// --- the step ----------------------------------------------------------------------------------

void verdunstungsmodellklasse::Announce(const ModelDate& date) {
  SetCurrentDate(date);
  if (logInterval <= 0) return;
  const std::int64_t stepEnd = date.hour + static_cast<std::int64_t>(minToIntEndHours);
  if (logInterval != 1 && stepEnd % logInterval != 0) return;
  log->SetWidth(20);
  *log << "pot. evaptranspir."
       << " " << date.day << "." << date.month << "." << date.year << " " << date.hour << ". h "
       << "(time of meteo data)"
       << "[end-entry]";
}

void verdunstungsmodellklasse::RunPotentialET(const ModelDate& date) {
  if (active == 0) return;
  Announce(date);
  const int month = static_cast<int>(date.month);
  dayOfYear = static_cast<double>(date.day);
  for (int m = 1; m < month; ++m) dayOfYear += daysPerMonth[m];
  for (Layer& g : layer) {
    g.transpiration.statistic->BeginStep();
    g.interception.statistic->BeginStep();
  }
  evaporation.statistic->BeginStep();
  correctedRadiation.statistic->BeginStep();
  cloudiness.statistic->BeginStep();
  // The daylight split and the sun's course take the step's hour in local
  // time.
  ModelDate local = date;
  local.hour = static_cast<std::int64_t>(static_cast<double>(date.hour) + timeShift);
  DaylightFraction(static_cast<double>(local.hour));
  ComputeSunTable(local);
  KeepSunshineBookkeeping();
  if (timeInterval > 720 && settings_.method == 1) DailyAmplitude(date);
  CellLoop();
  WarnReplacedPressure(date);
  if (!unnumberedCounted) CountUnnumberedCells();
  CopyFromMastersAndCount();
  EndStatistics(date);
}

void verdunstungsmodellklasse::ComputeSunTable(const ModelDate& local) {
  sunCount = 0;
  const int method = settings_.method;
  if (method == 2 || method == 4 || daylight.nightFlag != 0 || (radiation && sunshine)) return;
  const double daylightHours = timeInterval / 60 * daylight.daylightFraction;
  sunCount = std::max(1, static_cast<int>(std::ceil(daylightHours - 0.001)));
  sunCount = std::min(sunCount, static_cast<int>(sunTable.size()) - 1);
  sunInterval = daylightHours / sunCount;
  const double start = static_cast<double>(local.hour) + minToIntEndHours - timeInterval / 60 +
                       daylight.nightBeforeSunrise;
  for (int i = 1; i <= sunCount; ++i) {
    double azimuth = 0, elevationAngle = 0;
    SunAzimuthElevation(static_cast<int>(local.day), static_cast<int>(local.month), azimuth,
                        elevationAngle, latitude, longitude, start + (i - 0.5) * sunInterval);
    sunTable[static_cast<std::size_t>(i)] = std::cos(kPi / 2 - elevationAngle);
  }
  transmissivity =
      settings_.tau0 + settings_.tau1 * std::cos((static_cast<double>(local.day) + 10 +
                                                  (static_cast<double>(local.month) - 1) * 30.5) *
                                                 2 * kAnnualPi / 365);
}

void verdunstungsmodellklasse::KeepSunshineBookkeeping() {
  // For every step length, so that "SSDTemp" stays a relative sunshine.
  const bool bright = daylight.daylightFraction > 0.05;
  const Grid ssd = ssdTemp.grid;
  const auto each = [&](auto body) {
    ForEachOwnRow(*this, [&](int r) {
      const RowExtent& e = (*rowExtent)[static_cast<std::size_t>(r)];
      for (int c = e.first; c <= e.last; ++c)
        if (zoneGrid[r][c] != nodata &&
            (!mpiRegions || static_cast<int>(mpiRegions[r][c]) == processNumber))
          body(ssd[r][c]);
    });
  };
  if (bright && countingDaylight) {
    ++daylightSteps;
  } else if (bright) {
    each([](double& x) { x = 0; });
    countingDaylight = true;
    daylightSteps = 1;
  } else if (countingDaylight) {
    const int n = daylightSteps;
    each([n](double& x) { x = n < 1 ? 0.5 : x / n; });
    countingDaylight = false;
  }
}

std::vector<double> verdunstungsmodellklasse::StepState() const {
  if (active == 0 || !ssdTemp.grid) return {};
  std::vector<double> numbers{countingDaylight ? 1.0 : 0.0, static_cast<double>(daylightSteps)};
  ForEachOwnValidCellInOrder(*this, OwnRows(*this),
                             [&](int r, int c) { numbers.push_back(ssdTemp.grid[r][c]); });
  return numbers;
}

bool verdunstungsmodellklasse::RestoreStepState(const std::vector<double>& numbers) {
  if (active == 0 || !ssdTemp.grid) return false;
  std::size_t cells = 0;
  ForEachOwnValidCellInOrder(*this, OwnRows(*this), [&](int, int) { ++cells; });
  if (numbers.size() != 2 + cells || numbers[1] < 0) return false;
  countingDaylight = numbers[0] != 0;
  daylightSteps = static_cast<int>(numbers[1]);
  std::size_t k = 2;
  ForEachOwnValidCellInOrder(*this, OwnRows(*this),
                             [&](int r, int c) { ssdTemp.grid[r][c] = numbers[k++]; });
  return true;
}

void verdunstungsmodellklasse::DailyAmplitude(const ModelDate& date) {
  const auto& a = settings_.amplitude;
  const int m = static_cast<int>(date.month);
  const double d = static_cast<double>(date.day);
  dailyAmplitude = d <= 15 ? InterpolateLinear(-15.5, a[m - 1], 15, a[m], d)
                           : InterpolateLinear(16, a[m], daysPerMonth[m] + 15, a[m + 1], d);
  annualTerm = std::cos(dayOfYear / 365 * 2 * kAnnualPi) * settings_.annualVariability;
}

void verdunstungsmodellklasse::CellLoop() {
  StepValues v;
  v.radiationNight = settings_.method == 2 || settings_.method == 4 || daylight.nightFlag != 0;
  v.dayFraction = daylight.daylightFraction;
  v.nightFraction = daylight.nightFraction;
  v.runDay = v.dayFraction >= 0.01;
  v.runNight = v.nightFraction >= 0.01;
  v.month = static_cast<int>(currentDate.month);
  v.day = static_cast<int>(currentDate.day);
  const auto& pec = settings_.pec;
  const int m = v.month;
  v.pec = v.day <= 15 ? InterpolateLinear(-15, pec[m - 1], 15, pec[m], v.day)
                      : InterpolateLinear(16, pec[m], daysPerMonth[m] + 16, pec[m + 1], v.day);
  v.longWave = evaporation::kStefanBoltzmann * timeInterval / 60;
  ForEachOwnRow(*this, [&](int r) {
    const RowExtent& e = (*rowExtent)[static_cast<std::size_t>(r)];
    for (int c = e.first; c <= e.last; ++c) ComputeCell(r, c, v);
  });
}

// An air pressure of 0 made the psychrometric constant 0 and the layers'
// evapotranspiration nan; a negative one turned the vapour deficit's share
// against the energy's.
inline double verdunstungsmodellklasse::CellPressure(int r, int c, double t) const {
  if (airPressure) {
    const double p = airPressure[r][c];
    if (p > 0) return p;
    pressureReplaced.store(true, std::memory_order_relaxed);
  }
  return evaporation::AirPressure(elevation[r][c], t);
}

void verdunstungsmodellklasse::WarnReplacedPressure(const ModelDate& date) {
  if (pressureWarned || !pressureReplaced.load(std::memory_order_relaxed)) return;
  pressureWarned = true;
  *log << "WARNING: " << name << ": the air pressure (\"air_pressure\") is not above 0 hPa at "
       << "cells of the step of " << date.day << "." << date.month << "." << date.year << " "
       << date.hour << ". h: those cells take the barometric pressure of their elevation and "
       << "temperature, as without the input; said once a run"
       << "[end-entry]";
}

// Inline: the body of the cell loop.
inline void verdunstungsmodellklasse::ComputeCell(int r, int c, const StepValues& v) const {
  if (zoneGrid[r][c] == nodata ||
      (mpiRegions && static_cast<int>(mpiRegions[r][c]) != processNumber) ||
      (masterHruGrid && masterHruGrid[r][c] == nodata)) {
    for (const Layer& g : layer) {
      g.transpiration.grid[r][c] = nodata;
      g.interception.grid[r][c] = nodata;
    }
    return;
  }
  double s = 0, h = 0, netShortwave = 0;
  const double rad = Radiation(r, c, v, s, h, netShortwave);
  evaporation.grid[r][c] = 0;
  realEvaporation.grid[r][c] = 0;
  snowEvaporation.grid[r][c] = 0;
  if (settings_.method == 1) {
    PenmanMonteithCell(r, c, v, s, h, netShortwave);
    return;
  }
  const double etp = std::max(0.0, EmpiricalMethod(r, c, v, rad));
  const Layer &top = layer[0], &first = layer[1];
  top.transpiration.grid[r][c] = first.transpiration.grid[r][c] = etp;
  top.interception.grid[r][c] = first.interception.grid[r][c] = etp;
  top.realTranspiration.grid[r][c] = first.realTranspiration.grid[r][c] = 0;
}

double verdunstungsmodellklasse::Radiation(int r, int c, const StepValues& v, double& s, double& h,
                                           double& netShortwave) const {
  const EvapotranspirationSettings& p = settings_;
  double rad = 0, cloud = 0.5;
  if (v.radiationNight) {
    s = ssdTemp.grid[r][c];
    h = 0;
    netShortwave = 0;
  } else {
    double clear = 0;
    if (sunCount > 0 && sunTable[static_cast<std::size_t>(sunCount / 2 + 1)] > 0.017) {
      const double pressure = CellPressure(r, c, temperature[r][c]);
      const double exponent = pressure / evaporation::kStandardPressure;
      for (int i = 1; i <= sunCount; ++i) {
        const double cz = sunTable[static_cast<std::size_t>(i)];
        clear += kSolarConstant * sunInterval * std::pow(transmissivity, exponent / cz) * cz;
      }
    }
    const auto cubic = [&](double x) { return p.c[1] * x + p.c[2] * x * x + p.c[3] * x * x * x; };
    s = h = 0;
    if (sunshine) {
      s = sunshine[r][c];
      h = p.c[0] + cubic(s);
    } else if (radiation && clear > 0) {
      h = Clamp01(radiation[r][c] / clear);
      const double x = h;
      s = h <= p.sunshineThreshold
              ? 0
              : Clamp01(p.cs[0] + p.cs[1] * x + p.cs[2] * x * x + p.cs[3] * x * x * x);
    }
    const ConstGrid k = radiationCorrection;
    if (radiation) {
      rad = k ? ((1 - p.c[0]) * s * (k[r][c] - 1) + 1) * radiation[r][c] : radiation[r][c];
      if (k) radiation[r][c] = rad;
    } else {
      rad = k ? (cubic(s) * k[r][c] + p.c[0]) * clear : h * clear;
    }
    ssdTemp.grid[r][c] += s;
    const double cap = 1260 * timeInterval / 60 * v.dayFraction;
    if (rad > cap) rad = cap;
    const bool lake = lakeCodes && pondingGrid && lakeCodes[r][c] > 0 && pondingGrid[r][c] > 0;
    const double a = lake ? openWaterAlbedo : albedo ? albedo[r][c] : 0;
    netShortwave = rad * (1 - a);
    cloud = h > 1 ? 0 : std::min(1.0, 0.997 + 0.4473 * h - 1.4059 * h * h);
  }
  correctedRadiation.grid[r][c] = rad;
  cloudiness.grid[r][c] = cloud;
  return rad;
}

double verdunstungsmodellklasse::EmpiricalMethod(int r, int c, const StepValues& v,
                                                 double rad) const {
  const double t = temperature[r][c];
  const double perDay = timeInterval / 1440;
  switch (settings_.method) {
    case 2:
      return 0.1651 * v.pec * 2 * v.dayFraction * 216.7 * evaporation::SaturationVapourPressure(t) /
             (273.3 + t) * perDay;
    case 3:
      return (0.36 * rad * (1.1 - albedo[r][c]) + 93 * settings_.fk) * (22 + t) /
             ((123 + t) * 150) * perDay;
    default: {
      const double saturated = t >= 0 ? 6.11 * std::exp(17.62 * t / (243.12 + t))
                                      : 6.11 * std::exp(22.46 * t / (272.46 + t));
      double deficit = 0;
      if (humidity) {
        deficit = 1 - humidity[r][c];
      } else {
        const double ratio = vapourPressure[r][c] / saturated;
        deficit = ratio < 0 ? 1 : ratio > 1 ? 0 : 1 - ratio;
      }
      return std::min(7.0, saturated * settings_.fh[static_cast<std::size_t>(v.month)] * deficit) *
             perDay;
    }
  }
}

void verdunstungsmodellklasse::PenmanMonteithCell(int r, int c, const StepValues& v, double s,
                                                  double h, double netShortwave) const {
  if (timeInterval > 720) {
    const double a = h * dailyAmplitude * std::exp(-elevation[r][c] / settings_.heightScale);
    daytimeShift.day[r][c] += (settings_.dayFraction + annualTerm) * a;
    daytimeShift.night[r][c] -= ((1 - settings_.dayFraction) - annualTerm) * a;
  }
  CellState cell;
  cell.sunshine = s;
  cell.netShortwave = netShortwave;
  // The lowest layer is the last one present.
  for (int l = 1; l <= layers; ++l)
    if (layer[static_cast<std::size_t>(l)].landuse[r][c] > nodata) cell.lowest = l;
  if (netRadiation) {
    const double parts = (v.runDay ? v.dayFraction : 0) + (v.runNight ? v.nightFraction : 0);
    const double rn = radiation[r][c];
    cell.netDay = parts > 0 ? rn * v.dayFraction / parts : 0;
    cell.netNight = parts > 0 ? rn * v.nightFraction / parts : 0;
  }
  const Layer& top = layer[0];
  double etp0 = 0, eip0 = 0;
  top.realTranspiration.grid[r][c] = 0;
  for (int l = 1; l <= layers; ++l) {
    const Layer& g = layer[static_cast<std::size_t>(l)];
    if (!(g.landuse[r][c] > nodata)) {
      g.transpiration.grid[r][c] = g.interception.grid[r][c] = 0;
      continue;
    }
    double en = 0, eipN = 0, ed = 0, eipD = 0, etpN = 0, etpD = 0;
    if (v.runNight)
      etpN = PenmanMonteithLayer(l, r, c, false, en, nightTemperature[r][c], v.nightFraction, eipN,
                                 cell, v);
    if (v.runDay)
      etpD =
          PenmanMonteithLayer(l, r, c, true, ed, temperature[r][c], v.dayFraction, eipD, cell, v);
    const double etp = std::max(0.0, etpD + etpN), eip = std::max(0.0, eipD + eipN);
    g.transpiration.grid[r][c] = etp;
    g.interception.grid[r][c] = eip;
    evaporation.grid[r][c] += ed + en;
    g.realTranspiration.grid[r][c] = 0;
    etp0 += etp;
    eip0 += eip;
    etp0 += evaporation.grid[r][c];
    // The leaf area above the next present layer counts present layers only.
    cell.leafAbove += g.leafArea[r][c];
  }
  top.transpiration.grid[r][c] = etp0;
  top.interception.grid[r][c] = eip0;
}

double verdunstungsmodellklasse::PenmanMonteithLayer(int l, int r, int c, bool day,
                                                     double& soilEvaporation, double t, double frac,
                                                     double& eip, CellState& cell,
                                                     const StepValues& v) const {
  const Layer& g = layer[static_cast<std::size_t>(l)];
  double lai = g.leafArea[r][c], cover = g.coverage[r][c], rsc = g.canopyResistance[r][c],
         z0 = g.roughness[r][c];
  const double rsi = g.interceptionResistance[r][c];
  const bool lowest = l == cell.lowest;
  const bool openWater =
      lakeCodes && pondingGrid && lowest && lakeCodes[r][c] > 0 && pondingGrid[r][c] > 0;
  if (openWater) {
    lai = openWaterLeafAreaIndex;
    cover = openWaterCoverage;
    rsc = openWaterCanopyResistance;
    z0 = openWaterRoughnessLength;
  }
  const double p = CellPressure(r, c, t);
  const double es = evaporation::SaturationVapourPressure(t);
  const double e = vapourPressure ? vapourPressure[r][c] : es * humidity[r][c];
  // Without the multilayer table: the canopy's extinction coefficient, and
  // the aerodynamic resistance (s/m) a unit of leaf area above a layer adds.
  double k = 0.3, laiScale = 10;
  const double entry = layers > 1 ? layer[0].landuse[r][c] : 0;
  if (entry >= 1 && entry < static_cast<double>(multilayerLanduseTable->size())) {
    const auto& record = (*multilayerLanduseTable)[static_cast<std::size_t>(entry)];
    k = record.k_extinct;
    laiScale = record.LAI_scale;
  }
  const double lambda = evaporation::LatentHeat(t);
  const double f = 1 - std::exp(-k * lai);
  double& remaining = day ? cell.remainingDay : cell.remainingNight;
  double absorbed = 0;
  if (l == 1) {
    double available = 0;
    if (netRadiation) {
      available = (day ? cell.netDay : cell.netNight) / lambda;
    } else {
      const double c0 = settings_.c[0];
      const double tk = t + evaporation::kZeroCelsius;
      const double longWave =
          v.longWave * frac * tk * tk * tk * tk *
          (evaporation::kNetEmissivity - evaporation::kNetEmissivityPerRootVapour * std::sqrt(e)) *
          (c0 + (1 - c0) * cell.sunshine);
      available = day ? (cell.netShortwave - longWave) * evaporation::kDaytimeEnergyShare / lambda
                      : -longWave / lambda;
    }
    absorbed = cover * available * f;
    remaining = std::max(0.0, available - absorbed);
  } else {
    absorbed = cover * remaining * f;
    remaining = std::max(0.0, remaining - absorbed);
  }
  const double ratio = evaporation::SaturationSlope(t) / evaporation::Psychrometric(p, t);
  const double deficit = std::max(0.0, es - e);
  double ra = 0;
  if (l == 1) {
    ra = evaporation::AerodynamicResistance(z0, wind[r][c]);
    cell.topResistance = ra;
  } else {
    ra = laiScale * cell.leafAbove + cell.topResistance;
  }
  double rs = 0;
  if (lai > 0 && cover > 0 && rsc > 0)
    rs = day || openWater ? rsc / (1 - std::pow(evaporation::kLeafShelter, lai * cover))
                          : 1 / (evaporation::kNightConductance * lai * cover);
  else if ((lai <= 0 || cover <= 0) && rsc > 0)
    rs = evaporation::kLeaflessResistance;
  const double aerodynamic = frac * timeInterval * 60 * evaporation::kAerodynamicFactor * deficit /
                             (t + evaporation::kZeroCelsius) / ra;
  if (openWater) {
    absorbed += remaining;
    soilEvaporation = 0;
    eip = 0;
  } else {
    soilEvaporation =
        lowest ? (remaining * ratio + aerodynamic) / (ratio + 1 + evaporationResistance[r][c] / ra)
               : 0;
    eip = (aerodynamic + absorbed * ratio) / (ratio + 1 + rsi / ra);
  }
  return (aerodynamic + absorbed * ratio) / (ratio + 1 + rs / ra);
}

// --- response units, statistics, output --------------------------------------------------------

const HRURecord* verdunstungsmodellklasse::MasterOf(int r, int c) const {
  // The numbers of a process's units start after those of the processes
  // before it: the shared look-up knows the offset.
  const HRURecord* u = hruGrid && hruList ? FindHru(*hruList, hruGrid[r][c]) : nullptr;
  return u && u->masterRow >= firstOwnRow && u->masterRow <= lastOwnRow ? u : nullptr;
}

void verdunstungsmodellklasse::CountUnnumberedCells() {
  unnumberedCounted = true;
  if (!masterHruGrid) return;
  double count = 0;
  for (int r = firstOwnRow; r <= lastOwnRow; ++r) {
    const RowExtent& e = (*rowExtent)[static_cast<std::size_t>(r)];
    for (int c = e.first; c <= e.last; ++c)
      if (zoneGrid[r][c] != nodata &&
          (!mpiRegions || static_cast<int>(mpiRegions[r][c]) == processNumber) &&
          masterHruGrid[r][c] == nodata && !MasterOf(r, c))
        count += 1;
  }
  Parallel::AllReduceSum(&count, 1);
  if (count > 0 && processNumber == 0)
    *log << "WARNING: " << name << ": " << static_cast<std::int64_t>(count)
         << " cells of hydrologic response units carry no HRU number that names a master cell; "
            "they are not computed"
         << "[end-entry]";
}

void verdunstungsmodellklasse::CopyFromMastersAndCount() {
  const bool perLayer = settings_.method == 1;
  for (int r = firstOwnRow; r <= lastOwnRow; ++r) {
    const RowExtent& e = (*rowExtent)[static_cast<std::size_t>(r)];
    for (int c = e.first; c <= e.last; ++c) {
      if (zoneGrid[r][c] == nodata ||
          (mpiRegions && static_cast<int>(mpiRegions[r][c]) != processNumber))
        continue;
      if (masterHruGrid && masterHruGrid[r][c] == nodata) {
        const HRURecord* u = MasterOf(r, c);
        if (!u) continue;
        const int mr = u->masterRow, mc = u->masterColumn;
        for (const Layer& g : layer) {
          g.transpiration.grid[r][c] = g.transpiration.grid[mr][mc];
          g.interception.grid[r][c] = g.interception.grid[mr][mc];
        }
        for (const Output* o : {&evaporation, &correctedRadiation, &cloudiness})
          o->grid[r][c] = o->grid[mr][mc];
      }
      const int zone = (*zoneCodeMap)[static_cast<std::size_t>(zoneGrid[r][c])];
      for (int l = 0; l <= layers; ++l) {
        const Layer& g = layer[static_cast<std::size_t>(l)];
        const bool present = l == 0 || !perLayer || g.landuse[r][c] > nodata;
        if (l > 0 && !perLayer) continue;
        g.transpiration.statistic->AddCellValue(r, c, zone,
                                                present ? g.transpiration.grid[r][c] : 0, 1);
        g.interception.statistic->AddCellValue(r, c, zone, present ? g.interception.grid[r][c] : 0,
                                               1);
      }
      evaporation.statistic->AddCellValue(r, c, zone, evaporation.grid[r][c], 1);
      correctedRadiation.statistic->AddCellValue(r, c, zone, correctedRadiation.grid[r][c], 1);
      cloudiness.statistic->AddCellValue(r, c, zone, cloudiness.grid[r][c], 1);
    }
  }
}

void verdunstungsmodellklasse::EndStatistics(const ModelDate& d) {
  ZoneTableBatch tables;
  for (const Layer& g : layer) {
    tables.Add(g.transpiration.statistic.get());
    tables.Add(g.interception.statistic.get());
  }
  for (const Output* o : {&evaporation, &correctedRadiation, &cloudiness})
    tables.Add(o->statistic.get());
  tables.EndStep(d.year, d.month, d.day, d.hour);
  ModuleOutputs& outputs = StartOutputs();
  for (const Layer& g : layer) {
    outputs.Grid(OwnGrid(g.transpiration.entry));
    outputs.Grid(OwnGrid(g.interception.entry));
  }
  outputs.Grid(OwnGrid(evaporation.entry));
  OutputRegistryGrids(outputs);
}

void verdunstungsmodellklasse::FlushStatistics() {
  if (active == 0) return;
  for (const Layer& g : layer)
    for (const Output* o : {&g.transpiration, &g.interception, &g.realTranspiration})
      if (o->statistic) o->statistic->FlushRows();
  for (const Output* o :
       {&correctedRadiation, &cloudiness, &realEvaporation, &evaporation, &snowEvaporation})
    if (o->statistic) o->statistic->FlushRows();
}

void verdunstungsmodellklasse::ReleaseOutput(Output& o) {
  if (o.statistic) o.statistic->Finish();
  o.statistic.reset();
  if (o.entry > 0) {
    FreeCellGrid(o.grid, {o.firstRow, o.lastRow});
    ReleaseGrid(o.entry);
  }
  o.entry = -1;
  o.grid = nullptr;
}

void verdunstungsmodellklasse::Cleanup() {
  if (active != 0) {
    for (Output* o :
         {&correctedRadiation, &cloudiness, &evaporation, &realEvaporation, &snowEvaporation})
      if (o->statistic) o->statistic->Finish();
    for (Layer& g : layer) {
      ReleaseOutput(g.transpiration);
      ReleaseOutput(g.realTranspiration);
      ReleaseOutput(g.interception);
    }
    for (Output* o : {&evaporation, &realEvaporation, &snowEvaporation, &correctedRadiation,
                      &cloudiness, &ssdTemp})
      ReleaseOutput(*o);
    layer.clear();
  }
  modelobject::Cleanup();
}

void verdunstungsmodellklasse::RunPhase(StepPhase phase, const StepContext& step) {
  switch (phase) {
    case StepPhase::kPotentialEvapotranspiration:
      return RunPotentialET(step.date);
    case StepPhase::kSnowEvaporation:
      return RunSnowEvaporation(step.date);
    case StepPhase::kBeginStepAfterSurface:
      return BeginRealETStep(step.date);
    case StepPhase::kSubStepAfterSurface:
      return RealETSubStep(step.date);
    case StepPhase::kEndStepAfterSurface:
      // Linked to the TOPMODEL soil store, the real evapotranspiration is
      // drawn from it after the soil step, in one go.
      return soilStorage ? RunRealET(step.date) : FinishRealETStep(step.date);
    default:
      return;
  }
}
