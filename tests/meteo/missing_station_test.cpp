// A station without a value in a step is left out of that step by every
// interpolation method that reads station files, whatever form the gap takes
// in the file (a value outside [-N, N], a short row, a word that is no
// number, a decimal comma): the cells equal those of a file without that
// station, or, where a method falls back on the distance weighting, numpy's
// weighting of the other stations. Only cells with nothing to interpolate
// from hold the missing-value marker, and one entry a step names the
// stations.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "meteo_scene.h"

namespace {

using meteo_test::JsonStations;
using meteo_test::MeshStations;
using meteo_test::Number;
using meteo_test::Reference;
using meteo_test::Scene;
using meteo_test::Section;
using meteo_test::Station;

constexpr double kXll = 500000, kYll = 5200000, kCell = 250;
constexpr int kRows = 24, kColumns = 30;

// The steps of every case.
enum Step : int {
  kAllPresent = 0,
  kOneMissing = 1,    // station k without a value (and station m of a gradient file)
  kNoneValid = 2,     // no station with a value
  kPresentAgain = 3,  // the values of step 0 again
  kOthersEqual = 4,   // station k without a value, every other one alike
  kStepCount = 5,
};

// How a gap is written in the file; an empty word is a short row.
struct Gap {
  const char* what;
  const char* word;
};
constexpr Gap kMarker{"value below -N", "-10000"};
constexpr Gap kAboveN{"value above N", "10000"};
constexpr Gap kShortRow{"short row", ""};
constexpr Gap kWord{"word", "abc"};
constexpr Gap kComma{"decimal comma", "3,5"};

// The four stations of the example basin, moved into this basin.
std::vector<Station> ExampleFour() {
  return {{501500, 5201000, 560},
          {506500, 5201200, 910},
          {501400, 5205300, 1320},
          {506600, 5205400, 1730}};
}

// A plane, which the bilinear methods reproduce exactly, and the gradients'
// plane of methods 6 and 8.
double Plane(double x, double y) { return 3 + 0.001 * (x - kXll) - 0.0005 * (y - kYll); }
double GradientPlane(double x, double) { return 0.004 + 1e-7 * (x - kXll); }

struct Case {
  int method;
  std::string line;  // the method's own line; method 3: its regression file
  bool example;      // the example's four stations, else the mesh of twenty
  Gap gap;
  int k;  // the station without a value in steps 1 and 4
};

bool MeshMethod(int method) { return method >= 5 && method <= 8; }
bool GradientFile(int method) { return method == 6 || method == 8; }
// Station m of the gradient file, without a value in step 1.
constexpr int kGradientGap = 12;

// The regression file of method 3: 6 falling 0.005 per metre up to 900 m,
// then 2.4 falling 0.001 per metre, without trend.
double FileRegression(double z) { return z > 900 ? 2.4 - 0.001 * z : 6 - 0.005 * z; }
std::string RegressionFile(Scene& s) {
  std::string t = "jr mo heading\n";
  for (int k = 0; k < kStepCount; ++k)
    t += meteo_test::DateText(s.Date(k)) + " 6 -0.005 0 6 -0.005 900 2.4 -0.001 -10000 0 0\n";
  kalmo_test::WriteTextFile(s.dir.file("regression.txt"), t);
  return s.dir.file("regression.txt");
}

// The values of every step; station `left` (1-based, 0 for none) left out
// of the file, gap the form of the missing values.
std::vector<std::vector<std::string>> Records(const std::vector<double>& values, int k, Gap gap,
                                              int left) {
  std::vector<std::vector<std::string>> records;
  const int n = static_cast<int>(values.size());
  for (int step = 0; step < kStepCount; ++step) {
    std::vector<std::string> words;
    for (int i = 1; i <= n; ++i) {
      if (i == left) continue;
      const bool gapHere = (step == kOneMissing || step == kOthersEqual) && i == k;
      if (step == kNoneValid) {
        words.push_back("-10000");
      } else if (gapHere) {
        words.push_back(gap.word);
      } else {
        words.push_back(
            Number(step == kOthersEqual ? 4.0 : values[static_cast<std::size_t>(i - 1)]));
      }
    }
    // A short row ends before its last value.
    while (!words.empty() && words.back().empty()) words.pop_back();
    records.push_back(words);
  }
  return records;
}

// An interpolator of the case over its stations, without station `left`,
// stepped through every step; the computed cells of each step in row order.
struct CaseRun {
  Scene s{kRows, kColumns, kXll, kYll, kCell, ModelDate{0, 2, 1, 2020}, kStepCount};
  std::vector<std::vector<double>> cells;

  CaseRun(const Case& c, const std::vector<Station>& stations, const std::vector<double>& values,
          int left) {
    std::vector<Station> kept;
    for (std::size_t i = 0; i < stations.size(); ++i)
      if (static_cast<int>(i) + 1 != left) kept.push_back(stations[i]);
    Section section;
    section.method = c.method;
    section.methodLine = c.method == 3 ? RegressionFile(s) : c.line;
    section.stationLines = {s.WriteStationWords("st.txt", kept, Records(values, c.k, c.gap, left))};
    if (GradientFile(c.method)) {
      std::vector<double> gradients;
      for (const Station& st : stations) gradients.push_back(GradientPlane(st.x, st.y));
      section.stationLines.push_back(
          s.WriteStationWords("gr.txt", stations, Records(gradients, kGradientGap, kMarker, 0)));
    }
    if (s.Build(section) != 0) {
      ADD_FAILURE() << s.console();
      return;
    }
    s.input->SetRadiusWarning(1);
    for (int step = 0; step < kStepCount; ++step) {
      if (FitsStepRegression(s.input->Method())) s.input->ComputeEDRRegression(0);
      s.input->InterpolateTimeStep(s.Date(step));
      cells.emplace_back();
      for (int r = 1; r <= s.nrows; ++r)
        for (int col = 1; col <= s.ncols; ++col)
          if (s.Computed(r, col)) cells.back().push_back(s.Cell(r, col));
      uncovered.push_back(s.input->UncoveredCells());
      s.input->ReadNextRecord();
    }
  }
  std::string PointsJson() {
    std::string t = "[";
    for (int r = 1; r <= s.nrows; ++r)
      for (int c = 1; c <= s.ncols; ++c)
        if (s.Computed(r, c))
          t += (t.size() > 1 ? ",[" : "[") + Number(s.coordX[r][c]) + "," + Number(s.coordY[r][c]) +
               "," + Number(s.dem[r][c]) + "]";
    return t + "]";
  }
  std::vector<std::int64_t> uncovered;
};

std::size_t Occurrences(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// numpy's reference of a method at the computed cells, from the stations
// whose value is given (NaN for none).
std::vector<double> NumpyReference(CaseRun& run, const std::string& command,
                                   const std::vector<Station>& stations, std::vector<double> values,
                                   int missing, const std::string& parameters) {
  if (missing > 0) values[static_cast<std::size_t>(missing - 1)] = -20000;
  return Reference(command, "{\"stations\":" + JsonStations(stations, values) +
                                ",\"nodata\":9999,\"weight\":2,\"radius\":1e9,\"xll\":" +
                                Number(kXll) + ",\"yll\":" + Number(kYll) + parameters +
                                ",\"points\":" + run.PointsJson() + "}");
}

void ExpectSame(const std::vector<double>& actual, const std::vector<double>& expected,
                const std::string& what) {
  ASSERT_EQ(actual.size(), expected.size()) << what;
  int differing = 0;
  for (std::size_t i = 0; i < actual.size(); ++i)
    if (!(std::fabs(actual[i] - expected[i]) <= 1e-9 * (1 + std::fabs(expected[i])))) {
      if (++differing <= 3)
        ADD_FAILURE() << what << ": cell " << i << " holds " << actual[i] << ", expected "
                      << expected[i];
    }
  EXPECT_EQ(differing, 0) << what;
}

// Methods 5 and 6 at the cells of step 1: the plane where the four look-up
// stations are there and have their values, else the other stations'
// distance weighting (numpy), the gradient's likewise times the altitude.
void ExpectBilinearCells(CaseRun& run, const Case& c, const std::vector<Station>& stations) {
  std::vector<double> values, gradients;
  for (const Station& st : stations) {
    values.push_back(Plane(st.x, st.y));
    gradients.push_back(GradientPlane(st.x, st.y));
  }
  const std::vector<double> idw = NumpyReference(run, "idw", stations, values, c.k, "");
  const std::vector<double> gradientIdw =
      c.method == 6 ? NumpyReference(run, "idw", stations, gradients, kGradientGap, "")
                    : std::vector<double>(idw.size(), 0.0);
  Scene& s = run.s;
  std::size_t i = 0;
  std::vector<double> expected;
  int fallBack = 0;
  for (int r = 1; r <= s.nrows; ++r)
    for (int col = 1; col <= s.ncols; ++col) {
      if (!s.Computed(r, col)) continue;
      bool complete = true, touchesK = false, touchesM = false;
      for (auto corner : {StationGeometry::kK0, StationGeometry::kKx, StationGeometry::kKy,
                          StationGeometry::kKxy}) {
        const int station = s.input->Geometry().LookupStation(r, col, corner);
        complete = complete && station > 0;
        touchesK = touchesK || station == c.k;
        touchesM = touchesM || station == kGradientGap;
      }
      const double x = s.coordX[r][col], y = s.coordY[r][col];
      const double b1 = complete && !touchesK ? Plane(x, y) : idw[i];
      double v = b1;
      if (c.method == 6)
        v += (complete && !touchesM ? GradientPlane(x, y) : gradientIdw[i]) * s.dem[r][col];
      fallBack += complete && touchesK;
      expected.push_back(v);
      ++i;
    }
  EXPECT_GT(fallBack, 10) << "cells whose look-up stations include station " << c.k;
  ExpectSame(run.cells[kOneMissing], expected, "step 1, bilinear");
}

}  // namespace

// Every method with station files, one gap form each (the reader's own table
// has them all): station k without a value in steps 1 and 4 gives the cells
// of a file without that station, no station with a value gives the marker
// (method 3 its regression), the values of step 0 again give step 0's cells,
// and one entry a step names what is missing.
TEST(MissingStations, EveryMethodLeavesTheStationOutOfThatStep) {
  const std::vector<Case> cases = {
      {1, "x", false, kMarker, 8},
      {1, "x", true, kComma, 2},
      {3, "", false, kWord, 1},
      {4, "x", false, kComma, 8},
      {5, "x", false, kWord, 8},
      {6, "x", false, kAboveN, 8},
      {7, "x", false, kComma, 8},
      {8, "x", false, kShortRow, 20},
      {10, "1000 2000 0 1 50", true, kWord, 2},
      {11, "1000 2000 0 1 50", true, kMarker, 2},
      {11, "700 2000 50 0 20", false, kShortRow, 20},
      {12, "-0.0065 900 0.004", false, kMarker, 1},
      {12, "-0.0065", true, kWord, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("method " + std::to_string(c.method) + (c.example ? ", four stations, " : ", ") +
                 c.gap.what);
    const std::vector<Station> stations = c.example ? ExampleFour() : MeshStations();
    std::vector<double> values;
    for (std::size_t i = 0; i < stations.size(); ++i) {
      const Station& st = stations[i];
      // Bilinear surfaces reproduce a plane; the others get a plane with
      // altitude and a wobble.
      values.push_back(MeshMethod(c.method) ? Plane(st.x, st.y)
                                            : Plane(st.x, st.y) - 0.006 * st.z +
                                                  0.4 * std::sin(1.7 * static_cast<double>(i)));
    }
    CaseRun run(c, stations, values, 0);
    ASSERT_EQ(run.cells.size(), static_cast<std::size_t>(kStepCount));
    const std::string file = run.s.dir.file("st.txt");
    const std::string console = run.s.console();
    const std::string named = "s" + std::to_string(c.k) + " (" + std::to_string(c.k) + ")";

    // Station k is left out of steps 1 and 4.
    if (!MeshMethod(c.method)) {
      CaseRun without(c, stations, values, c.k);
      ASSERT_EQ(without.cells.size(), static_cast<std::size_t>(kStepCount));
      for (int step : {kOneMissing, kNoneValid, kOthersEqual})
        ExpectSame(run.cells[static_cast<std::size_t>(step)],
                   without.cells[static_cast<std::size_t>(step)],
                   "step " + std::to_string(step) + " against a file without station " +
                       std::to_string(c.k));
    }
    if (c.method == 1)
      ExpectSame(run.cells[kOneMissing], NumpyReference(run, "idw", stations, values, c.k, ""),
                 "numpy's weighting of the other stations");
    if (c.method == 4)
      ExpectSame(run.cells[kOneMissing], NumpyReference(run, "nearest", stations, values, c.k, ""),
                 "numpy's nearest of the other stations");
    if (c.method == 12) {
      const std::string lapse = c.line == "-0.0065"
                                    ? ",\"lapse\":-0.0065"
                                    : ",\"lapse\":-0.0065,\"height\":900,\"upper\":0.004";
      ExpectSame(run.cells[kOneMissing], NumpyReference(run, "lapse", stations, values, c.k, lapse),
                 "numpy's nearest of the other stations with its lapse rates");
      std::vector<double> equal(values.size(), 4.0);
      ExpectSame(run.cells[kOthersEqual], NumpyReference(run, "lapse", stations, equal, c.k, lapse),
                 "step 4: the other stations alike");
    }
    if (c.method == 5 || c.method == 6) ExpectBilinearCells(run, c, stations);
    EXPECT_EQ(run.uncovered[kOneMissing], 0);

    // No station with a value: the marker, but the regression of method 3.
    std::size_t i = 0;
    int wrong = 0;
    for (int r = 1; r <= run.s.nrows; ++r)
      for (int col = 1; col <= run.s.ncols; ++col) {
        if (!run.s.Computed(r, col)) continue;
        const double expected = c.method == 3 ? FileRegression(run.s.dem[r][col]) : -10000;
        wrong += std::fabs(run.cells[kNoneValid][i++] - expected) > 1e-9;
      }
    EXPECT_EQ(wrong, 0) << "step 2 without any station value";
    EXPECT_EQ(run.uncovered[kNoneValid], c.method == 3 ? 0 : static_cast<std::int64_t>(i));
    EXPECT_EQ(run.cells[kPresentAgain], run.cells[kAllPresent]);

    // One entry a step, naming the stations; none for a cell.
    EXPECT_EQ(Occurrences(console, "this step is interpolated without them"), 3u) << console;
    std::string stepOne = "1 of " + std::to_string(stations.size()) + " stations of " + file +
                          " without a value: " + named;
    if (GradientFile(c.method))
      stepOne += "; 1 of 20 stations of " + run.s.dir.file("gr.txt") + " without a value: s12 (12)";
    EXPECT_EQ(Occurrences(console, "temperature 2.1.2020 1. h: " + stepOne), 1u) << console;
    EXPECT_EQ(
        Occurrences(console, "temperature 2.1.2020 4. h: " + stepOne.substr(0, stepOne.find(';'))),
        1u)
        << console;
    EXPECT_EQ(Occurrences(console, "temperature 2.1.2020 2. h: all " +
                                       std::to_string(stations.size()) + " stations of " + file),
              1u)
        << console;
    EXPECT_EQ(Occurrences(console, "cells without any station value"), c.method == 3 ? 0u : 1u)
        << console;
    EXPECT_EQ(Occurrences(console, "no station within the specified search radius"), 0u);
  }
}

// The first step in which a limit of the section replaces values is reported
// with its count and extreme value (after the scaling factor), cells without
// any station value not among them, later steps not again; the distance
// weighting's own row path and the cell path count alike.
TEST(MissingStations, LimitsReplacingValuesAreReportedOnce) {
  const std::vector<Station> stations = MeshStations();
  std::vector<double> values;
  for (std::size_t i = 0; i < stations.size(); ++i)
    values.push_back(2 + 0.5 * static_cast<double>(i % 7));
  for (int method : {1, 4}) {
    SCOPED_TRACE(method);
    Scene s(kRows, kColumns, kXll, kYll, kCell);
    Section section;
    section.method = method;
    section.scaling = 2;
    section.lowerLimit = 6;
    section.lowerReplacement = 6.5;
    section.upperLimit = 9;
    section.upperReplacement = 13;
    section.stationLines = {s.WriteStations(
        "st.txt", stations, {std::vector<double>(stations.size(), -20000), values, values})};
    ASSERT_EQ(s.Build(section), 0) << s.console();
    s.Step(0);
    EXPECT_EQ(s.console().find("the limits of the section"), std::string::npos);
    s.Step(1);
    int below = 0, above = 0;
    double lowest = 6, highest = 9;
    std::vector<double> w(stations.size() + 1);
    for (int r = 1; r <= s.nrows; ++r)
      for (int c = 1; c <= s.ncols; ++c) {
        if (!s.Computed(r, c)) continue;
        const double v =
            2 * (method == 1
                     ? s.input->IDWValue(0, w.data(), s.coordX[r][c], s.coordY[r][c])
                     : s.input->NearestStationValue(0, w.data(), s.coordX[r][c], s.coordY[r][c]));
        below += v < 6;
        above += v > 9;
        lowest = std::min(lowest, v);
        highest = std::max(highest, v);
        EXPECT_NEAR(s.Cell(r, c), v < 6 ? 6.5 : v > 9 ? 13 : v, 1e-12);
      }
    ASSERT_GT(below, 0);
    ASSERT_GT(above, 0);
    s.Step(2);
    const std::string console = s.console();
    EXPECT_EQ(Occurrences(console, "limit of the section"), 2u) << console;
    for (bool lower : {true, false}) {
      const std::string head =
          std::string("temperature 15.3.2023 13. h: the ") + (lower ? "lower" : "upper") +
          " limit of the section [temperature] replaces the values of " +
          std::to_string(lower ? below : above) +
          (lower ? " cells below 6 by 6.5" : " cells above 9 by 13") +
          " (after the scaling factor), the " + (lower ? "lowest " : "highest ");
      const std::size_t at = console.find(head);
      ASSERT_NE(at, std::string::npos) << console;
      std::size_t length = 0;
      const double extreme = std::stod(console.substr(at + head.size()), &length);
      EXPECT_NEAR(extreme, lower ? lowest : highest, 1e-5 * std::fabs(extreme));
      const std::string tail = "; later steps are counted at the end of the run";
      EXPECT_EQ(console.substr(at + head.size() + length, tail.size()), tail);
    }
  }
}

// A limit that replaces values only after the other one has (night values
// below 0, then 5000 at every station for three hours) is reported at its own
// first step; the end of the run sums up each limit's steps and cells and
// names the extreme value it replaced, counted from the grids themselves.
TEST(MissingStations, EachLimitIsReportedAtItsFirstStepAndSummedUpAtTheEnd) {
  const std::vector<Station> stations = ExampleFour();
  const std::vector<std::vector<double>> records = {{-3, 2, 5, 7},
                                                    {1, 2, 3, 4},
                                                    {5000, 5000, 5000, 5000},
                                                    {5000, 5000, 5000, 5000},
                                                    {5000, 5000, 5000, 5000},
                                                    {-1, -7, 2, 3}};
  Scene s(kRows, kColumns, kXll, kYll, kCell);
  Section section;
  section.method = 4;
  section.lowerLimit = 0;
  section.lowerReplacement = -0.25;
  section.upperLimit = 1500;
  section.upperReplacement = 1499.5;
  section.stationLines = {s.WriteStations("st.txt", stations, records)};
  ASSERT_EQ(s.Build(section), 0) << s.console();
  std::vector<int> below(Scene::kSteps, 0), above(Scene::kSteps, 0);
  int cells = 0;
  for (int k = 0; k < Scene::kSteps; ++k) {
    s.Step(k);
    for (int r = 1; r <= s.nrows; ++r)
      for (int c = 1; c <= s.ncols; ++c) {
        if (!s.Computed(r, c)) continue;
        cells += k == 0;
        below[static_cast<std::size_t>(k)] += s.Cell(r, c) == -0.25;
        above[static_cast<std::size_t>(k)] += s.Cell(r, c) == 1499.5;
      }
  }
  ASSERT_GT(below[0], 0);
  ASSERT_EQ(below[1] + above[1], 0);
  ASSERT_EQ(above[2], cells);
  ASSERT_GT(below[5], below[0]);
  s.input->ReportLimitsOfTheRun();
  const std::string console = s.console();
  EXPECT_EQ(Occurrences(console, "limit of the section"), 2u) << console;
  EXPECT_TRUE(
      s.Logged("temperature 15.3.2023 12. h: the lower limit of the section [temperature] "
               "replaces the values of " +
               std::to_string(below[0]) +
               " cells below 0 by -0.25 (after the scaling factor), the lowest -3"))
      << console;
  EXPECT_TRUE(
      s.Logged("temperature 15.3.2023 14. h: the upper limit of the section [temperature] "
               "replaces the values of " +
               std::to_string(cells) +
               " cells above 1500 by 1499.5 (after the scaling factor), the highest 5000"))
      << console;
  EXPECT_TRUE(
      s.Logged("temperature: the limits of the section [temperature] replaced "
               "values in the run: below 0 by -0.25 in 2 steps, " +
               std::to_string(below[0] + below[5]) +
               " cells, the lowest -7; above 1500 by 1499.5 in 3 steps, " +
               std::to_string(3 * cells) + " cells, the highest 5000 (after the scaling factor)"))
      << console;
}

// Cells without a station in the search radius are named one by one, each
// entry whole on four threads; with no station value at all the step's entry
// says so, and no cell is named.
TEST(MissingStations, RadiusWarningsStayWholeOnFourThreads) {
  const int threads = omp_get_max_threads();
  omp_set_num_threads(4);
  const std::vector<Station> stations = MeshStations();
  std::vector<double> values(stations.size(), 0.0);
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<double>(i);
  std::vector<double> gap = values;
  gap[7] = -20000;
  Scene s(kRows, kColumns, kXll, kYll, kCell);
  Section section;
  section.radius = 900;
  section.stationLines = {
      s.WriteStations("st.txt", stations, {gap, std::vector<double>(stations.size(), -20000)})};
  ASSERT_EQ(s.Build(section), 0) << s.console();
  s.input->SetRadiusWarning(1);
  s.Step(0);
  const std::int64_t uncovered = s.input->UncoveredCells();
  EXPECT_GT(uncovered, 100);
  s.Step(1);
  EXPECT_EQ(s.input->UncoveredCells(), kRows * kColumns - 3);
  omp_set_num_threads(threads);

  std::istringstream lines(s.console());
  const std::regex whole(
      R"(\(mpi-rank +0\)  at x=[-+.e0-9]+, y=[-+.e0-9]+ no station within the specified search radius!)");
  std::int64_t named = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line.find("at x=") == std::string::npos) continue;
    ++named;
    EXPECT_TRUE(std::regex_match(line, whole)) << line;
  }
  EXPECT_EQ(named, uncovered);
  EXPECT_EQ(Occurrences(s.console(),
                        "1 of 20 stations of " + s.dir.file("st.txt") + " without a value: s8 (8)"),
            1u);
  EXPECT_EQ(Occurrences(s.console(), "all 20 stations of " + s.dir.file("st.txt")), 1u);
}
