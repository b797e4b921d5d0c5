// Regional superposition: the section and its entities, every refusal with
// its text, the superposed grid against numpy with one, two and three
// regions, its output and statistic, and its release.
#include "meteo/regional_superposition.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "framework/grid_registry.h"
#include "framework/statistics_registry.h"
#include "registry_lookup.h"
#include "submodel_setting.h"
#include "test_support.h"

namespace {

// Eight rows of twelve columns. The digits are zone codes, with zone 2 a block of two by four
// cells inside zone 1, and the dots are cells outside the basin. The tests rely on both digits:
// OutputAndStatistic divides by the cell count of each zone. RegionsOf cuts this shape at column 6
// and row 3, so a change of size here has to be followed there.
const std::vector<std::string> kBasin = {
    "..11111111..", ".1111111111.", "111111111111", "111122221111",
    "111122221111", "111111111111", ".1111111111.", "...111111...",
};

// Seventeen significant digits are enough for a double to survive the way to text and back
// unchanged. The reference therefore computes with the same inputs as the model, which the
// relative tolerance of 1e-12 depends on.
std::string Number(double v) {
  std::ostringstream t;
  t.precision(17);
  t << v;
  return t.str();
}

// Regions of the test: one (no region grid), two (west and east) or three
// (north, south-west and south-east), with codes that are not 1, 2, 3.
kalmo_test::CellValue RegionsOf(int count) {
  // Columns 1 to 6 get code 4, columns 7 to 12 code 8.
  if (count == 2) return [](int, int c) { return c <= 6 ? 4.0 : 8.0; };
  // Rows 1 to 3 get code 7; below them code 3 reaches to column 6 and code 9 takes the rest. The
  // northern region has the middle code, so the order of the codes is not the order in which the
  // cells are met.
  return [](int r, int c) { return r <= 3 ? 7.0 : c <= 6 ? 3.0 : 9.0; };
}

// The three fields vary with row and column and stay above zero in the basin, so a swapped cell or
// input changes the mix and the relative tolerance never shrinks to zero. Cell (3,2) has
// temperature 10 - 1.5 + 0.4 = 8.9, precipitation 1 + 0.3 * 1 = 1.3 and wind 2 + 0.3 - 0.1 = 2.2.
double Temperature(int r, int c) { return 10 - 0.5 * r + 0.2 * c; }
double Precipitation(int r, int c) { return 1 + 0.3 * ((r * c) % 5); }
double Wind(int r, int c) { return 2 + 0.1 * r - 0.05 * c; }

// Holds all that a model needs, together with the model itself. The order of the members matters:
// d refers into setting and so comes after it, and model comes last so that it is destroyed first,
// while the grids, the region code map and the statistics handed to it still exist.
struct Superposition {
  kalmo_test::SubModelSetting setting{kBasin};
  defaultini& d = *setting.reader.d;
  kalmo_test::TempDir dir;
  StatisticsRegistry statistics;
  std::unique_ptr<RegionalSuperposition> model;

  // Prepares the domain up to the point where Build can be called: the region weights must be made
  // first, because Build takes the region count and the code map from the domain.
  explicit Superposition(int regions = 3, double distance = 250) {
    d.UseCompiledCopy(dir.file("run.ctl.$$$"));
    // The distance has to be in the compiled control file before MakeRegionWeightGrids is called
    // below.
    kalmo_test::WriteTextFile(d.CompiledName(),
                              "[region_transition_distance]\n" + Number(distance) + "\n");
    // With one region no region grid is given at all; the domain must then still count one region,
    // which the check below confirms.
    if (regions > 1) setting.reader.Give("regression_regions", "regions.asc", RegionsOf(regions));
    // EXPECT, not ASSERT: the fatal form returns from the function and cannot be used in a
    // constructor.
    EXPECT_EQ(kalmo_test::ThrownCode([&] { d.MakeRegionWeightGrids(); }), 0) << setting.Console();
    EXPECT_EQ(d.Domain().RegionCount(), regions);
    setting.reader.Give("temperature", "t.asc", Temperature);
    setting.reader.Give("precipitation", "p.asc", Precipitation);
    setting.reader.Give("wind_speed", "u.asc", Wind);
  }
  // The model is null after a refused Build, or when a test has cleaned up and reset it itself;
  // then there is nothing to release here.
  ~Superposition() {
    if (model) model->Cleanup();
  }

  // The code thrown, 0 when the model was built.
  int Build(const std::string& section) {
    setting.WriteControlFile(section);
    RegionalSuperpositionArgs a;
    a.base = setting.args;
    a.statisticsRegistry = statistics.data();
    a.statisticsCapacity = StatisticsRegistry::kCapacity;
    a.regionCount = d.Domain().RegionCount();
    a.regionCodeMap = &d.Domain().RegionCodeMap();
    // When the constructor throws, the assignment does not take place and model stays null. A
    // refused model thus never gets a Cleanup call, so whatever it had registered must be gone by
    // the time the exception leaves it.
    return kalmo_test::ThrownCode([&] { model = std::make_unique<RegionalSuperposition>(a); });
  }
  Grid Get(const std::string& name) { return setting.reader.Get(name); }
  std::string Console() const { return setting.Console(); }
  // Looks for the text anywhere in the console output, so a test may give just the telling part of
  // a message.
  bool Logged(const std::string& text) const { return Console().find(text) != std::string::npos; }
};

std::string Head(int entities, int on = 1) {
  return "[RegionalSuperposition]\n" + std::to_string(on) +
         "  flow control parameter\n60  time interval\nNumberOfEntities = " +
         std::to_string(entities) + ";  entities\n";
}

// The codes of RegionsOf in ascending order, the only order the section accepts. Without a region
// grid the single region has code 1.
std::string Codes(int regions) { return regions == 1 ? "1" : regions == 2 ? "4 8" : "3 7 9"; }

// Three inputs whose weights of each region sum to 1.
std::string Mix(int regions, const std::string& name = "mix") {
  // The first index is the number of regions less one, the second the input; each string lists
  // that input's weights in the order of Codes. For three regions the code 3 gets 0.5 + 0.3 + 0.2,
  // code 7 gets 0.2 + 0.5 + 0.3 and code 9 gets 0.1 + 0.6 + 0.3. One list has commas and the
  // others blanks, so both separators are read in the same entity.
  const char* w[3][3] = {{"0.6", "0.3", "0.1"},
                         {"0.5 0.2", "0.3 0.5", "0.2 0.3"},
                         {"0.5 0.2 0.1", "0.3, 0.5, 0.6", "0.2 0.3 0.3"}};
  const auto& row = w[regions - 1];
  const std::string codes = Codes(regions);
  // The output files take their names from the entity, so two mixes in one section do not write
  // over each other.
  return name + " {\n  entityinputgrid = temperature; regions = " + codes +
         "; weights = " + row[0] + ";\n  entityinputgrid = precipitation; regions = " + codes +
         "; weights = " + row[1] + ";\n  entityinputgrid = wind_speed;\tregions = " + codes +
         "; weights = " + row[2] + ";\n  outputgrid = " + name +
         ".asc; writecode = 1;\n  outputtable = " + name + ".stat; statcode = 2001;\n}\n";
}

// marks: per input its cells without a value (1), or none.
std::vector<double> ReferenceValues(Superposition& s, const cSuperposition& e,
                                    const std::vector<Grid>& marks = {}) {
  // Writes the cells as a JSON list of rows. Grids count rows and columns from 1, so row 0 and
  // column 0 stay out and the reference sees a plain nrows by ncols array.
  auto rows = [&](const std::function<double(int, int)>& f) {
    std::string t = "[";
    for (int r = 1; r <= s.d.nrows; ++r) {
      t += r > 1 ? ",[" : "[";
      for (int c = 1; c <= s.d.ncols; ++c) {
        if (c > 1) t += ',';
        t += Number(f(r, c));
      }
      t += "]";
    }
    return t + "]";
  };
  auto grid = [&](ConstGrid g) { return rows([g](int r, int c) { return g[r][c]; }); };
  // The reference is told which cells are valid and answers with one number for each of them, row
  // by row. Callers must walk the grid in the same order and advance their index at valid cells
  // only.
  std::string json =
      "{\"valid\":" + rows([&](int r, int c) { return s.setting.reader.Valid(r, c); });
  json += ",\"inputs\":[";
  for (std::size_t q = 0; q < e.Inputs().size(); ++q) {
    if (q) json += ',';
    json += grid(e.Inputs()[q].grid);
  }
  json += "],\"weights\":[";
  for (std::size_t q = 0; q < e.Inputs().size(); ++q) {
    json += q ? ",[" : "[";
    for (std::size_t k = 0; k < e.Inputs()[q].weights.size(); ++k) {
      if (k) json += ',';
      json += Number(e.Inputs()[q].weights[k]);
    }
    json += "]";
  }
  json += "],\"codes\":[";
  // The codes of the first input serve for all: an input whose list differs from the region codes
  // of the domain is refused when the model is built.
  for (std::size_t k = 0; k < e.Inputs()[0].regionCodes.size(); ++k) {
    if (k) json += ',';
    json += std::to_string(e.Inputs()[0].regionCodes[k]);
  }
  // Set by set, the grid with the region code of a cell and the grid with the weight of that
  // region. They are read from the registry at the time of the call, so changes a test has made to
  // them reach the reference as well.
  const char* regions[] = {"regression_regions", "regression_regions2", "regression_regions3"};
  const char* weights[] = {"regression_weights1", "regression_weights2", "regression_weights3"};
  json += "],\"regions\":[";
  for (int set = 0; set < e.SetCount(); ++set) {
    if (set) json += ',';
    json += grid(s.Get(regions[set]));
  }
  json += "],\"setweights\":[";
  for (int set = 0; set < e.SetCount(); ++set) {
    if (set) json += ',';
    json += grid(s.Get(weights[set]));
  }
  json += "]";
  // Without marks the key is left out altogether, which asks for the plain mix.
  if (!marks.empty()) {
    json += ",\"marks\":[";
    for (std::size_t q = 0; q < marks.size(); ++q) {
      if (q) json += ',';
      json += grid(marks[q]);
    }
    json += "]";
  }
  json += "}";
  kalmo_test::TempDir dir;
  kalmo_test::WriteTextFile(dir.file("in.json"), json);
  // Starts as a failure, so that a run which never sets the status does not pass for a good one.
  int status = -1;
  std::istringstream out(kalmo_test::RunPython("superposition_reference.py",
                                               "superpose " + dir.file("in.json"), &status));
  EXPECT_EQ(status, 0);
  std::vector<double> values;
  for (std::string word; out >> word;) values.push_back(std::stod(word));
  return values;
}

}  // namespace

// One, two and three regions: the output is numpy's sum over the region
// sets and inputs, cell by cell; cells whose second or third region code is
// 0 take their own region only; the same with 1 and 4 threads.
TEST(RegionalSuperposition, SuperposedAsNumpy) {
  for (int regions : {1, 2, 3}) {
    SCOPED_TRACE(regions);
    Superposition s(regions);
    ASSERT_EQ(s.Build(Head(1) + Mix(regions)), 0) << s.Console();
    ASSERT_EQ(s.model->EntityCount(), 1u);
    // A set whose code is 0 or less adds nothing, whatever its weight.
    int zeroCode = 0;
    // The first set is left alone; with one region the loop does not run. Cells of code 0 get a
    // weight that would show in the sum if it were used, and in even columns the code turns
    // negative too. For set 2, cell (1,3) has 1 + 3 + 2 = 6 and, being in an odd column, keeps its
    // code 0, while cell (2,2), also with 6, gets -4, each provided its code was 0 before.
    for (int set = 2; set <= regions; ++set) {
      const Grid codes = s.Get(set == 2 ? "regression_regions2" : "regression_regions3");
      const Grid weights = s.Get(set == 2 ? "regression_weights2" : "regression_weights3");
      for (int r = 1; r <= s.d.nrows; ++r)
        for (int c = 1; c <= s.d.ncols; ++c)
          if (s.setting.reader.Valid(r, c) && codes[r][c] == 0 && (r + c + set) % 3 == 0) {
            weights[r][c] = 0.7;
            if (c % 2 == 0) codes[r][c] = -4;
            ++zeroCode;
          }
    }
    // Makes sure that such cells were found; without them the case would pass untested.
    if (regions > 1) {
      EXPECT_GT(zeroCode, 0);
    }
    const cSuperposition& e = s.model->Entity(0);
    EXPECT_EQ(e.SetCount(), regions);
    EXPECT_EQ(e.Inputs().size(), 3u);
    // Index 0 holds the run with one thread, index 1 the run with four. They are compared for
    // exact equality, so the result of a cell must not depend on how the rows are shared out.
    std::vector<double> runs[2];
    for (int threads : {1, 4}) {
      // The thread count is global to the process; it is put back after the step so that later
      // tests run as before.
      const int before = omp_get_max_threads();
      omp_set_num_threads(threads);
      // The arguments are hour, day, month and year, as the row of the statistic in
      // OutputAndStatistic shows.
      s.model->RunStep(12, 3, 4, 2021);
      omp_set_num_threads(before);
      const Grid out = s.Get("mix");
      for (int r = 1; r <= s.d.nrows; ++r)
        for (int c = 1; c <= s.d.ncols; ++c) runs[threads == 4].push_back(out[r][c]);
    }
    EXPECT_EQ(runs[0], runs[1]);
    const std::vector<double> expected = ReferenceValues(s, e);
    const Grid out = s.Get("mix");
    std::size_t i = 0;
    int withoutSecond = 0, withSecond = 0, withThird = 0;
    for (int r = 1; r <= s.d.nrows; ++r)
      for (int c = 1; c <= s.d.ncols; ++c) {
        // Cells outside the basin must hold kNodata. The reference has no number for them, so the
        // index stays where it is.
        if (!s.setting.reader.Valid(r, c)) {
          EXPECT_EQ(out[r][c], kNodata);
          continue;
        }
        // Fatal, because a reply that is too short would otherwise be read beyond its end. The
        // check after the loop catches one that is too long.
        ASSERT_LT(i, expected.size());
        EXPECT_NEAR(out[r][c], expected[i], 1e-12 * std::fabs(expected[i])) << r << "," << c;
        ++i;
        // Counts the cells with and without a second region. Both kinds must occur, or one of the
        // two paths would go unchecked; codes turned negative above count as without.
        if (regions > 1) (s.Get("regression_regions2")[r][c] > 0 ? withSecond : withoutSecond)++;
        if (regions > 2 && s.Get("regression_regions3")[r][c] > 0) ++withThird;
      }
    EXPECT_EQ(i, expected.size());
    if (regions > 1) {
      EXPECT_GT(withSecond, 0);
      EXPECT_GT(withoutSecond, 0);
    }
    if (regions > 2) {
      EXPECT_GT(withThird, 0);
    }
    // This check needs no Python and so guards against an error shared by model and reference: for
    // cell (3,2) it is 0.6 * 8.9 + 0.3 * 1.3 + 0.1 * 2.2 = 5.95.
    if (regions == 1) {
      // One region of weight 1: the weighted inputs themselves.
      EXPECT_DOUBLE_EQ(out[3][2],
                       0.6 * Temperature(3, 2) + 0.3 * Precipitation(3, 2) + 0.1 * Wind(3, 2));
    }
  }
}

// An input without a value of its own in a cell (an interpolated input
// without a station there) leaves the cell's mix, the others taking its
// weight; with every input left out the mix stays as given. numpy agrees
// cell by cell; unmarked cells keep the plain mix.
TEST(RegionalSuperposition, InputsWithoutAValueLeaveTheMixOfTheirCells) {
  Superposition s(2);
  ASSERT_EQ(s.Build(Head(1) + Mix(2)), 0) << s.Console();
  const cSuperposition& e = s.model->Entity(0);
  const int rows = s.d.nrows, columns = s.d.ncols;
  // Temperature lacks a value in every third cell, precipitation in others,
  // wind in row 4: some cells lack one input, some two, some all three.
  const std::function<bool(int, int)> lacks[] = {
      [](int r, int c) { return (r + c) % 3 == 0; },
      [](int r, int c) { return (r * c) % 4 == 0; },
      [](int r, int) { return r == 4; },
  };
  // Storage for hand-made grids: the values, the row pointers into them, and the grids, which are
  // no more than pointers to the row pointers. Both outer vectors have their final size from the
  // start and must outlive the use of marks.
  std::vector<std::vector<double>> cells(3);
  std::vector<std::vector<double*>> rowPointers(3);
  std::vector<Grid> marks;
  for (std::size_t q = 0; q < 3; ++q) {
    // One spare row and column, since cells count from 1. Eight by twelve cells take 9 * 13 = 117
    // values, and row 3 starts at 3 * 13 = 39.
    cells[q].assign(static_cast<std::size_t>((rows + 1) * (columns + 1)), 0.0);
    for (int r = 0; r <= rows; ++r) {
      double* row = cells[q].data() + static_cast<std::ptrdiff_t>(r) * (columns + 1);
      rowPointers[q].push_back(row);
      for (int c = 1; c <= columns && r > 0; ++c) row[c] = lacks[q](r, c) ? 1 : 0;
    }
    // Taken only after the last row pointer is in place: push_back may move the row pointers and
    // would leave an earlier address dangling.
    marks.push_back(rowPointers[q].data());
  }
  // Entry 0 is what RegistryIndex gives for a name that is not registered, so it must not count as
  // an input.
  EXPECT_FALSE(s.model->Mixes(0));
  for (std::size_t q = 0; q < 3; ++q) {
    const int entry = e.Inputs()[q].registryIndex.Index();
    EXPECT_TRUE(s.model->Mixes(entry));
    // The marks have to be handed over before the step that is to respect them.
    s.model->TakeCellsWithoutValue(entry, marks[q]);
  }
  s.model->RunStep(12, 3, 4, 2021);
  // Two references from the same inputs, one with the marks and one without, tell where the marks
  // should make a difference and where they should not.
  const std::vector<double> expected = ReferenceValues(s, e, marks);
  const std::vector<double> plain = ReferenceValues(s, e);
  const Grid out = s.Get("mix");
  std::size_t i = 0;
  int changed = 0, allLacking = 0;
  for (int r = 1; r <= rows; ++r)
    for (int c = 1; c <= columns; ++c) {
      if (!s.setting.reader.Valid(r, c)) continue;
      ASSERT_LT(i, expected.size());
      EXPECT_NEAR(out[r][c], expected[i], 1e-12 * std::fabs(expected[i])) << r << "," << c;
      const bool any = lacks[0](r, c) || lacks[1](r, c) || lacks[2](r, c);
      const bool all = lacks[0](r, c) && lacks[1](r, c) && lacks[2](r, c);
      // With no input lacking, or with all three lacking, the plain mix must come out to the last
      // bit, not just within the tolerance. Cell (4,2) lacks all three: 4 + 2 divides by 3, 4 * 2
      // by 4, and it lies in row 4.
      if (!any || all) {
        EXPECT_EQ(out[r][c], plain[i]) << r << "," << c;
      } else if (std::fabs(out[r][c] - plain[i]) > 1e-9) {
        // Counts cells where a lacking input really moved the result; if the marks were ignored,
        // the count would stay at 0.
        ++changed;
      }
      allLacking += all ? 1 : 0;
      ++i;
    }
  EXPECT_GT(changed, 10);
  // In row 4 wind and precipitation lack everywhere, as 4 * c divides by 4. Temperature joins them
  // in columns 2, 5, 8 and 11, which gives the cells without any input.
  EXPECT_GT(allLacking, 0);
}

// The output grid is registered under the entity's name and written by its
// write code; the statistic holds the zone means of the step.
TEST(RegionalSuperposition, OutputAndStatistic) {
  // Two entities in one section: the registry entry is checked on the second, the files on the
  // first, so neither may displace the other.
  Superposition s(2);
  ASSERT_EQ(s.Build(Head(2) + Mix(2, "first") + "\n" + Mix(2, "second")), 0) << s.Console();
  ASSERT_EQ(s.model->EntityCount(), 2u);
  const GridEntry& entry = s.setting.reader.Entry("second");
  EXPECT_EQ(entry.fileName, "second.asc");
  EXPECT_EQ(entry.unitsDigit, 1);
  // The files are read only after the step, WriteOutput and FlushStatistics have run in this
  // order.
  s.model->RunStep(12, 3, 4, 2021);
  s.model->WriteOutput();
  s.model->FlushStatistics();
  const Grid out = s.Get("first");
  // Indexed by zone number, so element 0 stays unused.
  double sums[3] = {}, counts[3] = {};
  for (int r = 1; r <= s.d.nrows; ++r)
    for (int c = 1; c <= s.d.ncols; ++c)
      if (s.setting.reader.Valid(r, c)) {
        // Table entry 1 holds the zone grid; the map turns the zone code of a cell into the zone's
        // number, which is also its place among the columns of the statistic.
        const int zone =
            s.d.Domain()
                .ZoneCodeMap()[static_cast<std::size_t>(s.setting.reader.table[1].grid[r][c])];
        sums[zone] += out[r][c];
        counts[zone] += 1;
      }
  const std::string table = kalmo_test::ReadTextFile(s.setting.reader.out.file("first.stat"));
  std::istringstream lines(table);
  // Keeps the last line that is not empty. After a single step that is the row of this step,
  // whatever heading comes before it.
  std::string line, last;
  while (std::getline(lines, line))
    if (!line.empty()) last = line;
  std::istringstream row(last);
  // Preset to 0, so that a column missing from the row fails the comparisons below.
  double year = 0, month = 0, day = 0, hour = 0, zone1 = 0, zone2 = 0;
  row >> year >> month >> day >> hour >> zone1 >> zone2;
  EXPECT_EQ(year, 2021);
  EXPECT_EQ(month, 4);
  EXPECT_EQ(day, 3);
  EXPECT_EQ(hour, 12);
  // The tolerance is half a unit of the fourth decimal, room for the rounding of the printed
  // table.
  EXPECT_NEAR(zone1, sums[1] / counts[1], 5e-5) << table;
  EXPECT_NEAR(zone2, sums[2] / counts[2], 5e-5) << table;
  EXPECT_NE(table.find("first"), std::string::npos);
  const std::string grid = kalmo_test::ReadTextFile(s.setting.reader.out.file("first.asc"));
  EXPECT_NE(grid.find("ncols"), std::string::npos);
  // Released: the entries and the grids go.
  s.model->Cleanup();
  EXPECT_EQ(RegistryIndex(s.d, "first"), 0);
  EXPECT_EQ(RegistryIndex(s.d, "second"), 0);
  EXPECT_EQ(s.model->EntityCount(), 0u);
  // Cleanup was already called above; with the model gone the destructor of the fixture does not
  // call it again.
  s.model.reset();
}

// Switched off, nothing after the head is read; "NumberOfEntities" 0 makes
// a model that does nothing; keys glued to their "=", keys found inside
// values and lists split at commas are read as meant.
TEST(RegionalSuperposition, SectionForms) {
  {
    Superposition s;
    // Counted after the fixture has registered its grids and before Build, so an equal count at
    // the end means that the model added no entry.
    const int used = s.setting.UsedEntries();
    ASSERT_EQ(s.Build(Head(1, 0) + "anything at all\n"), 0) << s.Console();
    EXPECT_EQ(s.model->active, 0);
    EXPECT_EQ(s.model->EntityCount(), 0u);
    // Step and output must be callable on a switched-off model and do nothing.
    s.model->RunStep(1, 1, 1, 2021);
    s.model->WriteOutput();
    EXPECT_EQ(s.setting.UsedEntries(), used);
  }
  {
    Superposition s;
    const int used = s.setting.UsedEntries();
    ASSERT_EQ(s.Build(Head(0)), 0) << s.Console();
    EXPECT_EQ(s.model->NumberOfEntities(), 0);
    s.model->RunStep(1, 1, 1, 2021);
    s.model->WriteOutput();
    s.model->FlushStatistics();
    EXPECT_EQ(s.setting.UsedEntries(), used);
  }
  {
    Superposition s;
    // The name of this grid starts with the key "regions". A search for the bare key would stop
    // inside the value; the file names statcode.asc and writecode.stat below set the same trap for
    // the output keys.
    s.setting.reader.Give("regions_of_wind", "w.asc", Wind);
    // The weights of the two inputs add up to 1 in each region: 0.25 + 0.75, 0.5 + 0.5 and 0.75 +
    // 0.25.
    const std::string entity =
        "glued{entityinputgrid=regions_of_wind;regions= 3,7,9;weights=0.25,0.5,0.75;\n"
        "entityinputgrid =\ttemperature ;regions =3 7 9;weights= 0.75 0.5 0.25;"
        "outputgrid=statcode.asc; writecode = 21; outputtable=writecode.stat;statcode=0;}\n";
    ASSERT_EQ(s.Build(Head(1) + entity), 0) << s.Console();
    const cSuperposition& e = s.model->Entity(0);
    EXPECT_EQ(e.Name(), "glued");
    ASSERT_EQ(e.Inputs().size(), 2u);
    EXPECT_EQ(e.Inputs()[0].name, "regions_of_wind");
    EXPECT_EQ(e.Inputs()[0].regionCodes, (std::vector<int>{3, 7, 9}));
    EXPECT_EQ(e.Inputs()[0].weights, (std::vector<double>{0.25, 0.5, 0.75}));
    EXPECT_EQ(e.Inputs()[1].name, "temperature");
    EXPECT_EQ(e.OutputKeys().outputFileName, "statcode.asc");
    EXPECT_EQ(e.OutputKeys().writeCode, 21);
    // Only the last 14 characters, the length of "writecode.stat", are compared, so a directory in
    // front of the name does not matter.
    EXPECT_EQ(
        e.OutputKeys().statisticsFileName.substr(e.OutputKeys().statisticsFileName.size() - 14),
        "writecode.stat");
    EXPECT_EQ(e.OutputKeys().statisticsCode, 0);
  }
}

// A key given twice was read at its first entry without a word: an
// input's regions or weights, and the output keys.
TEST(RegionalSuperposition, AKeyGivenTwiceIsNamedWithItsLines) {
  Superposition s;
  ASSERT_EQ(
      s.Build(Head(1) + "mix {\nentityinputgrid = temperature; regions = 3 7 9; regions = 3 7 9;\n"
                        "weights = 1 1 1;\noutputgrid = mix.asc; writecode = 1; outputtable = "
                        "mix.stat; statcode = 0;\nwritecode = 3;\n}\n"),
      0)
      << s.Console();
  EXPECT_EQ(s.model->Entity(0).OutputKeys().writeCode, 1);
  const std::string file = s.setting.args.base.controlFilePath;
  EXPECT_TRUE(s.Logged("key \"regions\" given twice in " + file +
                       ", [RegionalSuperposition], entity mix, inputgrid temperature (both on "
                       "line 6): the first, of line 6, is taken"))
      << s.Console();
  EXPECT_TRUE(s.Logged("key \"writecode\" given twice in " + file +
                       ", [RegionalSuperposition], entity mix (lines 8 and 9): the first, of line "
                       "8, is taken"))
      << s.Console();
}

// Every refusal, with its code and text; nothing is left registered.
TEST(RegionalSuperposition, Refusals) {
  const std::string codes = Codes(3);
  // Puts an entity together from its inputs and its output keys. The default output keys are in
  // order, so a case can spoil the inputs alone.
  auto entity = [&](const std::string& inputs, const std::string& outputs =
                                                   "outputgrid = mix.asc; writecode = 1; "
                                                   "outputtable = mix.stat; statcode = 0;") {
    return "mix {\n" + inputs + "\n" + outputs + "\n}\n";
  };
  // A complete input with weight 1 in each region. It satisfies the check of the sums by itself,
  // so a case that spoils the output keys fails for that reason only.
  const std::string t = "entityinputgrid = temperature; regions = 3 7 9; weights = 1 1 1;";
  struct Case {
    const char* what;
    std::string section;
    int code;
    std::string message;
  };
  // The cases give 133 for text that cannot be read, 134 for the list of regions, 135 for the
  // weights and 33 for an input grid that is not registered. The messages are compared letter by
  // letter, line breaks included. In the case of the weight sum, region 2 gets 1 + 0.0002 =
  // 1.0002, beyond the tolerance of 1e-4.
  const Case cases[] = {
      {"no NumberOfEntities", "[RegionalSuperposition]\n1\n60\nentities = 1;\n", 133,
       "could not read \"NumberOfEntities\" keyword in section [RegionalSuperposition]\n\n"},
      {"count no number", "[RegionalSuperposition]\n1\n60\nNumberOfEntities = many;\n", 133,
       "could not read the number of entities"},
      {"block without end", Head(1) + "mix {\n" + t + "\n", 133,
       "error reading entity 1 (mix) in RegionalSuperposition: its block ends before its \"}\""},
      {"block running into the next section", Head(1) + "mix {\n" + t + "\n[other]\n}\n", 133,
       "its block ends before its \"}\""},
      {"no {", Head(1) + "mix\n" + t + "\n}\n", 133, "entity: mix, key \"{\""},
      {"no = after a key",
       Head(1) + entity(t, "outputgrid=a.asc; writecode 1; outputtable = m; statcode = 0;"), 133,
       "entity: mix, key \"writecode\": no \"=\" after the key"},
      {"no ; after a value",
       Head(1) + entity(t, "outputgrid = a.asc; writecode = 1; outputtable = m; statcode = 0"), 133,
       "entity: mix, key \"statcode\": no \";\" after the key's value"},
      // Read as statcode, which it holds: a table nobody asked for.
      {"a key holding statcode",
       Head(1) + entity(t,
                        "outputgrid = a.asc; writecode = 1; outputtable = m; "
                        "oldstatcode = 3001; statcode = 0;"),
       133,
       ", [RegionalSuperposition], entity mix: \"oldstatcode\" read, expected entityinputgrid, "
       "regions, weights, outputgrid, writecode, outputtable or statcode; did you mean statcode?"},
      {"output key missing",
       Head(1) + entity(t, "outputgrid = a.asc; writecode = 1; statcode = 0;"), 133,
       "entity: mix, key \"outputtable\": the key is missing"},
      {"write code no number",
       Head(1) + entity(t, "outputgrid = a.asc; writecode = one; outputtable = m; statcode = 0;"),
       133, "key \"writecode\": the value \" one\" is no integer number"},
      {"too few region codes",
       Head(1) + entity("entityinputgrid = temperature; regions = 3 7; weights = 1 1;"), 134,
       "\nerror reading regions in RegionalSuperposition entity: mix, inputgrid temperature\nThe "
       "number of regions here (2) does not equal the number of\nregions in the regiongrid (3)\n"},
      {"a code of no region",
       Head(1) + entity("entityinputgrid = temperature; regions = 3 5 9; weights = 1 1 1;"), 134,
       "\nerror reading regions in RegionalSuperposition entity: mix, inputgrid "
       "temperature\nregion "
       "on position 2 was read as 5\nThere is now region with this code in the region grid\n\nOnly "
       "the region codes from the region grid must be listet in ascending order here\nregardless "
       "of their actual weight for this superposition instance\n"},
      {"codes out of order",
       Head(1) + entity("entityinputgrid = temperature; regions = 7 3 9; weights = 1 1 1;"), 134,
       "\nerror reading regions in RegionalSuperposition entity: mix, inputgrid "
       "temperature\nregion "
       "on position 1 in the region list should have value 3\nbut was read as 7\nAll regions must "
       "be listet in ascending order here\nregardless of their actual weight for this "
       "superposition instance\n"},
      {"regions missing, the next input's not borrowed",
       Head(1) + entity("entityinputgrid = wind_speed; weights = 0 0 0;" + t), 134,
       "key \"regions\": the key is missing for inputgrid wind_speed"},
      {"too few weights",
       Head(1) + entity("entityinputgrid = temperature; regions = 3 7 9; weights = 1 1;"), 135,
       "\nerror reading weights for regions in RegionalSuperposition entity: mix, inputgrid "
       "temperature\nThe number of regions (3) does not equal the number of weights (2)\n"},
      {"a weight no number",
       Head(1) + entity("entityinputgrid = temperature; regions = 3 7 9; weights = 1 x 1;"), 135,
       "the weight \"x\" is no number"},
      {"weight sum beyond 1e-4",
       Head(1) + entity(t + "entityinputgrid = wind_speed; regions = 3 7 9; weights = 0 0.0002 0;"),
       135,
       "\nerror reading weights for regions in RegionalSuperposition\nentity: mix\nregion 2: The "
       "sum "
       "of all weights is not 1.0 but 1.0002 \n"},
      {"no input at all", Head(1) + entity(""), 135,
       "region 1: The sum of all weights is not 1.0 but 0"},
      {"input grid missing",
       Head(1) + entity("entityinputgrid = humidity; regions = 3 7 9; weights = 1 1 1;"), 33,
       "humidity not found in memory"},
  };
  // A fresh fixture for each case, so no registry entry or console text of one case can help
  // another to pass.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Superposition s;
    const int used = s.setting.UsedEntries();
    EXPECT_EQ(s.Build(c.section), c.code);
    EXPECT_TRUE(s.Logged(c.message)) << s.Console();
    EXPECT_EQ(s.setting.UsedEntries(), used);
  }
  {
    SCOPED_TRACE("second entity refused");
    Superposition s;
    const int used = s.setting.UsedEntries();
    // The first entity is complete and the second fails, so the entries made for the first must be
    // taken back too. The second has no regions or weights either; code 33 shows that its input
    // grid is looked up before those are checked.
    EXPECT_EQ(s.Build(Head(2) + Mix(3) + entity("entityinputgrid = humidity;")), 33);
    EXPECT_EQ(s.setting.UsedEntries(), used);
  }
  {
    SCOPED_TRACE("weight sum within 1e-4");
    Superposition s;
    // Region 2 sums to 1.00009 and region 3 to 0.99991, both within the tolerance, and a negative
    // weight is accepted.
    EXPECT_EQ(s.Build(Head(1) + entity(t + "entityinputgrid = wind_speed; regions = 3 7 9; "
                                           "weights = 0 0.00009 -0.00009;")),
              0)
        << s.Console();
  }
  {
    SCOPED_TRACE("registry full");
    Superposition s;
    // Occupies each entry that is still free and leaves the inputs of the fixture as they are, so
    // the model finds its inputs but no room for its output grid.
    for (int i = 1; i <= GridRegistry::kLastEntry; ++i) {
      GridEntry& e = s.setting.reader.table[i];
      if (e.IsFree()) e.hasFileName = e.hasInternalName = true;
    }
    EXPECT_EQ(s.Build(Head(1) + Mix(3)), 12);
    EXPECT_TRUE(s.Logged("no free grid anymore, allowed number of grids is 1000!"));
  }
}
