#pragma once
// A basin for the interpolation tests: regular coordinate grids (cells at
// their lower-left corners), an elevation model, two zones with a few cells
// outside, station files written from station lists, and one interpolator
// built from a section of the test's choosing.

#include <cmath>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "domain_builder.h"
#include "framework/grid_registry.h"
#include "framework/statistics_registry.h"
#include "meteo/meteoint.h"
#include "meteo_test_files.h"
#include "test_support.h"

namespace meteo_test {

struct Station {
  double x, y, z;
};

inline std::string Number(double v) {
  char text[40];
  std::snprintf(text, sizeof text, "%.17g", v);
  return text;
}

// A grid over all rows of the scene.
class SceneGrid {
 public:
  SceneGrid(int rows, int columns, double fill)
      : data_(static_cast<std::size_t>((rows + 1) * (columns + 1)), fill),
        rows_(static_cast<std::size_t>(rows + 1), nullptr) {
    for (int r = 1; r <= rows; ++r)
      rows_[static_cast<std::size_t>(r)] = &data_[static_cast<std::size_t>(r * (columns + 1))];
  }
  Grid grid() { return rows_.data(); }
  double* operator[](int r) { return rows_[static_cast<std::size_t>(r)]; }

 private:
  std::vector<double> data_;
  std::vector<double*> rows_;
};

// The section "[<name>]" of the interpolator under test.
struct Section {
  std::string name = "temperature";
  int method = 1;
  std::vector<std::string> stationLines;
  std::string methodLine = "regression.txt";
  std::string writeCode = "0";
  std::string statistic = "temperature.stat 0";
  double scaling = 1, nodata = 9999, weight = 2, fraction = 0.5, radius = 1e9;
  double slope = 0, ratio = 1;
  double lowerLimit = -1e6, lowerReplacement = -1e6, upperLimit = 1e6, upperReplacement = 1e6;
  std::string scenarios = "0";

  std::string Text() const {
    std::string t = "[" + name + "]\n" + std::to_string(method) + "  interpolation method\n";
    for (const std::string& line : stationLines) t += line + "\n";
    t += methodLine + "\n";
    t += name + ".asc  result grid\n" + writeCode + "  write code\n";
    t += Number(scaling) + "  scaling factor\n" + statistic + "  statistics\n";
    for (double v : {nodata, weight, fraction, radius, slope, ratio, lowerLimit, lowerReplacement,
                     upperLimit, upperReplacement})
      t += Number(v) + "\n";
    return t + scenarios + "  SzenUse\n[end]\n";
  }
};

class Scene {
 public:
  static constexpr int kSteps = 6;

  Scene(int rows, int columns, double xll, double yll, double cellsize,
        ModelDate start = ModelDate{12, 15, 3, 2023}, int stepCount = kSteps)
      : nrows(rows),
        ncols(columns),
        steps(stepCount),
        start_(start),
        zone(rows, columns, 1),
        dem(rows, columns, 0),
        rel(rows, columns, 1),
        coordX(rows, columns, 0),
        coordY(rows, columns, 0) {
    for (int r = 1; r <= rows; ++r)
      for (int c = 1; c <= columns; ++c) {
        coordX[r][c] = xll + (c - 1) * cellsize;
        coordY[r][c] = yll + (rows - r) * cellsize;
        dem[r][c] = 400 + 35.0 * r + 11.0 * c + 3 * ((r * c) % 7);
        zone[r][c] = c <= columns / 2 ? 1 : 2;
        rel[r][c] = 0.5 + 0.1 * ((r + 2 * c) % 5);
      }
    // A few cells outside the basin.
    zone[1][1] = zone[rows][columns] = zone[rows / 2][columns / 2] = kNodata;
    extents.assign(static_cast<std::size_t>(rows) + 1, RowExtent{1, columns});
    zoneMap = {0, 1, 2};
    zones.assign(3, ZoneRecord{});
    for (int z = 1; z <= 2; ++z) {
      zones[static_cast<std::size_t>(z)].zonenwert = z;
      zones[static_cast<std::size_t>(z)].rel = 0.5;
    }
    int entry = 1;
    for (auto [grid, file, internal] : {std::tuple{&zone, "zones.asc", "[zone_grid]"},
                                        {&dem, "dem.asc", "[elevation_model]"},
                                        {&rel, "rel.asc", "RelCellArea"},
                                        {&coordX, "x.asc", "CoordX"},
                                        {&coordY, "y.asc", "CoordY"}})
      Register(entry++, *grid, file, internal);
    outputDirectory = dir.path() + "/";
    args.base.log = &captured.log();
    args.base.controlFilePath = dir.file("run.ctl");
    args.base.outputDirectory = &outputDirectory;
    args.statisticsRegistry = statistics.data();
    args.statisticsCapacity = StatisticsRegistry::kCapacity;
    args.inputName = "temperature";
    args.registry = registry.data();
    args.base.domain = kalmo_test::WholeGrid(columns, rows)
                           .Corner(xll, yll)
                           .CellSize(cellsize)
                           .RowExtents(&extents)
                           .Zones(&zoneMap, zones.data(), 2);
    args.start = start;
    args.end = Date(steps - 1);
  }
  ~Scene() {
    if (input) input->Cleanup();
  }

  void Register(int entry, SceneGrid& grid, const std::string& file, const std::string& internal) {
    GridEntry& e = registry[entry];
    e.hasFileName = e.hasInternalName = true;
    e.fileName = file;
    e.internalName = internal;
    e.grid = grid.grid();
    e.firstRow = 1;
    e.lastRow = nrows;
  }
  // A further registry grid, filled per cell, in the first free entry.
  template <typename Fill>
  SceneGrid& AddGrid(const std::string& internal, Fill fill) {
    extra.push_back(std::make_unique<SceneGrid>(nrows, ncols, 0));
    SceneGrid& g = *extra.back();
    for (int r = 1; r <= nrows; ++r)
      for (int c = 1; c <= ncols; ++c) g[r][c] = fill(r, c);
    Register(FirstFree(), g, internal + ".asc", internal);
    return g;
  }
  int FirstFree() {
    int i = 1;
    while (!registry[i].IsFree()) ++i;
    return i;
  }

  ModelDate Date(int step) const { return HoursAfter(start_, step); }

  // Station file from the start date on: record k holds values[k] (fewer
  // records than steps repeat the last one).
  std::string WriteStations(const std::string& name, const std::vector<Station>& stations,
                            const std::vector<std::vector<double>>& values) {
    std::vector<std::vector<std::string>> words;
    for (const auto& record : values) {
      words.emplace_back();
      for (double v : record) words.back().push_back(Number(v));
    }
    return WriteStationWords(name, stations, words);
  }
  // The same with the words of each record as written (a record of fewer
  // words is a short row).
  std::string WriteStationWords(const std::string& name, const std::vector<Station>& stations,
                                const std::vector<std::vector<std::string>>& words) {
    std::ostringstream text;
    text << "stations of the test\n";
    for (int line = 0; line < 3; ++line) {
      text << "YY\tMM\tDD\tHH";
      for (const Station& s : stations)
        text << '\t' << Number(line == 0 ? s.z : line == 1 ? s.x : s.y);
      text << '\n';
    }
    text << "YY MM DD HH";
    for (std::size_t i = 1; i <= stations.size(); ++i) {
      if (stationNames.empty())
        text << " s" << i;
      else
        text << ' ' << stationNames[i - 1];
    }
    text << '\n';
    for (int k = 0; k < steps; ++k) {
      text << DateText(Date(k));
      const auto& row = words[std::min<std::size_t>(static_cast<std::size_t>(k), words.size() - 1)];
      for (const std::string& word : row) text << ' ' << word;
      text << '\n';
    }
    kalmo_test::WriteTextFile(dir.file(name), text.str());
    return dir.file(name);
  }

  // Builds the interpolator; returns its error code, 0 on success.
  int Build(const Section& section) {
    kalmo_test::WriteTextFile(dir.file("run.ctl"), section.Text());
    args.resultEntry = FirstFree();
    int errorWord = -1;
    try {
      input = std::make_unique<meteointerpol>(errorWord, args);
    } catch (int code) {
      return code;
    }
    return errorWord;
  }
  // Interpolates step k and advances the records.
  void Step(int k) {
    input->InterpolateTimeStep(Date(k));
    input->ReadNextRecord();
  }
  double Cell(int r, int c) const { return input->ResultGrid()[r][c]; }
  bool Computed(int r, int c) { return zone[r][c] != kNodata; }
  std::string console() const { return captured.console(); }
  bool Logged(const std::string& text) const { return console().find(text) != std::string::npos; }

  int nrows, ncols;
  // Records of the station files and steps of the run.
  int steps;
  ModelDate start_;
  kalmo_test::TempDir dir;
  kalmo_test::CapturedLog captured;
  SceneGrid zone, dem, rel, coordX, coordY;
  std::vector<std::unique_ptr<SceneGrid>> extra;
  GridRegistry registry;
  StatisticsRegistry statistics;
  std::vector<RowExtent> extents;
  std::vector<int> zoneMap;
  std::vector<ZoneRecord> zones;
  std::string outputDirectory;
  // The names of line 5 of the station files written; empty: s1, s2, ...
  std::vector<std::string> stationNames;
  MeteoInterpolatorArgs args;
  std::unique_ptr<meteointerpol> input;
};

// Runs a reference command of interpolation_reference.py on a JSON text;
// every number of its output in order.
inline std::vector<double> Reference(const std::string& command, const std::string& json) {
  kalmo_test::TempDir dir;
  kalmo_test::WriteTextFile(dir.file("in.json"), json);
  int status = -1;
  std::istringstream out(kalmo_test::RunPython("interpolation_reference.py",
                                               command + " " + dir.file("in.json"), &status));
  EXPECT_EQ(status, 0);
  std::vector<double> values;
  for (std::string word; out >> word;) values.push_back(std::stod(word));
  return values;
}

// Twenty stations on a mesh of five columns 2000 m apart and four rows
// 1800 m apart, as the mesh methods need.
inline std::vector<Station> MeshStations(double x0 = 500400, double y0 = 5200600) {
  std::vector<Station> s;
  for (int r = 3; r >= 0; --r)
    for (int j = 0; j < 5; ++j)
      s.push_back({x0 + 2000.0 * j, y0 + 1800.0 * r, 500.0 + 40 * j + 90 * r});
  return s;
}

inline std::string JsonStations(const std::vector<Station>& stations,
                                const std::vector<double>& values) {
  std::string t = "[";
  for (std::size_t i = 0; i < stations.size(); ++i)
    t += (i ? ",[" : "[") + Number(stations[i].x) + "," + Number(stations[i].y) + "," +
         Number(stations[i].z) + "," + Number(values[i]) + "]";
  return t + "]";
}

}  // namespace meteo_test
