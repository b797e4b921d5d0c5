#pragma once
// A small basin written as a control file with its grids, and a
// control-file reader that runs the set-up steps on it.

#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "application/defltuzr.h"
#include "framework/grid_registry.h"
#include "framework/statistics_registry.h"
#include "registry_lookup.h"
#include "test_support.h"

namespace kalmo_test {

using GridRows = std::vector<std::vector<double>>;

inline std::string AsciiGrid(const GridRows& rows, double cellsize = 100) {
  std::ostringstream out;
  out.precision(17);
  out << "ncols " << rows[0].size() << "\nnrows " << rows.size()
      << "\nxllcorner 1000\nyllcorner 2000\ncellsize " << cellsize << "\nnodata_value -9999\n";
  for (const auto& row : rows) {
    for (double v : row) out << v << " ";
    out << "\n";
  }
  return out.str();
}

// Zones 1 to 3 with a hole, 47 valid cells in 6 rows of 12 columns.
constexpr double kN = kNodata;
inline const GridRows kBasinZones = {
    {kN, kN, 1, 1, 1, 1, 2, 2, 2, kN, kN, kN}, {kN, 1, 1, 1, 1, 2, 2, 2, 2, 2, kN, kN},
    {1, 1, 1, 3, 3, 3, 2, 2, 2, 2, 2, kN},     {1, 1, 3, 3, kN, 3, 3, 2, 2, 2, kN, kN},
    {kN, 3, 3, 3, 3, 3, 3, 3, 3, kN, kN, kN},  {kN, kN, kN, 3, 3, 3, kN, kN, kN, kN, kN, kN}};
constexpr int kBasinRows = 6, kBasinColumns = 12, kBasinCells = 47;

// Values of a grid by row and column, both from 1.
using CellRule = std::function<double(int row, int col)>;

inline GridRows GridOf(const CellRule& value) {
  GridRows rows(kBasinRows, std::vector<double>(kBasinColumns));
  for (int r = 1; r <= kBasinRows; ++r)
    for (int c = 1; c <= kBasinColumns; ++c) rows[r - 1][c - 1] = value(r, c);
  return rows;
}

inline double BasinElevation(int r, int c) { return 500 + 10 * r + c; }
inline double BasinLanduse(int r, int c) { return (r + c) % 3 == 0 ? 20 : 10; }
inline double BasinSoil(int r, int c) { return (r + c) % 2 ? 17 : 18; }

// Land use 10 and 20, soils 17 and 18.
inline const std::string kLanduseTable =
    "[landuse_table]\n2\n"
    "10 forest { method = VariableDayCount; RootDist = 1; TReduWet = 0.9; HReduDry = 3.45; "
    "JulDays = 1 101 201 366; LAI = 5 5 5 5; RootDepth = 0.5 0.5 0.5 0.5; VCF = 0.5 0.5 0.5 "
    "0.5; Z0 = 0.2 0.2 0.2 0.2; rsc = 70 70 70 70; Albedo = 0.25 0.25 0.25 0.25; AltDep = 0 0 0 "
    "0; }\n"
    "20 grass { method = VariableDayCount; RootDist = 1; TReduWet = 0.9; HReduDry = 3.45; "
    "JulDays = 1 101 201 366; LAI = 2 2 2 2; RootDepth = 0.2 0.2 0.2 0.2; VCF = 0.9 0.9 0.9 "
    "0.9; Z0 = 0.03 0.03 0.03 0.03; rsc = 60 60 60 60; Albedo = 0.2 0.2 0.2 0.2; AltDep = 0 0 0 "
    "0; }\n";
inline const std::string kSoilTable =
    "[soil_table]\n2\n"
    "17 sandyloam 20 40 2e-5 250 1 0.41 0.065 7.5 1.89 4 0.3 500 0.6\n"
    "18 clay 21 41 3e-6 260 1 0.38 0.068 0.8 1.09 4 0.3 400 0.5\n";

struct BasinOptions {
  // Further lines of [standard_grids] after landuse and soil_types.
  std::vector<std::string> standardGrids;
  // Sections appended to the control file.
  std::string extraSections;
  std::string irrigation = "[irrigation]\n0 switch\n";
  std::string multilayer;  // [multilayer_landuse], or nothing
  CellRule landuse = BasinLanduse;
  // The land-use grid's file and the keywords of its standard-grid line.
  std::string landuseFile = "landuse.asc";
  std::string landuseKeywords;
  std::string soilKeywords;  // of the soil-type grid's line
  std::string modelTime = "0\n1\n1\n2001\n23\n31\n12\n2001\n";
  // The grid that the vegetation parameters of the land uses begin with;
  // none when empty.
  std::string albedo = "albedo albedo 0 readcode = 0 defaultValue = 0.2";
};

// The control file "run.ctl" and its grids in dir (input and output lie in
// their own directories there).
inline std::string WriteBasin(const std::string& dir, const BasinOptions& o = {}) {
  const std::string in = dir + "/in/", out = dir + "/out/";
  RunCommand("mkdir -p '" + in + "' '" + out + "'");
  WriteTextFile(in + "zones.asc", AsciiGrid(kBasinZones));
  WriteTextFile(in + "dem.asc", AsciiGrid(GridOf(BasinElevation)));
  WriteTextFile(in + o.landuseFile, AsciiGrid(GridOf(o.landuse)));
  WriteTextFile(in + "soils.asc", AsciiGrid(GridOf(BasinSoil)));

  std::string text =
      "[output_interval]\n24 interval\n0 warning\n0 third\n60 min_to_int_end\n"
      "WriteAsciiGrids = 1\nWriteDoubleGrids = 1\nInitialStateDirectory = " +
      in + "\nDefaultOutputDirectory = " + out +
      "\n\n[output_list]\n0\n[coordinates]\n47.5\n8.5\n15\n0\n"
      "[meteo_data_count]\n1\n[meteo_names]\ntemperature\n"
      "[zone_grid]\nzones.asc\n[elevation_model]\ndem.asc\n";
  std::vector<std::string> lines = o.standardGrids;
  if (!o.albedo.empty()) lines.push_back(o.albedo);
  text += "[standard_grids]\n" + std::to_string(2 + lines.size()) + "\n" + o.landuseFile +
          " landuse 0 " + o.landuseKeywords + "\nsoils.asc soil_types 0 " + o.soilKeywords + "\n";
  for (const std::string& line : lines) text += line + "\n";
  text += "[model_time]\n" + o.modelTime;
  text += o.multilayer + kLanduseTable + kSoilTable + o.irrigation;
  text += "[radiation_correction]\n0\n[variable_grids]\n0\n[region_transition_distance]\n10000\n";
  text += o.extraSections;
  WriteTextFile(dir + "/run.ctl", text);
  return dir + "/run.ctl";
}

// A control-file reader that runs every set-up step of a control file.
struct SetUpReader {
  std::unique_ptr<CapturedLog> ownLog;
  DiagnosticsLog* log;
  GridRegistry registry;
  StatisticsRegistry statistics;
  std::unique_ptr<defaultini> d;
  int calls = 0;

  explicit SetUpReader(const std::string& controlFile, int variant = defaultini::kRichardsVariant,
                       DiagnosticsLog* given = nullptr) {
    if (!given) ownLog = std::make_unique<CapturedLog>();
    log = given ? given : &ownLog->log();
    int errorWord = 0;
    d = std::make_unique<defaultini>(errorWord, log, controlFile, statistics.data(),
                                     StatisticsRegistry::kCapacity, variant, registry.data());
  }
  // The code the set-up throws, 0 when it completes.
  int Run() {
    bool done = false;
    try {
      while (!done) {
        ++calls;
        d->InitStep(done);
      }
    } catch (int code) {
      return code;
    }
    return 0;
  }
  ~SetUpReader() {
    if (d->setupDone) d->Cleanup();
    // What the reader does not free itself, the application's registry does.
    for (int i = 1; i <= GridRegistry::kLastEntry; ++i) {
      GridEntry& e = registry[i];
      d->FreeMatrix(e.grid, e.firstRow, e.lastRow, 1, d->ncols, d->nrows);
      d->FreeMatrix(e.backupGrid, e.firstRow, e.lastRow, 1, d->ncols, d->nrows);
      d->Free3DMatrix(e.stack, e.firstRow, e.lastRow);
      e.grid = e.backupGrid = nullptr;
      e.stack = nullptr;
    }
  }
  SetUpReader(const SetUpReader&) = delete;
  SetUpReader& operator=(const SetUpReader&) = delete;

  // The console text, entry after entry without their rank prefix.
  std::string console() const {
    std::string text = ownLog ? ownLog->console() : std::string();
    const std::string prefix = "(mpi-rank  0) ";
    for (auto p = text.find(prefix); p != std::string::npos; p = text.find(prefix, p))
      text.erase(p, prefix.size());
    return text;
  }
  bool Logged(const std::string& text) const { return console().find(text) != std::string::npos; }
  int Find(const std::string& name) const { return RegistryIndex(*d, name); }
  Grid Get(const std::string& name) {
    const int index = RegistryIndex(*d, name);
    return index > 0 ? registry[index].grid : nullptr;
  }
};

}  // namespace kalmo_test
