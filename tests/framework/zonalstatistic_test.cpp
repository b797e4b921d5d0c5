// Zone statistics tables: types and intervals, header lines, row formats,
// the row buffer, the statistics registry and the failures.
#include "framework/zonalstatistic.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <bit>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "framework/held_outputs.h"
#include "framework/interrupt_signals.h"
#include "test_support.h"

namespace {

using kalmo_test::ReadTextFile;

// Zone records 0..n with the given codes and area shares.
std::vector<ZoneRecord> Zones(const std::vector<std::pair<double, double>>& codeShares) {
  // The vector starts with one default record, so that zone z of the table is found at index z and
  // the number of zones is size() - 1.
  std::vector<ZoneRecord> zones(1);
  for (auto [code, share] : codeShares) zones.push_back({0, 0, code, share, 0});
  return zones;
}

// A grid with row pointers from 1 (row and column 0 unused).
struct TestGrid {
  // The row pointers refer to this object's own cells: the grid must outlive the tables that read
  // it, and a copy would still point into the object it was copied from.
  std::vector<std::vector<double>> cells;
  std::vector<double*> rowPointers;
  explicit TestGrid(const std::vector<std::vector<double>>& values) {
    cells.push_back({});
    for (const auto& row : values) {
      // The leading 0.0 shifts each row by one, so that the first given value is found at column
      // 1.
      cells.push_back({0.0});
      cells.back().insert(cells.back().end(), row.begin(), row.end());
    }
    rowPointers.push_back(nullptr);
    // Pointers are taken only once the rows are complete, because inserting into a row can move
    // its storage.
    for (std::size_t r = 1; r < cells.size(); ++r) rowPointers.push_back(cells[r].data());
  }
  Grid grid() { return rowPointers.data(); }
  int rows() const { return static_cast<int>(cells.size()) - 1; }
  // Takes the width from the first row, so the grid needs at least one row, and rows of equal
  // length.
  int columns() const { return static_cast<int>(cells[1].size()) - 1; }
};

using Handler = void (*)(int);
// Passing no new action makes sigaction report the current one without changing it.
Handler InterruptHandler() {
  struct sigaction current {};
  sigaction(SIGINT, nullptr, &current);
  return current.sa_handler;
}

// Holds what the owner of a table provides: the zone records, the registry, the log, the
// directory, the file name and the failure code. A table works on these members themselves and not
// on copies of its own: its constructor completes name and sets failure, and its steps write their
// sums into zones. Tests must therefore not replace zones while a table made from them is still to
// be used.
class ZoneStatistics : public ::testing::Test {
 protected:
  kalmo_test::TempDir dir;
  kalmo_test::CapturedLog captured;
  StatisticsRegistry registry;
  std::vector<ZoneRecord> zones = Zones({{3, 0.4}, {7, 0.6}});
  std::string directory = dir.path() + "/";
  std::string name = "table.txt";
  // Starts at a value that no test expects, so that a check for 0 shows that the constructor did
  // set it.
  int failure = -1;

  // The code is type x 1000 + interval. Element 0 of listed is unused, like record 0 of zones, so
  // the default {0} lists no zone and both counts are passed as size - 1. Since name is completed
  // in place, a test that wants another file sets name again before the next call.
  std::unique_ptr<zonalstatistic> Make(int code, int decimals = 5, std::vector<int> listed = {0},
                                       Grid weights = nullptr, int rows = 0, int columns = 0) {
    return std::make_unique<zonalstatistic>(
        failure, &captured.log(), registry.data(), StatisticsRegistry::kCapacity, weights, rows,
        columns, zones.data(), static_cast<int>(zones.size()) - 1, code, decimals, name, &directory,
        static_cast<int>(listed.size()) - 1, listed);
  }
  std::string Text() { return ReadTextFile(name); }
  bool Logged(const std::string& text) const {
    return captured.console().find(text) != std::string::npos;
  }
  // The signal action belongs to the whole process, so a handler armed by one test would otherwise
  // stay on for the next.
  void TearDown() override { RestoreDefaultInterrupt(); }
};

// An off table must accept the whole sequence of calls without effect, so that its owner need not
// ask whether it is on. Code 1000 is off, whereas 2000, which has interval 0 as well, still writes
// its header.
TEST_F(ZoneStatistics, OffCodesWriteNothing) {
  for (int code : {0, 1000, -5}) {
    name = "table.txt";
    auto t = Make(code);
    EXPECT_EQ(failure, 0);
    EXPECT_FALSE(t->IsOn());
    EXPECT_EQ(name, "table.txt") << "an off table leaves the name alone";
    EXPECT_EQ(t->WriteHeader("s", "m", registry.data(), StatisticsRegistry::kCapacity), -1);
    t->BeginStep();
    t->AddCellValue(1, 1, 1, 5.0, 1.0);
    t->EndStep(2001, 1, 1, 1, 0);
    t->Finish();
    EXPECT_FALSE(kalmo_test::FileExists(dir.file("table.txt")));
    EXPECT_FALSE(registry[0].InUse());
  }
}

TEST_F(ZoneStatistics, HeaderLinesAndRowsOfEveryZone) {
  auto t = Make(2001);
  ASSERT_EQ(failure, 0);
  EXPECT_EQ(name, dir.file("table.txt")) << "the owner's name is completed in place";
  EXPECT_EQ(t->WriteHeader("runoff", "unsatzon_model", registry.data(), 200), 0);
  EXPECT_EQ(Text(),
            "YY\tMM\tDD\tHH\t\"3\"\t\"7\"\ttot_average\n"
            "runoff_submodel:unsatzon_model\n"
            "--\t--\t--\t--\t0.4000000\t0.6000000\t1.0000\n");
  // Zone 3 gets (1 + 2) / 2 = 1.5 and zone 7 gets 4 / 1. The total divides all sums by all
  // weights, 7 / 3 = 2.33333, and is not the mean of the two zone values.
  t->BeginStep();
  t->AddCellValue(1, 1, 1, 1.0, 1.0);
  t->AddCellValue(1, 2, 1, 2.0, 1.0);
  t->AddCellValue(2, 1, 2, 4.0, 1.0);
  t->EndStep(2010, 1, 2, 3, 0);
  t->BeginStep();  // zone 7 without any cell prints 0
  t->AddCellValue(1, 1, 1, -0.5, 2.0);
  // The value -0.5 with weight 2 gives -1 / 2 = -0.5. Zone 7 adds no weight, so the total is -0.5
  // too.
  t->EndStep(2010, 1, 2, 4, 0);
  t->Finish();
  const std::string text = Text();
  // The third header line ends with the total's share, 1.0000; the 7 skips that text and its line
  // feed, leaving the rows alone.
  const std::string rows = text.substr(text.find("1.0000\n") + 7);
  EXPECT_EQ(rows,
            "2010\t 1\t 2\t 3\t1.50000\t4.00000\t2.33333\n"
            "2010\t 1\t 2\t 4\t-0.50000\t0.00000\t-0.50000\n");
  EXPECT_FALSE(t->IsOn()) << "finished";
}

// A value that is not finite never reaches the file: the rows of the steps
// before it are appended, the run stops with 95 naming the table, the zone
// (or the whole area) and the step.
TEST_F(ZoneStatistics, ANonFiniteValueStopsTheRunAfterTheRowsBeforeIt) {
  struct Case {
    int code;
    double value;
    std::string rowsBefore, place;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // With zone columns the bad zone is named, although the total is spoilt by it too; a type that
  // prints the total alone can name only the whole area. The first step gives (1 + 4) / 2 = 2.5 as
  // its total.
  const Case cases[] = {
      {2001, std::nan(""), "2010\t 1\t 2\t 3\t1.00000\t4.00000\t2.50000\n", "nan at zone 7"},
      {2001, -inf, "2010\t 1\t 2\t 3\t1.00000\t4.00000\t2.50000\n", "-inf at zone 7"},
      {1001, inf, "2010\t 1\t 2\t 3\t2.50000\n", "inf at the whole area (tot_average)"},
  };
  for (const Case& k : cases) {
    // From the second case on, name already holds the full path and is left as it is. The new
    // header replaces the old file, so the text after it holds the rows of this case alone.
    auto t = Make(k.code);
    ASSERT_EQ(failure, 0);
    t->WriteHeader("runoff", "unsatzon_model", registry.data(), 200);
    t->BeginStep();
    t->AddCellValue(1, 1, 1, 1.0, 1.0);
    t->AddCellValue(2, 1, 2, 4.0, 1.0);
    t->EndStep(2010, 1, 2, 3, 0);
    t->BeginStep();
    t->AddCellValue(1, 1, 1, 2.0, 1.0);
    t->AddCellValue(2, 1, 2, k.value, 1.0);
    // EndStep throws a plain int, the code the run stops with. The file is read below before
    // Finish is called, which shows that the throw itself was preceded by the append of the
    // buffered row.
    try {
      t->EndStep(2010, 1, 2, 4, 0);
      ADD_FAILURE() << k.code << " " << k.value << ": no stop";
    } catch (int code) {
      EXPECT_EQ(code, 95);
    }
    const std::string text = Text();
    EXPECT_EQ(text.substr(text.find("1.0000\n") + 7), k.rowsBefore) << k.code << " " << k.value;
    // The message gives the date as day.month.year, unlike the rows, which begin with the year.
    EXPECT_TRUE(Logged("statistics table " + name + " would hold " + k.place +
                       " in the step of 2.1.2010 4 h: a computed value that is not finite"))
        << captured.console();
    t->Finish();
    EXPECT_EQ(Text(), text) << "the stopped row stays out at the end";
    t.reset();
  }
}

// Type 3 prints the total alone. Type 5 prints the listed zones and the total, and the listed
// codes keep their own shares in the header: 5 has 0.5 and 9 has 0.25, while the total still
// stands for 1.
TEST_F(ZoneStatistics, TotalOnlyAndListedHeaders) {
  zones = Zones({{2, 0.25}, {5, 0.5}, {9, 0.25}});
  auto total = Make(3001);
  total->WriteHeader("a", "b", registry.data(), 200);
  EXPECT_EQ(Text(), "YY\tMM\tDD\tHH\ttot_average\na_submodel:b\n--\t--\t--\t--\t1.0000\n");
  name = "listed.txt";
  auto listed = Make(5001, 5, {0, 5, 9});
  ASSERT_EQ(failure, 0);
  listed->WriteHeader("a", "b", registry.data(), 200);
  EXPECT_EQ(Text(),
            "YY\tMM\tDD\tHH\t\"5\"\t\"9\"\ttot_average\na_submodel:b\n"
            "--\t--\t--\t--\t0.5000000\t0.2500000\t1.0000\n");
}

// Scripted steps over three zones (codes 2, 5, 9): step s gives zone z
// (s + z) % 3 cells, so that each zone misses some steps.
struct Cell {
  int zone;
  double x, w;
};
// Step 1 gives zone 1 two cells, 1.75 with weight 1 and 2.75 with weight 1.5, zone 2 none, and
// zone 3 one cell, 2.25 with weight 1. The unequal weights make a plain mean differ from a
// weighted one.
std::vector<Cell> StepCells(int s) {
  std::vector<Cell> cells;
  for (int z = 1; z <= 3; ++z)
    for (int k = 0; k < (s + z) % 3; ++k) cells.push_back({z, s * 1.5 + z * 0.25 + k, 1 + 0.5 * k});
  return cells;
}

// The expected table rows by the definition of each type: averaging types
// divide the interval's weighted sums by its weight sums, summing types
// divide by the weight sums of the row's last step.
std::string ExpectedRows(int type, int interval, int steps, const std::vector<int>& columns) {
  std::ostringstream out;
  // Only full intervals give a row: 12 steps with interval 5 give rows at steps 5 and 10, and
  // steps 11 and 12 appear nowhere.
  for (int end = interval; end <= steps; end += interval) {
    double sx[4] = {}, weights[4] = {}, lastWeights[4] = {};
    for (int s = end - interval + 1; s <= end; ++s) {
      // Cleared at each step, so that after the loop just the weights of the interval's last step
      // remain.
      for (int z = 1; z <= 3; ++z) lastWeights[z] = 0;
      for (const Cell& c : StepCells(s)) {
        sx[c.zone] += c.x * c.w;
        weights[c.zone] += c.w;
        lastWeights[c.zone] += c.w;
      }
    }
    // Types 1, 2 and 5 average, types 3, 4 and 6 sum.
    const bool averages = type == 1 || type == 2 || type == 5;
    const double* divisor = averages ? weights : lastWeights;
    char line[256];
    std::snprintf(line, sizeof line, "2020\t 6\t%2d\t 0", end);
    out << line;
    double sum = 0, weightSum = 0;
    // The total takes in all three zones, whichever columns are printed. For type 4 over steps 1
    // and 2, zone 1 has no cell in step 2, so its divisor is 0 and its column prints 0, yet its
    // sum of 5.875 still counts in the total: 22.5 / 3.5 = 6.4286.
    for (int z = 1; z <= 3; ++z) {
      sum += sx[z];
      weightSum += divisor[z];
    }
    for (int z : columns) {
      std::snprintf(line, sizeof line, "\t%.4f", divisor[z] > 0 ? sx[z] / divisor[z] : 0.0);
      out << line;
    }
    std::snprintf(line, sizeof line, "\t%.4f\n", weightSum > 0 ? sum / weightSum : 0.0);
    out << line;
  }
  return out.str();
}

TEST_F(ZoneStatistics, EveryTypeAndInterval) {
  zones = Zones({{2, 0.2}, {5, 0.3}, {9, 0.5}});
  // Indexed by type, with entry 0 unused: types 1 and 3 print the total alone, 2 and 4 each zone,
  // 5 and 6 the listed ones. The numbers are zone indices, so {2, 3} stands for the listed codes 5
  // and 9.
  const std::vector<std::vector<int>> columnsOfType = {{},        {},     {1, 2, 3}, {},
                                                       {1, 2, 3}, {2, 3}, {2, 3}};
  constexpr int kSteps = 12;
  for (int type = 1; type <= 6; ++type) {
    // Interval 5 does not divide the 12 steps, so Finish is also met with an open window, of which
    // it must write nothing.
    for (int interval : {1, 2, 3, 5}) {
      SCOPED_TRACE("type " + std::to_string(type) + " interval " + std::to_string(interval));
      name = "t" + std::to_string(type) + "_" + std::to_string(interval);
      auto t = Make(type * 1000 + interval, 4, {0, 5, 9});
      ASSERT_EQ(failure, 0);
      t->WriteHeader("s", "m", registry.data(), 200);
      const std::string header = Text(), firstPath = name;
      for (int s = 1; s <= kSteps; ++s) {
        t->BeginStep();
        // Summed apart from the table as a reference. Without a weight grid the weight of a cell
        // is w alone, so n and RelCellSum come out equal here, and the row and column passed do
        // not matter.
        ZoneRecord step[4] = {};
        for (const Cell& c : StepCells(s)) {
          t->AddCellValue(0, 0, c.zone, c.x, c.w);
          step[c.zone].n += c.w;
          step[c.zone].sx += c.x * c.w;
          step[c.zone].RelCellSum += c.w;
        }
        t->EndStep(2020, 6, s, 0, 0);
        // The owner's records keep the step's own sums whatever the
        // interval: irrigation hands them to the routing after the step.
        for (int z = 1; z <= 3; ++z) {
          EXPECT_EQ(zones[z].n, step[z].n) << s;
          EXPECT_EQ(zones[z].sx, step[z].sx) << s;
          EXPECT_EQ(zones[z].RelCellSum, step[z].RelCellSum) << s;
        }
      }
      t->Finish();
      EXPECT_EQ(Text(), header + ExpectedRows(type, interval, kSteps, columnsOfType[type]));
    }
  }
}

// A run continued from a state written mid-window: the second table takes the
// first one's open window, and the rows of both are those of the unsplit run.
TEST_F(ZoneStatistics, AnOpenWindowCarriedOverGivesTheUnsplitRows) {
  zones = Zones({{2, 0.2}, {5, 0.3}, {9, 0.5}});
  const std::vector<std::vector<int>> columnsOfType = {{},        {},     {1, 2, 3}, {},
                                                       {1, 2, 3}, {2, 3}, {2, 3}};
  constexpr int kSteps = 12, kInterval = 5;
  for (int type = 1; type <= 6; ++type) {
    // With interval 5, a split after 1 or 4 leaves a part-filled window, after 5 an empty one just
    // behind a written row, and after 7 one of two steps behind the first row.
    for (int split : {1, 4, 5, 7}) {
      SCOPED_TRACE("type " + std::to_string(type) + " split after step " + std::to_string(split));
      const std::string first = "w" + std::to_string(type) + "_" + std::to_string(split);
      name = first;
      auto t = Make(type * 1000 + kInterval, 4, {0, 5, 9});
      t->WriteHeader("s", "m", registry.data(), 200);
      const std::string header = Text(), firstPath = name;
      for (int s = 1; s <= kSteps; ++s) {
        if (s == split + 1) {
          // The window is taken while the table is still on, since Finish switches it off.
          const std::vector<double> window = t->OpenWindow();
          t->Finish();
          name = first + "_continued";
          // The second table gets a file of its own and no WriteHeader, so its text consists of
          // rows alone and can be appended to that of the first.
          t = Make(type * 1000 + kInterval, 4, {0, 5, 9});
          ASSERT_TRUE(t->RestoreWindow(window));
        }
        t->BeginStep();
        for (const Cell& c : StepCells(s)) t->AddCellValue(0, 0, c.zone, c.x, c.w);
        t->EndStep(2020, 6, s, 0, 0);
      }
      t->Finish();
      const std::string continued = Text();
      // Text reads whatever file name stands for, so the first path is put back to read the first
      // table's part.
      name = firstPath;
      EXPECT_EQ(Text() + continued,
                header + ExpectedRows(type, kInterval, kSteps, columnsOfType[type]));
    }
  }
}

TEST_F(ZoneStatistics, AWindowFitsOnlyATableOfItsIntervalAndZones) {
  auto t = Make(2005);
  t->BeginStep();
  t->AddCellValue(0, 0, 1, 2.0, 1.0);
  t->EndStep(2020, 6, 1, 0, 0);
  // After the four leading numbers the sums follow zone by zone, three to a zone: 0, 0, 0 for
  // record 0, then 2, 1, 1 for zone 1 (value 2 with weight 1), then 0, 0, 0 for zone 2.
  const std::vector<double> window = t->OpenWindow();
  // Type, interval, zones, steps, then sx, n and RelCellSum of zones 0..2.
  EXPECT_EQ(window, (std::vector<double>{2, 5, 2, 1, 0, 0, 0, 2, 1, 1, 0, 0, 0}));
  // The table points into zones, which is replaced further down, so it has to go first.
  t.reset();
  EXPECT_TRUE(Make(2001)->OpenWindow().empty()) << "rows of one step hold no window";
  EXPECT_TRUE(Make(1000)->OpenWindow().empty()) << "off";
  EXPECT_TRUE(Make(2005)->RestoreWindow(window));
  EXPECT_FALSE(Make(2006)->RestoreWindow(window)) << "another interval";
  EXPECT_FALSE(Make(4005)->RestoreWindow(window)) << "another type";
  zones = Zones({{3, 0.4}, {7, 0.3}, {8, 0.3}});
  EXPECT_FALSE(Make(2005)->RestoreWindow(window)) << "another zone count";
  std::vector<double> beyond = window;
  // Element 3 is the number of steps held. A window of interval 5 can hold 0 to 4 of them, because
  // the fifth writes the row and empties it.
  beyond[3] = 5;
  zones = Zones({{3, 0.4}, {7, 0.6}});
  EXPECT_FALSE(Make(2005)->RestoreWindow(beyond)) << "a full window is a row already written";
}

TEST_F(ZoneStatistics, TablesThatAreOnAreListedWhileTheyLive) {
  // The list is shared by the whole process, so the test counts from what it already holds.
  const std::size_t before = zonalstatistic::Tables().size();
  auto on = Make(2001);
  auto off = Make(1000);
  ASSERT_EQ(zonalstatistic::Tables().size(), before + 1);
  EXPECT_EQ(zonalstatistic::Tables().back(), on.get());
  // The table keeps the name as given besides the completed path that it puts into the owner's
  // string.
  EXPECT_EQ(on->GivenName(), "table.txt") << "as the owner gave it";
  on.reset();
  EXPECT_EQ(zonalstatistic::Tables().size(), before);
}

// With interval 0 no number of steps completes a row, so the file keeps its three header lines,
// also after Finish.
TEST_F(ZoneStatistics, IntervalZeroWritesHeaderButNoRow) {
  auto t = Make(2000);
  t->WriteHeader("s", "m", registry.data(), 200);
  const std::string header = Text();
  for (int s = 1; s <= 5; ++s) {
    t->BeginStep();
    t->AddCellValue(1, 1, 1, 1.0, 1.0);
    t->EndStep(2001, 1, s, 0, 0);
  }
  t->Finish();
  EXPECT_EQ(Text(), header);
  EXPECT_EQ(std::count(header.begin(), header.end(), '\n'), 3);
}

TEST_F(ZoneStatistics, UnknownTypesAndListedCodesAreRefused) {
  for (int code : {7001, 9024, 12001}) {
    auto t = Make(code);
    // The constructor does not throw: a refusal shows in failure and valid, and the owner has to
    // look at them.
    EXPECT_EQ(failure, 1) << code;
    EXPECT_FALSE(t->valid);
    EXPECT_TRUE(Logged("statistics code " + std::to_string(code) + " of table.txt"));
  }
  EXPECT_TRUE(Logged("is unknown (the types are 1 to 6)"));
  zones = Zones({{2, 0.2}, {5, 0.3}, {9, 0.5}});
  // Listed codes must stand in the order of the zones. The search for each goes on behind the zone
  // found last, so in {9, 5} and {5, 5} the second 5 is not found, and the log calls it a code
  // without a zone although zone 5 exists.
  const std::vector<std::vector<int>> bad = {{0, 4}, {0, 9, 5}, {0, 5, 5}, {0, 9, 2}};
  for (const auto& listed : bad) {
    auto t = Make(5001, 5, listed);
    EXPECT_EQ(failure, 1);
    EXPECT_FALSE(t->valid);
  }
  EXPECT_TRUE(Logged("there is a code in the output list which no zone exists for (4)"));
  EXPECT_TRUE(Logged("there is a code in the output list which no zone exists for (5)"));
  auto fine = Make(6001, 5, {0, 2, 9});
  // The failure of the tables before does not stick: an accepted table sets the code back to 0.
  EXPECT_EQ(failure, 0);
  EXPECT_TRUE(fine->valid);
}

TEST_F(ZoneStatistics, ASecondTableOnTheFileOfAnotherIsRefusedNamingBoth) {
  // Both would buffer rows and append them as their buffers fill: the
  // set-up's check of its outputs stops the run, naming the two by their
  // labels, before either file is written.
  struct Case {
    const char* label;
    const char* secondFile;
    int secondCode;
    int refused;
  };
  const Case cases[] = {
      {"the same file", "table.txt", 4024, 17},
      {"a file of its own", "other.txt", 4024, 0},
      {"the second table off", "table.txt", 1000, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // From here to Release the outputs are only collected, so that Check can compare their files
    // before one is written.
    held_outputs::Hold();
    // The constructor of the case before has replaced name by a full path, so the plain name is
    // set again.
    name = "table.txt";
    auto first = Make(2001);
    first->WriteHeader("thaw_depth_in_m_", "snow_model", registry.data(), 200);
    name = c.secondFile;
    auto second = Make(c.secondCode);
    second->WriteHeader("thaw depth", "unsatzon_model", registry.data(), 200);
    // Neither constructor sees the clash, since each knows just its own file; it shows only when
    // Check compares all of them.
    EXPECT_EQ(failure, 0);
    // ThrownCode gives 0 where nothing is thrown, so one comparison covers refused and accepted
    // cases alike.
    EXPECT_EQ(kalmo_test::ThrownCode([&] { held_outputs::Check(captured.log()); }), c.refused);
    held_outputs::Release(captured.log());
    // After a passed check Release writes the held header; after a refusal there is no file.
    EXPECT_EQ(kalmo_test::FileExists(directory + "table.txt"), c.refused == 0);
    // A file left behind would make the existence check of a later case meaningless.
    std::filesystem::remove(directory + "table.txt");
  }
  EXPECT_TRUE(Logged("output file " + directory +
                     "table.txt is written by two outputs, statistics table \"thaw depth"
                     "_submodel:unsatzon_model\" and statistics table \"thaw_depth_in_m_"
                     "_submodel:snow_model\": give each output a file name of its own"));
}

TEST_F(ZoneStatistics, WeightGridAndZeroWeightSums) {
  zones = Zones({{1, 0.3}, {2, 0.3}, {3, 0.4}});
  // AddCellValue multiplies its weight w by the grid's value at the given row and column. The 2 x
  // 2 grid holds an ordinary weight, nodata, a zero and a weight above 1, one for each cell used
  // below.
  TestGrid weights({{0.5, -9999}, {0.0, 2.0}});
  auto t = Make(2001, 5, {0}, weights.grid(), weights.rows(), weights.columns());
  t->WriteHeader("s", "m", registry.data(), 200);
  t->BeginStep();
  t->AddCellValue(1, 1, 1, 4.0, 1.0);  // weight 0.5
  t->AddCellValue(1, 2, 1, 2.0, 1.0);  // nodata weight: w alone
  t->AddCellValue(2, 1, 2, 5.0, 1.0);  // weight 0: zone weight sum 0
  t->AddCellValue(3, 1, 3, 6.0, 2.0);  // outside the grid: w alone
  t->AddCellValue(2, 2, 3, 1.0, 1.0);  // weight 2
  t->EndStep(2001, 1, 1, 1, 0);
  // Zone 2 holds a value of 5 with weight 0. A division without a check would give nan here, for
  // the zone and for the total; the row must print 0 for both.
  t->BeginStep();  // every weight sum 0
  t->AddCellValue(2, 1, 2, 5.0, 1.0);
  t->EndStep(2001, 1, 1, 2, 0);
  t->Finish();
  const std::string text = Text();
  const std::string rows = text.substr(text.find("1.0000\n") + 7);
  // zone 1: (2 + 2) / 1.5; zone 3: (12 + 2) / 4; total 18 / 5.5
  EXPECT_EQ(rows,
            "2001\t 1\t 1\t 1\t2.66667\t0.00000\t3.50000\t3.27273\n"
            "2001\t 1\t 1\t 2\t0.00000\t0.00000\t0.00000\t0.00000\n");
  EXPECT_EQ(text.find("nan"), std::string::npos);
  EXPECT_EQ(text.find("inf"), std::string::npos);
}

// A table of values held by whole zones, weighted by the water that carries
// them: its total weighs the zones by their shares, not by their weights,
// and a zone without weight in the row stays out of it.
TEST_F(ZoneStatistics, TotalWeighedByShares) {
  zones = Zones({{1, 0.2}, {2, 0.3}, {3, 0.5}});
  auto t = Make(2002, 5);
  // Without this call the total would be 88 / 24 = 3.66667: zone 1 brings 4 x 20, zone 2 brings 2
  // x 4. With it each zone's own mean is weighed by its share, so the amount of water no longer
  // matters to the total.
  t->WeighTotalByShares();
  t->WriteHeader("s", "m", registry.data(), 200);
  // The interval is 2, so both hours go into a single row, dated by the second. Zone 2's weight
  // changes from 1 to 3 between them, but its mean stays 2.
  for (int hour : {1, 2}) {
    t->BeginStep();
    t->AddCellValue(1, 1, 1, 4.0, 10.0);
    t->AddCellValue(1, 2, 2, 2.0, hour == 1 ? 1.0 : 3.0);
    t->AddCellValue(1, 3, 3, 1.0, 0.0);
    t->EndStep(2001, 1, 1, hour, 0);
  }
  t->Finish();
  const std::string text = Text();
  // Zone 1 4, zone 2 2, zone 3 no weight: (0.2 x 4 + 0.3 x 2) / 0.5.
  EXPECT_EQ(text.substr(text.find("1.0000\n") + 7),
            "2001\t 1\t 1\t 2\t4.00000\t2.00000\t0.00000\t2.80000\n");
}

// Runs of cells by zone, summed zone by zone on several threads, give the
// sums of a pass row by row to the last bit: values of very different sizes
// make any other order of addition show.
TEST_F(ZoneStatistics, ZoneRunsAddAsCellsRowByRow) {
  constexpr int kRows = 40, kColumns = 30, kZones = 5;
  std::vector<std::vector<double>> values(kRows, std::vector<double>(kColumns));
  std::vector<std::vector<double>> area(kRows, std::vector<double>(kColumns));
  std::vector<std::vector<int>> zone(kRows, std::vector<int>(kColumns));
  for (int r = 0; r < kRows; ++r)
    for (int c = 0; c < kColumns; ++c) {
      // The exponents run from -8 to 8, so adding a small value to a large sum rounds, and the
      // rounding depends on what was added before.
      values[r][c] = std::pow(10.0, (r * 7 + c * 3) % 17 - 8) * (1 + 0.1 * c);
      // Cells with -9999 have no weight in the grid and count with w alone, so both ways of
      // summing must treat nodata alike.
      area[r][c] = (r + c) % 11 == 0 ? -9999 : 0.25 + 0.01 * ((r * c) % 13);
      // Zones in stripes that change within rows; -1 stays out.
      zone[r][c] = (r * c + c / 4) % 9 == 0 ? -1 : (c / 6 + r / 9) % (kZones + 1);
    }
  TestGrid grid(values), weights(area);
  ZoneRuns runs;
  // The first and last column of a row, both included and counted from 1. The zone lookup below
  // subtracts 1, because its array counts from 0 while the grids count from 1.
  const auto everyColumn = [](int) { return std::pair{1, int{kColumns}}; };
  runs.Build(1, kRows, kZones, everyColumn, [&](int r, int c) { return zone[r - 1][c - 1]; });
  const std::vector<ZoneRecord> start = Zones({{1, 0.2}, {2, 0.2}, {3, 0.2}, {4, 0.2}, {5, 0.2}});
  // Each table on a file of its own, as two live tables must be.
  const auto table = [&](std::vector<ZoneRecord>& records) {
    // The number of live tables makes the name unique, as each table is listed from its
    // construction on.
    std::string file = "table" + std::to_string(zonalstatistic::Tables().size()) + ".txt";
    return std::make_unique<zonalstatistic>(
        failure, &captured.log(), registry.data(), StatisticsRegistry::kCapacity, weights.grid(),
        kRows, kColumns, records.data(), kZones, 2001, 5, file, &directory, 0, std::vector<int>{0});
  };
  // Each table gets records of its own, since the sums compared below are those that the steps
  // leave in them. No step is ended and no header written, so no row is made.
  std::vector<ZoneRecord> cellwise = start;
  auto byCells = table(cellwise);
  byCells->BeginStep();
  for (int r = 1; r <= kRows; ++r)
    for (int c = 1; c <= kColumns; ++c)
      if (zone[r - 1][c - 1] >= 0)
        byCells->AddCellValue(r, c, zone[r - 1][c - 1], grid.grid()[r][c], 0.5);
  // The thread count holds for the whole process, so it is put back after the loop.
  const int saved = omp_get_max_threads();
  for (int threads : {1, 4}) {
    SCOPED_TRACE(threads);
    omp_set_num_threads(threads);
    std::vector<ZoneRecord> zonewise = start;
    auto byZones = table(zonewise);
    byZones->BeginStep();
    byZones->AddZoneRuns(runs, grid.grid(), 0.5);
    for (int z = 0; z <= kZones; ++z) {
      // Comparing the bits is stricter than ==, which takes 0.0 and -0.0 for equal.
      EXPECT_EQ(std::bit_cast<std::uint64_t>(zonewise[z].sx),
                std::bit_cast<std::uint64_t>(cellwise[z].sx))
          << z;
      EXPECT_EQ(std::bit_cast<std::uint64_t>(zonewise[z].RelCellSum),
                std::bit_cast<std::uint64_t>(cellwise[z].RelCellSum))
          << z;
      EXPECT_EQ(zonewise[z].n, cellwise[z].n) << z;
    }
  }
  omp_set_num_threads(saved);
  // The sums do depend on the order: row by row from the last row differs.
  std::vector<ZoneRecord> reversed = start;
  auto backwards = table(reversed);
  backwards->BeginStep();
  for (int r = kRows; r >= 1; --r)
    for (int c = 1; c <= kColumns; ++c)
      if (zone[r - 1][c - 1] >= 0)
        backwards->AddCellValue(r, c, zone[r - 1][c - 1], grid.grid()[r][c], 0.5);
  int differing = 0;
  for (int z = 0; z <= kZones; ++z) differing += reversed[z].sx != cellwise[z].sx;
  // One differing zone is enough to show that the values chosen can reveal a changed order of
  // addition.
  EXPECT_GT(differing, 0);
}

// From 99 on, the decimals select a format of six significant digits: 1234567 prints as
// 1.23457e+06, and the total, 1234567.333 / 2 = 617283.67, as 617284.
TEST_F(ZoneStatistics, GeneralFormatFromNinetyNineDecimals) {
  auto t = Make(2001, 99);
  t->WriteHeader("s", "m", registry.data(), 200);
  t->BeginStep();
  t->AddCellValue(1, 1, 1, 1.0 / 3.0, 1.0);
  t->AddCellValue(1, 1, 2, 1234567.0, 1.0);
  t->EndStep(1999, 12, 31, 23, 0);
  t->Finish();
  EXPECT_NE(Text().find("1999\t12\t31\t23\t0.333333\t1.23457e+06\t617284\n"), std::string::npos)
      << Text();
}

TEST_F(ZoneStatistics, FullBufferIsAppendedAndEmptied) {
  auto t = Make(1001);
  t->WriteHeader("s", "m", registry.data(), 200);
  const std::string header = Text();
  for (int s = 1; s <= zonalstatistic::kTotalOnlyRows; ++s) {
    // Checked just before the last row that fits: until then the rows live in memory only. The
    // EndStep that completes kTotalOnlyRows then appends them all, without a Finish.
    if (s == zonalstatistic::kTotalOnlyRows) {
      EXPECT_EQ(Text(), header) << "nothing written yet";
    }
    t->BeginStep();
    t->AddCellValue(1, 1, 1, s, 1.0);
    t->EndStep(2000, 1, 1, s % 24, 0);
  }
  std::string text = Text();
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3 + zonalstatistic::kTotalOnlyRows);
  EXPECT_TRUE(Logged("write " + name + "(2097120 of 2097152 buffer-bytes)"));
  // One more row goes into the emptied buffer. The count of 4 beyond kTotalOnlyRows, three header
  // lines and this row, shows that the earlier rows are not written a second time.
  t->BeginStep();
  t->AddCellValue(1, 1, 1, 7.0, 1.0);
  t->EndStep(2001, 2, 3, 4, 0);
  t->Finish();
  text = Text();
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 4 + zonalstatistic::kTotalOnlyRows);
  EXPECT_TRUE(text.ends_with("2001\t 2\t 3\t 4\t7.00000\n"));
}

TEST_F(ZoneStatistics, RowBufferGrowsWithTheRowsHeld) {
  // Tables of every zone and of the total only, over a few days: the run's
  // dozens of tables must not each hold a full buffer from the start.
  const std::vector<std::pair<int, std::string>> cases = {
      {2001, "2000\t 1\t 4\t 0\t72.00000\t0.00000\t72.00000\n"},
      {1001, "2000\t 1\t 4\t 0\t72.00000\n"}};
  for (const auto& [code, lastRow] : cases) {
    // Measured before the table is made, so that a buffer reserved in the constructor would count
    // too. A full one takes 2 MiB, far above the 64 KiB allowed.
    const std::size_t before = kalmo_test::HeapBytesInUse();
    auto t = Make(code);
    t->WriteHeader("s", "m", registry.data(), 200);
    for (int s = 1; s <= 72; ++s) {
      t->BeginStep();
      t->AddCellValue(1, 1, 1, s, 1.0);
      // Step 72 falls on day 1 + 72 / 24 = 4 at hour 0, the date of the last row expected.
      t->EndStep(2000, 1, 1 + s / 24, s % 24, 0);
    }
    EXPECT_LT(kalmo_test::HeapBytesInUse() - before, 64u * 1024u) << code;
    t->Finish();
    const std::string text = Text();
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3 + 72) << code;
    EXPECT_TRUE(text.ends_with(lastRow)) << text;
  }
}

TEST_F(ZoneStatistics, RegistryEntriesShareTheCurrentValues) {
  zones = Zones({{2, 0.2}, {5, 0.3}, {9, 0.5}});
  auto every = Make(2001);
  name = "total.txt";
  auto total = Make(1001);
  name = "listed.txt";
  auto listed = Make(6001, 5, {0, 9});
  // WriteHeader returns the index of the registry entry it took, counted from 0, and -1 if it took
  // none.
  EXPECT_EQ(every->WriteHeader("runoff", "unsatzon", registry.data(), 200), 0);
  EXPECT_EQ(total->WriteHeader("temperature", "snow model", registry.data(), 200), 1);
  EXPECT_EQ(listed->WriteHeader("x", "y", registry.data(), 200), 2);
  EXPECT_FALSE(registry[3].InUse());

  const StatisticsEntry& e = registry[0];
  EXPECT_EQ(*e.label, "runoff_submodel:unsatzon");
  EXPECT_EQ(*registry[1].label, "temperature_submodel:snow model");
  EXPECT_EQ(*registry[2].label, "x_submodel:y");
  // Three zones and the total make 4 values. The table of one listed zone has 2, and the one that
  // prints the total alone is entered with 2 as well.
  EXPECT_EQ(e.valueCount, 4);
  EXPECT_EQ(registry[1].valueCount, 2);
  EXPECT_EQ(registry[2].valueCount, 2);
  // The values of an entry count from 1 and end with the total, which carries code 0 and share 1.
  const std::vector<std::uint64_t> codes = {2, 5, 9, 0};
  const std::vector<double> shares = {0.2, 0.3, 0.5, 1.0};
  for (int c = 1; c <= 4; ++c) {
    EXPECT_EQ(e.zoneCodes[c], codes[c - 1]);
    EXPECT_DOUBLE_EQ(e.shares[c], shares[c - 1]);
    EXPECT_EQ(e.currentValues[c], 0.0);
  }
  EXPECT_EQ(registry[2].zoneCodes[1], 9u);
  EXPECT_EQ(registry[2].zoneCodes[2], 0u);
  EXPECT_DOUBLE_EQ(registry[1].shares[1], 1.0);

  // The three tables share one set of zone records, so their steps run one after the other.
  // BeginStep clears the sums of the table before; without that the second would add to them.
  for (zonalstatistic* t : {every.get(), total.get(), listed.get()}) {
    t->BeginStep();
    t->AddCellValue(1, 1, 1, 1.0, 1.0);
    t->AddCellValue(1, 1, 3, 4.0, 1.0);
    t->EndStep(2003, 4, 5, 6, 0);
  }
  // The entry was filled before the steps, yet shows their results: it points at the table's
  // values and does not copy them. The total is (1 + 4) / 2 = 2.5.
  EXPECT_EQ(e.currentValues[1], 1.0);
  EXPECT_EQ(e.currentValues[2], 0.0);
  EXPECT_EQ(e.currentValues[3], 4.0);
  EXPECT_EQ(e.currentValues[4], 2.5);
  EXPECT_EQ(registry[1].currentValues[1], 2.5);
  EXPECT_EQ(registry[2].currentValues[1], 4.0);
  EXPECT_EQ(registry[2].currentValues[2], 2.5);
  for (int c = 1; c <= 4; ++c) EXPECT_EQ(e.columnSums[c], 0.0);
  // The entry keeps the date of the moment it was made; the table's block
  // follows the rows.
  EXPECT_EQ(e.year, 0);
  EXPECT_EQ(every->RegistryBlock().year, 2003);
  EXPECT_EQ(every->RegistryBlock().hour, 6);
}

TEST_F(ZoneStatistics, FullRegistryTakesNoEntry) {
  auto first = Make(2001);
  EXPECT_EQ(first->WriteHeader("s", "m", registry.data(), StatisticsRegistry::kCapacity), 0);
  // The other entries are taken by hand: only the pointer marks use.
  double taken = 0;
  // Entry 0 belongs to the first table, so the loop begins at 1 and leaves no entry free.
  for (int i = 1; i < StatisticsRegistry::kCapacity; ++i) registry[i].currentValues = &taken;
  name = "last";
  auto t = Make(2001);
  EXPECT_EQ(t->WriteHeader("s", "m", registry.data(), StatisticsRegistry::kCapacity), -1);
  // The index kCapacity lies just behind the entries that may be taken, so it must stay untouched
  // when the search finds none.
  EXPECT_FALSE(registry[StatisticsRegistry::kCapacity].InUse());
  EXPECT_TRUE(kalmo_test::FileExists(name)) << "the header is written all the same";
  EXPECT_EQ(t->WriteHeader("s", "m", nullptr, 0), -1);
  // A cleared entry can be taken again: the search gives the first free one, here 7.
  registry[7] = StatisticsEntry{};
  EXPECT_EQ(t->WriteHeader("s", "m", registry.data(), StatisticsRegistry::kCapacity), 7);
}

// The header write leaves the default action in place, so an interrupt then ends the program at
// once. FlushRows arms the handler again once the rows are out.
TEST_F(ZoneStatistics, InterruptDisciplineAroundWrites) {
  auto t = Make(2001);
  ArmInterruptHandler();
  t->WriteHeader("s", "m", registry.data(), 200);
  EXPECT_EQ(InterruptHandler(), SIG_DFL);
  t->BeginStep();
  t->AddCellValue(1, 1, 1, 1.0, 1.0);
  t->EndStep(2001, 1, 1, 1, 0);
  t->FlushRows();
  EXPECT_EQ(InterruptHandler(), &OnInterrupt);
}

TEST_F(ZoneStatistics, DirectoryRuleAndFileErrors) {
  // A name that begins with / or ~ is taken as it stands; others get the directory put before
  // them. The tables are only constructed, so neither path is opened.
  for (const std::string& given : {std::string("/abs/t.txt"), std::string("~/t.txt")}) {
    name = given;
    Make(2001);
    EXPECT_EQ(name, given);
  }
  // The directory missing does not exist. The constructor does not touch the file, so the error
  // comes with the first write, as code 15.
  name = "missing/t.txt";
  auto unopenable = Make(2001);
  try {
    unopenable->WriteHeader("s", "m", registry.data(), 200);
    ADD_FAILURE() << "no error";
  } catch (int code) {
    EXPECT_EQ(code, 15);
  }
  EXPECT_TRUE(Logged("error opening \n" + dir.file("missing/t.txt")));

  // On Linux this device can be opened, but each write to it fails as on a full disk. That
  // separates code 18, a failed write, from 15, a failed open.
  name = "/dev/full";
  auto full = Make(2001);
  try {
    full->WriteHeader("s", "m", registry.data(), 200);
    ADD_FAILURE() << "a failed write reported as success";
  } catch (int code) {
    EXPECT_EQ(code, 18);
  }
  EXPECT_TRUE(Logged("write error /dev/full"));
}

}  // namespace
