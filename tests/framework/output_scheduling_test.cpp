// Output by write code, driven by a scripted clock of hourly steps: the files
// written, their names and their values.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "framework/grid_registry.h"
#include "framework/held_outputs.h"
#include "framework/modelobject.h"
#include "framework/output_names.h"
#include "model_object_builder.h"
#include "registry_lookup.h"
#include "test_support.h"

namespace {

constexpr int kRows = 3, kCols = 4;
const double kZones[kRows][kCols] = {{-9999, 1, 1, 2}, {1, 1, 2, 2}, {3, 3, -9999, 2}};

bool Valid(int r, int c) { return kZones[r - 1][c - 1] != kNodata; }

// The grid at step s: rising with s; cell (1, 2) never has a value, cell
// (2, 2) only at odd steps; cells outside the catchment hold junk.
double Value(int s, int r, int c) {
  if (!Valid(r, c)) return 5;
  if (r == 1 && c == 2) return kNodata;
  if (r == 2 && c == 2 && s % 2 == 0) return kNodata;
  return s + 100 * r + c;
}

struct Step {
  int year, month, day, hour;
};

// Hourly steps from the first to the last date, hours stamped 1 to 24.
std::vector<Step> Clock(Step from, Step to) {
  std::vector<Step> steps;
  const int days[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  for (Step t = from;;) {
    steps.push_back(t);
    if (t.year == to.year && t.month == to.month && t.day == to.day && t.hour == to.hour) break;
    if (++t.hour > 24) {
      t.hour = 1;
      const int length = t.month == 2 && t.year % 4 == 0 ? 29 : days[t.month];
      if (++t.day > length) {
        t.day = 1;
        if (++t.month > 12) {
          t.month = 1;
          ++t.year;
        }
      }
    }
  }
  return steps;
}

struct ScriptedRun {
  kalmo_test::CapturedLog captured;
  kalmo_test::TempDir dir;
  std::string outputDirectory = dir.path() + "/";
  GridRegistry table;
  std::unique_ptr<kalmo_test::ClockedModelObject> o;
  std::vector<RowExtent> extents;
  std::vector<Grid> owned;

  ScriptedRun() {
    extents = {{0, -1}, {2, 4}, {1, 4}, {1, 4}};
    kalmo_test::ModelObjectBuilder builder(captured.log());
    builder.Registry(table.data()).Size(kCols, kRows).CellSize(100).RowExtents(&extents);
    builder.Args().outputDirectory = &outputDirectory;
    o = builder.BuildClocked();
    o->name = "probe";
    Grid zones = NewGrid();
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kCols; ++c) zones[r][c] = kZones[r - 1][c - 1];
    o->RegisterGrid(1, "zones.asc", zones, nullptr, 1, "[zone_grid]", 0, 1, kRows);
  }
  ~ScriptedRun() {
    for (Grid g : owned) o->FreeMatrix(g, 1, kRows, 1, kCols, kRows);
  }
  Grid NewGrid(double fill = 0) {
    Grid g = o->matrix(1, kRows, 1, kCols, kRows);
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kCols; ++c) g[r][c] = fill;
    owned.push_back(g);
    return g;
  }
  int Add(const std::string& file, int code, Grid grid, Stack stack = nullptr, int levels = 1) {
    const int index = o->FirstFreeGridEntry();
    o->RegisterGrid(index, file, grid, stack, levels, file, code, 1, kRows);
    return index;
  }
  void At(const Step& t) { o->SetCurrentDate(ModelDate{t.hour, t.day, t.month, t.year}); }
  std::set<std::string> Files() const {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir.path()))
      if (e.is_regular_file())
        names.insert(std::filesystem::relative(e.path(), dir.path()).string());
    return names;
  }
  // The cells of an ASCII grid file, after its six header lines.
  std::vector<double> Cells(const std::string& name) const {
    std::istringstream in(kalmo_test::ReadTextFile(dir.file(name)));
    std::string line;
    for (int i = 0; i < 6; ++i) std::getline(in, line);
    std::vector<double> cells;
    for (double v; in >> v;) cells.push_back(v);
    return cells;
  }
};

// Expected cells of a file: f(r, c) at valid cells, nodata at the others.
std::vector<double> Expect(const std::function<double(int, int)>& f) {
  std::vector<double> cells;
  for (int r = 1; r <= kRows; ++r)
    for (int c = 1; c <= kCols; ++c) cells.push_back(Valid(r, c) ? f(r, c) : kNodata);
  return cells;
}

// Sum or mean of the values of steps first..last that are not nodata;
// nodata when none is.
double Aggregate(int first, int last, int r, int c, bool mean) {
  double sum = 0;
  int count = 0;
  for (int s = first; s <= last; ++s)
    if (Value(s, r, c) != kNodata) {
      sum += Value(s, r, c);
      ++count;
    }
  return count == 0 ? kNodata : mean ? sum / count : sum;
}

}  // namespace

TEST(OutputScheduling, EveryDigitOverFourDaysOfHourlySteps) {
  ScriptedRun run;
  kalmo_test::ClockedModelObject& o = *run.o;
  // Four days ending in the middle of 2 January: the year and month of the
  // last day are cut off.
  const std::vector<Step> clock = Clock({2017, 12, 30, 1}, {2018, 1, 2, 12});
  ASSERT_EQ(clock.size(), 84u);
  o.SetEndDate(2018, 1, 2, 12);
  std::filesystem::create_directory(run.dir.file("sub"));

  Grid grid = run.NewGrid();
  auto fill = [&](int s) {
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kCols; ++c) grid[r][c] = Value(s, r, c);
  };
  fill(0);
  // Vegetation periods: every cell but (2, 3) lies inside one.
  Grid start = run.NewGrid(1), stop = run.NewGrid(0), duration = run.NewGrid(2);
  start[2][3] = -1;
  for (const char* layer : {"1", "2"}) {
    run.Add(std::string("VegetationStart") + layer, 0, start);
    run.Add(std::string("VegetationStop") + layer, 0, stop);
    run.Add(std::string("VegetationDuration") + layer, 0, duration);
  }
  const std::pair<const char*, int> codes[] = {
      {"u1.asc", 1},     {"u3.asc", 3},
      {"u4.asc", 4},     {"sub/u5", 5},
      {"u6.asc", 6},     {"u7.asc", 7},
      {"u8.asc", 8},     {"u9.asc", 9},
      {"s1.asc", 10},    {"s2.asc", 20},
      {"s3.asc", 30},    {"s4.asc", 40},
      {"m5.asc", 50},    {"m6.asc", 60},
      {"m7.asc", 70},    {"m8.asc", 80},
      {"s9.asc", 90},    {"n.asc", 100},
      {"x.asc", 200},    {"nx.asc", 300},
      {"veg.asc", 1000}, {"vm_Layer_2.asc", 2000},
  };
  std::map<std::string, int> entry;
  for (const auto& [file, code] : codes) entry[file] = run.Add(file, code, grid);

  // Stacks: level 1 feeds the grid of a stack entry with a sum.
  constexpr int kLevels = 2;
  Stack stack = o.Alloc3DMatrix(1, kRows, 1, kCols, kLevels, kRows);
  Grid stale = run.NewGrid(-1);
  const int layers = run.Add("lay.asc", 10, stale, stack, kLevels);
  const int snow = run.Add("snowpack.stk", 5, nullptr, stack, kLevels);
  const int ab = run.Add("ab.stk", 5, nullptr, stack, kLevels);
  const int never = run.Add("never.stk", 6, nullptr, stack, kLevels);

  for (std::size_t i = 0; i < clock.size(); ++i) {
    const int s = static_cast<int>(i) + 1;
    fill(s);
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kCols; ++c)
        for (int k = 0; k <= kLevels; ++k)
          stack[r][c][k] = Value(s, r, c) == kNodata ? kNodata : Value(s, r, c) + 1000 * k;
    run.At(clock[i]);
    // The vegetation period of layer 1 ends and restarts with the year.
    if (s == 48) RegistryEntry(o, entry["veg.asc"]).vegetationWrite = 1;
    if (s == 48) RegistryEntry(o, entry["veg.asc"]).vegetationReset = 1;
    if (s == 72) RegistryEntry(o, entry["vm_Layer_2.asc"]).vegetationWrite = 1;
    for (const auto& [file, index] : entry) o.OutputRegistryGrid(index);
    o.OutputRegistryGrid(layers);
    for (int index : {snow, ab, never}) o.WriteStackIfDue(index);
  }

  const std::set<std::string> expected = {"u1.asc",
                                          "u3.asc",
                                          "u4.asc",
                                          "sub/u5_20171230.024",
                                          "sub/u5_20171231.024",
                                          "sub/u5_20180101.024",
                                          "u6_20171231.024",
                                          "u7_20171231.024",
                                          "u8.asc.filled",
                                          "u8.asc",
                                          "s1.sum",
                                          "s2_1700.sum",
                                          "s3_1712.sum",
                                          "s4_1712.30s",
                                          "s4_1712.31s",
                                          "s4_1801.01s",
                                          "m5.mit",
                                          "m6_1700.mit",
                                          "m7_1712.mit",
                                          "m8_1712.30m",
                                          "m8_1712.31m",
                                          "m8_1801.01m",
                                          "n.min",
                                          "x.max",
                                          "nx.min",
                                          "nx.max",
                                          "veg_0017_vegper.sum",
                                          "vm_Layer_2_0018_vegper.mit",
                                          "lay.sum",
                                          "snow_20171230.024",
                                          "snow_20171231.024",
                                          "snow_20180101.024",
                                          "ab_20171230.024",
                                          "ab_20171231.024",
                                          "ab_20180101.024"};
  EXPECT_EQ(run.Files(), expected);

  // The grid itself as it was at the step of writing, everywhere.
  auto asIs = [](int s) {
    std::vector<double> cells;
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kCols; ++c) cells.push_back(Value(s, r, c));
    return cells;
  };
  EXPECT_EQ(run.Cells("u1.asc"), asIs(84));
  EXPECT_EQ(run.Cells("u3.asc"), asIs(84));
  EXPECT_EQ(run.Cells("u4.asc"), asIs(72));
  EXPECT_EQ(run.Cells("sub/u5_20171231.024"), asIs(48));
  EXPECT_EQ(run.Cells("u8.asc"), asIs(84));

  // Aggregates: valid cells only; nodata values left out of sums and means.
  auto aggregate = [](int first, int last, bool mean) {
    return Expect([=](int r, int c) { return Aggregate(first, last, r, c, mean); });
  };
  EXPECT_EQ(run.Cells("s1.sum"), aggregate(1, 84, false));
  EXPECT_EQ(run.Cells("s2_1700.sum"), aggregate(1, 48, false));
  EXPECT_EQ(run.Cells("s3_1712.sum"), aggregate(1, 48, false));
  EXPECT_EQ(run.Cells("s4_1712.30s"), aggregate(1, 24, false));
  EXPECT_EQ(run.Cells("s4_1712.31s"), aggregate(25, 48, false));
  EXPECT_EQ(run.Cells("s4_1801.01s"), aggregate(49, 72, false));
  EXPECT_EQ(run.Cells("m5.mit"), aggregate(1, 84, true));
  EXPECT_EQ(run.Cells("m6_1700.mit"), aggregate(1, 48, true));
  EXPECT_EQ(run.Cells("m8_1712.31m"), aggregate(25, 48, true));
  EXPECT_EQ(run.Cells("m8_1801.01m"), aggregate(49, 72, true));
  // Extremes compare the values as they come, nodata included.
  EXPECT_EQ(run.Cells("n.min"), Expect([](int r, int c) {
              return Value(2, r, c) == kNodata ? kNodata : Value(1, r, c);
            }));
  EXPECT_EQ(run.Cells("x.max"), Expect([](int r, int c) {
              return Value(84, r, c) == kNodata ? Value(83, r, c) : Value(84, r, c);
            }));
  EXPECT_EQ(run.Cells("nx.max"), run.Cells("x.max"));
  // Vegetation periods: sums inside the period, the mean by its duration.
  auto inPeriod = [](int last, double divisor) {
    return Expect([=](int r, int c) {
      if (r == 2 && c == 3) return 0.0;
      const double sum = Aggregate(1, last, r, c, false);
      return (sum == kNodata ? 0.0 : sum) / divisor;
    });
  };
  EXPECT_EQ(run.Cells("veg_0017_vegper.sum"), inPeriod(48, 1));
  EXPECT_EQ(run.Cells("vm_Layer_2_0018_vegper.mit"), inPeriod(72, 2));
  // A stack entry's grid is refreshed from level 1 of the stack.
  EXPECT_EQ(run.Cells("lay.sum"), Expect([](int r, int c) {
              const double sum = Aggregate(1, 84, r, c, false);
              return sum == kNodata ? kNodata : sum + 1000.0 * (r == 2 && c == 2 ? 42 : 84);
            }));
  EXPECT_EQ(RegistryEntry(o, layers).stepCount, 0);
  EXPECT_EQ(RegistryEntry(o, entry["s9.asc"]).stepCount, 84);
  o.Free3DMatrix(stack, 1, kRows);
}

TEST(OutputScheduling, NamesDatesAndTheEndOfTheRun) {
  ScriptedRun run;
  kalmo_test::ClockedModelObject& o = *run.o;
  o.SetEndDate(2017, 9, 15, 6);
  Grid grid = run.NewGrid(1);
  Stack stack = o.Alloc3DMatrix(1, kRows, 1, kCols, 1, kRows);
  const int every = run.Add("temp.asc", 2, grid);
  const int atEnd = run.Add("end.asc", 3, grid);
  const int layers = run.Add("snowpack.stk", 2, nullptr, stack, 1);

  // Sub-steps at one date: a repeat counter; the next date starts afresh.
  run.At({2017, 9, 14, 12});
  for (int i = 0; i < 3; ++i) o.OutputRegistryGrid(every);
  o.WriteStackIfDue(layers);
  o.WriteStackIfDue(layers);
  run.At({2017, 9, 14, 13});
  o.OutputRegistryGrid(every);
  o.OutputRegistryGrid(atEnd);
  // Ctrl-C choice 1 ends the run after this step, with its output.
  o.SetEndDate(2017, 9, 14, 13);
  o.OutputRegistryGrid(atEnd);
  o.WriteStackIfDue(layers);
  // Indices outside the table change nothing.
  o.OutputRegistryGrid(0);
  o.OutputRegistryGrid(1001);
  o.WriteStackIfDue(0);
  o.WriteStackIfDue(1001);
  EXPECT_EQ(run.Files(), (std::set<std::string>{
                             "temp_20170914.012", "temp_20170914.012_001", "temp_20170914.012_002",
                             "temp_20170914.013", "end.asc", "snow_20170914.012",
                             "snow_20170914.012_001", "snow_20170914.013", "snowpack.stk"}));
  o.Free3DMatrix(stack, 1, kRows);
}

// A grid, or an aggregate of it, that would hold a value that is not finite
// at a valid cell is not written: the run stops with 95 naming the file,
// the cell and the step, and the files of the steps before stay.
TEST(OutputScheduling, ANonFiniteCellStopsTheRunBeforeItsFile) {
  struct Case {
    int code;
    double value;
    std::set<std::string> files;
    std::string text;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {2,
       std::nan(""),
       {"temp_20170914.012"},
       "temp_20170914.013 would hold nan at row 2, column 3"},
      // The run's sum, due at its end, took the infinity of the first step.
      {10, inf, {}, "temp.sum would hold inf at row 2, column 3"},
  };
  for (const Case& k : cases) {
    ScriptedRun run;
    kalmo_test::ClockedModelObject& o = *run.o;
    o.SetEndDate(2017, 9, 14, 13);
    Grid grid = run.NewGrid(1);
    const int entry = run.Add("temp.asc", k.code, grid);
    run.At({2017, 9, 14, 12});
    if (k.code == 10) grid[2][3] = k.value;
    o.OutputRegistryGrid(entry);
    grid[2][3] = k.value;
    grid[1][1] = std::nan("");  // outside the basin: no value of it is computed
    run.At({2017, 9, 14, 13});
    try {
      o.OutputRegistryGrid(entry);
      ADD_FAILURE() << k.code << ": no stop";
    } catch (int code) {
      EXPECT_EQ(code, 95);
    }
    std::set<std::string> files = k.files;
    files.insert("zones.asc");
    std::set<std::string> written = run.Files();
    written.insert("zones.asc");
    EXPECT_EQ(written, files) << k.code;
    EXPECT_NE(run.captured.console().find("grid " + run.outputDirectory + k.text +
                                          " in the step of 14.9.2017 13 h"),
              std::string::npos)
        << run.captured.console();
  }
  // A stack the same, at the first level of the cell that is not finite.
  ScriptedRun run;
  kalmo_test::ClockedModelObject& o = *run.o;
  o.SetEndDate(2017, 9, 14, 13);
  Stack stack = o.Alloc3DMatrix(1, kRows, 1, kCols, 1, kRows);
  for (int r = 1; r <= kRows; ++r)
    for (int c = 1; c <= kCols; ++c) stack[r][c][0] = stack[r][c][1] = 1;
  stack[3][2][1] = -std::numeric_limits<double>::infinity();
  const int layers = run.Add("snowpack.stk", 2, nullptr, stack, 1);
  run.At({2017, 9, 14, 13});
  try {
    o.WriteStackIfDue(layers);
    ADD_FAILURE() << "no stop for the stack";
  } catch (int code) {
    EXPECT_EQ(code, 95);
  }
  EXPECT_EQ(run.Files(), std::set<std::string>{});
  EXPECT_NE(run.captured.console().find("stack " + run.outputDirectory +
                                        "snow_20170914.013 would hold -inf at row 3, column 2"),
            std::string::npos)
      << run.captured.console();
  o.Free3DMatrix(stack, 1, kRows);
}

TEST(OutputScheduling, LastStepsOfDaysAndMonths) {
  ScriptedRun run;
  kalmo_test::ClockedModelObject& o = *run.o;
  o.SetEndDate(2020, 1, 1, 1);
  // The hour stamp marks the start of an hour step: hour 23 ends the day.
  o.SetMinToIntEnd(StepEndShift::FromMinutes(60));
  Grid grid = run.NewGrid(2);
  const int daily = run.Add("d.asc", 5, grid);
  // The month table knows 28 days of February; 2016 has 29.
  const int monthly = run.Add("m.asc", 30, grid);
  for (const Step& t : Clock({2016, 2, 28, 1}, {2016, 3, 1, 24})) {
    run.At(t);
    o.OutputRegistryGrid(daily);
    o.OutputRegistryGrid(monthly);
  }
  EXPECT_EQ(run.Files(), (std::set<std::string>{"d_20160228.023", "d_20160229.023",
                                                "d_20160301.023", "m_1602.sum"}));
  // February's sum holds both of its days.
  EXPECT_EQ(run.Cells("m_1602.sum"), Expect([](int, int) { return 2.0 * (24 + 23); }));
}

namespace {

// Sums and means of the run, year, month and day, and a vegetation-period
// mean written at step 72.
const std::pair<const char*, int> kWindowCodes[] = {
    {"s1.asc", 10}, {"s2.asc", 20}, {"s3.asc", 30}, {"s4.asc", 40},
    {"m6.asc", 60}, {"m7.asc", 70}, {"m8.asc", 80}, {"vm_Layer_2.asc", 2002},
};

// One run of the entries of kWindowCodes over steps of the clock.
// A divided basin: the cells of "MPIRegions" that are this process's own.
void Divide(ScriptedRun& run) {
  Grid regions = run.NewGrid(kNodata);
  for (int r = 1; r <= kRows; ++r)
    for (int c = 1; c <= kCols; ++c)
      if (Valid(r, c)) regions[r][c] = 0;
  run.Add("MPIRegions", 0, regions);
}

}  // namespace

// Once the basin is divided the sums, counts, extremes and vegetation
// periods hold each row's valid columns alone (row 1 holds no column 1),
// and they give the files of a whole-row run.
TEST(OutputScheduling, AggregatesOfADividedBasinHoldOnlyTheValidColumns) {
  ScriptedRun run;
  Divide(run);
  kalmo_test::ClockedModelObject& o = *run.o;
  const std::vector<Step> clock = Clock({2017, 12, 30, 1}, {2018, 1, 2, 12});
  o.SetEndDate(2018, 1, 2, 12);
  Grid grid = run.NewGrid();
  Grid start = run.NewGrid(1), stop = run.NewGrid(0), duration = run.NewGrid(2);
  start[2][3] = -1;
  run.Add("VegetationStart2", 0, start);
  run.Add("VegetationStop2", 0, stop);
  run.Add("VegetationDuration2", 0, duration);
  std::map<std::string, int> entry;
  for (const auto& [file, code] : std::vector<std::pair<std::string, int>>{
           {"s1.asc", 10}, {"m8.asc", 80}, {"nx.asc", 300}, {"vm_Layer_2.asc", 2000}})
    entry[file] = run.Add(file, code, grid);
  for (const auto& [file, index] : entry)
    EXPECT_EQ(RegistryEntry(o, index).aggregateColumns.size(), static_cast<std::size_t>(kRows))
        << file;
  for (int s = 1; s <= 84; ++s) {
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kCols; ++c) grid[r][c] = Value(s, r, c);
    run.At(clock[static_cast<std::size_t>(s) - 1]);
    if (s == 72) RegistryEntry(o, entry["vm_Layer_2.asc"]).vegetationWrite = 1;
    for (const auto& [file, index] : entry) o.OutputRegistryGrid(index);
  }
  auto aggregate = [](int first, int last, bool mean) {
    return Expect([=](int r, int c) { return Aggregate(first, last, r, c, mean); });
  };
  EXPECT_EQ(run.Cells("s1.sum"), aggregate(1, 84, false));
  EXPECT_EQ(run.Cells("m8_1712.31m"), aggregate(25, 48, true));
  EXPECT_EQ(run.Cells("m8_1801.01m"), aggregate(49, 72, true));
  EXPECT_EQ(run.Cells("nx.min"), Expect([](int r, int c) {
              return Value(2, r, c) == kNodata ? kNodata : Value(1, r, c);
            }));
  EXPECT_EQ(run.Cells("nx.max"), Expect([](int r, int c) {
              return Value(84, r, c) == kNodata ? Value(83, r, c) : Value(84, r, c);
            }));
  EXPECT_EQ(run.Cells("vm_Layer_2_0018_vegper.mit"), Expect([](int r, int c) {
              if (r == 2 && c == 3) return 0.0;
              const double sum = Aggregate(1, 72, r, c, false);
              return (sum == kNodata ? 0.0 : sum) / 2;
            }));
}

namespace {

struct WindowRun {
  ScriptedRun run;
  Grid grid = nullptr;
  std::vector<int> entries;
  WindowRun() {
    grid = run.NewGrid();
    Grid start = run.NewGrid(1), stop = run.NewGrid(0), duration = run.NewGrid(2);
    start[2][3] = -1;
    run.Add("VegetationStart2", 0, start);
    run.Add("VegetationStop2", 0, stop);
    run.Add("VegetationDuration2", 0, duration);
    for (const auto& [file, code] : kWindowCodes) entries.push_back(run.Add(file, code, grid));
    run.o->SetEndDate(2018, 1, 2, 12);
  }
  void Steps(const std::vector<Step>& clock, int first, int last) {
    for (int s = first; s <= last; ++s) {
      for (int r = 1; r <= kRows; ++r)
        for (int c = 1; c <= kCols; ++c) grid[r][c] = Value(s, r, c);
      run.At(clock[static_cast<std::size_t>(s) - 1]);
      if (s == 72) RegistryEntry(*run.o, entries.back()).vegetationWrite = 1;
      for (int index : entries) run.o->OutputRegistryGrid(index);
    }
  }
};

}  // namespace

// A run continued from a state written at any step: the daily, monthly and
// yearly sums and means and the vegetation-period sums that the second part
// takes over are those of the unsplit run; the whole run's are each part's.
TEST(OutputScheduling, OpenWindowsCarriedOverGiveTheUnsplitAggregates) {
  const std::vector<Step> clock = Clock({2017, 12, 30, 1}, {2018, 1, 2, 12});
  WindowRun whole;
  whole.Steps(clock, 1, 84);
  for (int split : {30, 48, 61}) {
    SCOPED_TRACE("split after step " + std::to_string(split));
    WindowRun first, second;
    first.Steps(clock, 1, split);
    for (std::size_t k = 0; k < first.entries.size(); ++k) {
      const std::vector<double> window = first.run.o->AggregateWindow(first.entries[k]);
      // The whole run's sum is each part's own.
      EXPECT_EQ(window.empty(), kWindowCodes[k].second == 10);
      if (!window.empty()) {
        EXPECT_TRUE(second.run.o->RestoreAggregateWindow(second.entries[k], window));
      }
    }
    second.Steps(clock, split + 1, 84);
    const std::set<std::string> written = second.run.Files();
    for (const char* name : {"s4_1801.01s", "m8_1801.01m", "s3_1712.sum", "m7_1712.mit",
                             "s2_1700.sum", "m6_1700.mit", "vm_Layer_2_0018_vegper.mit"}) {
      if (!written.count(name)) continue;
      EXPECT_EQ(second.run.Cells(name), whole.run.Cells(name)) << name;
    }
    EXPECT_TRUE(written.count("vm_Layer_2_0018_vegper.mit"));
    EXPECT_TRUE(written.count("s4_1801.01s"));
  }
}

TEST(OutputScheduling, AWindowFitsOnlyAnEntryOfItsCodeAndCells) {
  ScriptedRun run;
  Grid grid = run.NewGrid(1);
  const int day = run.Add("d.asc", 40, grid), month = run.Add("m.asc", 30, grid);
  const int whole = run.Add("w.asc", 10, grid), plain = run.Add("p.asc", 2, grid);
  run.At({2017, 9, 14, 3});
  for (int index : {day, month, whole, plain}) run.o->OutputRegistryGrid(index);
  const std::vector<double> window = run.o->AggregateWindow(day);
  // Tens digit, no vegetation period, one step, no counts, then the ten
  // valid cells' sums.
  EXPECT_EQ(window, (std::vector<double>{4, 0, 1, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}));
  EXPECT_TRUE(run.o->AggregateWindow(whole).empty());
  EXPECT_TRUE(run.o->AggregateWindow(plain).empty());
  EXPECT_FALSE(run.o->RestoreAggregateWindow(month, window)) << "another period";
  EXPECT_FALSE(run.o->RestoreAggregateWindow(plain, window)) << "no sum";
  std::vector<double> shorter(window.begin(), window.end() - 1);
  EXPECT_FALSE(run.o->RestoreAggregateWindow(day, shorter)) << "other cells";
  EXPECT_TRUE(run.o->RestoreAggregateWindow(day, window));
}

// Two entries clash where the files each writes alone over a clock through a
// day's, month's, year's and the run's end meet; the set-up check must say
// so from the names and codes alone.
TEST(OutputScheduling, EntriesThatWouldWriteOneFileAreFoundBeforeTheRun) {
  struct Output {
    std::string file;
    int code;
    bool stack = false;
  };
  const std::vector<std::pair<Output, Output>> cases = {
      {{"a.asc", 10}, {"a.asc", 10}},                // the same sum
      {{"a.asc", 10}, {"a.bin", 10}},                // one base, other extensions
      {{"a.asc", 10}, {"a.asc", 50}},                // sum and mean
      {{"a.asc", 1}, {"b.asc", 1}},                  // other names
      {{"a.asc", 3}, {"a.asc", 1}},                  // the grid at the end and every step
      {{"a.sum", 1}, {"a.asc", 10}},                 // a grid named as another's sum
      {{"a.asc", 2}, {"a.txt", 5}},                  // time-stamped every step and daily
      {{"a.asc", 100}, {"a.asc", 200}},              // minimum and maximum
      {{"a.asc", 100}, {"a.x", 300}},                // both minima
      {{"a.asc", 0}, {"a.asc", 10}},                 // the first writes nothing
      {{"sub/a.asc", 10}, {"a.asc", 10}},            // another directory
      {{"a.asc", 30}, {"a.asc", 40}},                // monthly and daily sums
      {{"a.asc", 60}, {"a.asc", 20}},                // yearly mean and sum
      {{"snowpack.stk", 2, true}, {"snow.asc", 2}},  // a stack's stamp keeps 4 characters
      {{"snow_swes.stack", 2, true}, {"snow_swel.stack", 5, true}},
      {{"snowpack.stk", 1, true}, {"snowpack.stk", 3, true}},
      {{"snowpack.stk", 4, true}, {"snowfall.stk", 5, true}},
      {{"a.asc", 8}, {"a.asc", 1}},  // ".filled" beside the plain name
  };
  const std::vector<Step> clock = Clock({2017, 12, 30, 20}, {2018, 1, 1, 3});
  const auto add = [](ScriptedRun& run, const Output& out, Grid grid, Stack stack) {
    return out.stack ? run.Add(out.file, out.code, nullptr, stack, 1)
                     : run.Add(out.file, out.code, grid);
  };
  const auto written = [&](const Output& out) {
    ScriptedRun run;
    std::filesystem::create_directories(run.dir.path() + "/sub");
    run.o->SetEndDate(2018, 1, 1, 3);
    Stack stack = run.o->Alloc3DMatrix(1, kRows, 1, kCols, 1, kRows);
    const int index = add(run, out, run.NewGrid(1), stack);
    for (const Step& t : clock) {
      run.At(t);
      if (out.stack)
        run.o->WriteStackIfDue(index);
      else
        run.o->OutputRegistryGrid(index);
    }
    run.o->Free3DMatrix(stack, 1, kRows);
    return run.Files();
  };
  for (const auto& [first, second] : cases) {
    SCOPED_TRACE(first.file + " " + std::to_string(first.code) + ", " + second.file + " " +
                 std::to_string(second.code));
    std::vector<std::string> shared;
    const std::set<std::string> a = written(first), b = written(second);
    std::ranges::set_intersection(a, b, std::back_inserter(shared));
    ScriptedRun run;
    std::filesystem::create_directories(run.dir.path() + "/sub");
    Stack stack = run.o->Alloc3DMatrix(1, kRows, 1, kCols, 1, kRows);
    Grid grid = run.NewGrid(1);
    const int one = add(run, first, grid, stack), other = add(run, second, grid, stack);
    const auto clashes = FindOutputNameClashes(run.table.data(), &run.outputDirectory);
    EXPECT_EQ(clashes.empty(), shared.empty());
    // A table's file is looked up among the grids' files as written: one
    // that a grid writes is refused.
    const auto tableOn = [&](const std::string& file) {
      kalmo_test::CapturedLog captured;
      held_outputs::Hold();
      run.o->PlanRegisteredOutputs();
      held_outputs::Plan(run.outputDirectory + file, held_outputs::Writing::kInPlace, {15},
                         "a table");
      const int code = kalmo_test::ThrownCode([&] { held_outputs::Check(captured.log()); });
      held_outputs::Drop();
      return code;
    };
    if (a.contains(first.file)) {
      EXPECT_EQ(tableOn(first.file), 17);
    }
    EXPECT_EQ(tableOn("table.txt"), 0);
    for (const OutputNameClash& clash : clashes) {
      EXPECT_EQ(clash.firstEntry, one);
      EXPECT_EQ(clash.secondEntry, other);
      EXPECT_TRUE(clash.file.starts_with(run.outputDirectory)) << clash.file;
      // Only a stack's stamp, which keeps four characters, is shared by name
      // beginnings alone.
      EXPECT_EQ(clash.stackStamp, clash.file.ends_with("snow_YYYYMMDD.HHH"));
    }
    run.o->Free3DMatrix(stack, 1, kRows);
  }
}
