// The per-step interpolation of every method, checked against independent
// references: numpy for the distance weighting, the nearest station and the
// least-squares lines and planes, scipy's natural splines for the spline
// methods, and surfaces the bilinear methods reproduce exactly.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <functional>
#include <string>
#include <vector>

#include "framework/calendar.h"
#include "framework/interrupt_signals.h"
#include "meteo/tsplines.h"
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

// Twelve stations scattered over and around the basin; station 5 stands
// exactly on the lower-left corner of cell (10, 12).
std::vector<Station> ScatteredStations() {
  return {{500300, 5200400, 450},  {502900, 5201100, 820},  {506100, 5200200, 610},
          {508800, 5202900, 1290}, {502750, 5203500, 980},  {504400, 5204800, 1130},
          {507300, 5205600, 700},  {499100, 5205900, 1530}, {501200, 5206200, 390},
          {505500, 5207400, 1720}, {509900, 5206800, 880},  {503600, 5202200, 1050}};
}

// Values of the stations; station 7 is missing (outside [-N, N]).
std::vector<double> ScatteredValues() {
  return {3.5, -1.25, 7.0, 0.5, 12.0, -4.0, -20000, 9.75, 2.0, -6.5, 5.25, 1.0};
}

std::string PointsJson(Scene& s) {
  std::string t = "[";
  bool first = true;
  for (int r = 1; r <= s.nrows; ++r)
    for (int c = 1; c <= s.ncols; ++c) {
      if (!s.Computed(r, c)) continue;
      t += (first ? "[" : ",[") + Number(s.coordX[r][c]) + "," + Number(s.coordY[r][c]) + "," +
           Number(s.dem[r][c]) + "]";
      first = false;
    }
  return t + "]";
}

// Every computed cell against the reference, in row order; a reference below
// -N is the no-value marker, which the lower limit replaces.
void ExpectCells(Scene& s, const std::vector<double>& reference, double lowerReplacement,
                 double tolerance = 1e-9) {
  std::size_t k = 0;
  int uncovered = 0;
  for (int r = 1; r <= s.nrows; ++r)
    for (int c = 1; c <= s.ncols; ++c) {
      if (!s.Computed(r, c)) {
        EXPECT_EQ(s.Cell(r, c), kNodata) << r << "," << c;
        continue;
      }
      ASSERT_LT(k, reference.size());
      const double expected = reference[k++];
      if (expected < -9999) {
        ++uncovered;
        EXPECT_EQ(s.Cell(r, c), lowerReplacement) << r << "," << c;
      } else {
        EXPECT_NEAR(s.Cell(r, c), expected, tolerance * (1 + std::fabs(expected))) << r << "," << c;
      }
    }
  EXPECT_EQ(k, reference.size());
  EXPECT_EQ(s.input->UncoveredCells(), uncovered);
  if (uncovered > 0) {
    EXPECT_TRUE(s.Logged(std::to_string(uncovered) + " cells without any station value"));
  }
}

struct IdwCase {
  const char* what;
  double weight, radius, slope, ratio;
};

// numpy's distance weighting of the scattered stations at the computed cells.
std::vector<double> IdwReference(Scene& s, const IdwCase& c) {
  const std::string json = "{\"stations\":" + JsonStations(ScatteredStations(), ScatteredValues()) +
                           ",\"nodata\":9999,\"weight\":" + Number(c.weight) +
                           ",\"radius\":" + Number(c.radius) + ",\"ratio\":" + Number(c.ratio) +
                           ",\"slope\":" + Number(c.slope) + ",\"xll\":" + Number(kXll) +
                           ",\"yll\":" + Number(kYll) + ",\"points\":" + PointsJson(s) + "}";
  return Reference("idw", json);
}

}  // namespace

// Method 1 against numpy for the three weight codes, a search radius that
// leaves cells without station, the anisotropy, and a weight of code 2000
// that is not exactly 2 (its radius is squared as well).
TEST(MeteoInterpolation, DistanceWeightingMatchesTheReference) {
  const std::vector<IdwCase> cases = {
      {"1/d^2 with radius", 2.0, 1500, 0, 1},
      {"1/d", 1.0, 1600, 0, 1},
      {"d^-1.5", 1.5, 1e9, 0, 1},
      {"code 2000, w 2.0005", 2.0005, 1500, 0, 1},
      {"anisotropic 1/d^2", 2.0, 1500, 25, 0.6},
      {"anisotropic d^-3", 3.0, 1e9, -40, 0.3},
  };
  for (const IdwCase& c : cases) {
    SCOPED_TRACE(c.what);
    Scene s(kRows, kColumns, kXll, kYll, kCell);
    Section section;
    section.weight = c.weight;
    section.radius = c.radius;
    section.slope = c.slope;
    section.ratio = c.ratio;
    section.lowerLimit = -100;
    section.lowerReplacement = -555;
    section.stationLines = {s.WriteStations("st.txt", ScatteredStations(), {ScatteredValues()})};
    ASSERT_EQ(s.Build(section), 0) << s.console();
    s.input->SetRadiusWarning(1);
    s.Step(0);
    ExpectCells(s, IdwReference(s, c), -555);
    // The cells, weighted a row at a time, against the weighting of a single
    // point: within 1e-13 of it.
    std::vector<double> w(ScatteredStations().size() + 1);
    for (int r = 1; r <= s.nrows; ++r)
      for (int col = 1; col <= s.ncols; ++col) {
        if (!s.Computed(r, col)) continue;
        const double x = s.input->Geometry().CoordX()[r][col],
                     y = s.input->Geometry().CoordY()[r][col];
        const double point = c.ratio < 1 ? s.input->AnisotropicIDWValue(0, w.data(), x, y)
                                         : s.input->IDWValue(0, w.data(), x, y);
        if (point < -9999)
          EXPECT_EQ(s.Cell(r, col), -555);
        else
          EXPECT_NEAR(s.Cell(r, col), point, 1e-13 * std::max(1.0, std::fabs(point)));
      }
    // The station on the corner of cell (10, 12) counts at distance 1.
    if (c.ratio == 1 && c.weight == 2.0) {
      EXPECT_NEAR(s.Cell(10, 12), 12.0, 1e-4);
    }
    if (c.radius < 1e9) {
      EXPECT_GT(s.input->UncoveredCells(), 0);
      // The console shows the entry without its level: two blanks after it.
      EXPECT_TRUE(s.Logged(" at x="));
      EXPECT_TRUE(s.Logged("no station within the specified search radius!"));
    }
  }
}

// The cells without a station in the search radius are marked for the
// mixes of regional superposition, whether the row is finished in one pass
// or cell by cell for the radius warning.
TEST(MeteoInterpolation, CellsWithoutAStationValueAreMarked) {
  const IdwCase c{"1/d^2 with radius", 2.0, 1500, 0, 1};
  for (int warning : {0, 1}) {
    SCOPED_TRACE(warning);
    Scene s(kRows, kColumns, kXll, kYll, kCell);
    Section section;
    section.radius = c.radius;
    section.lowerLimit = -100;
    section.lowerReplacement = -555;
    section.stationLines = {s.WriteStations("st.txt", ScatteredStations(), {ScatteredValues()})};
    ASSERT_EQ(s.Build(section), 0) << s.console();
    s.input->SetRadiusWarning(warning);
    const Grid marks = s.input->CellsWithoutValue();
    EXPECT_EQ(s.input->CellsWithoutValue(), marks);
    s.Step(0);
    const std::vector<double> reference = IdwReference(s, c);
    std::size_t k = 0;
    int marked = 0;
    for (int r = 1; r <= s.nrows; ++r)
      for (int col = 1; col <= s.ncols; ++col) {
        if (!s.Computed(r, col)) continue;
        ASSERT_LT(k, reference.size());
        EXPECT_EQ(marks[r][col], reference[k++] < -9999 ? 1 : 0) << r << "," << col;
        marked += marks[r][col] != 0;
      }
    EXPECT_EQ(marked, s.input->UncoveredCells());
    EXPECT_GT(marked, 0);
  }
}

// Method 4 (of equal distances the last station) and method 12 (the first,
// carried by its lapse rates) against the reference; two stations stand at
// the same distance from the cells of column 14.
TEST(MeteoInterpolation, NearestStationAndLapseRates) {
  std::vector<Station> stations = ScatteredStations();
  stations.push_back({502750 + 1000, 5203500, 600});
  std::vector<double> values = ScatteredValues();
  values.push_back(8.0);
  values[4] = 0.0;
  struct Case {
    const char* what;
    int method;
    std::string line, extra;
  };
  const std::vector<Case> cases = {
      {"Thiessen", 4, "regression.txt", ""},
      {"one lapse rate", 12, "-0.0065", ",\"lapse\":-0.0065"},
      {"inversion", 12, "-0.0065 900 0.004", ",\"lapse\":-0.0065,\"height\":900,\"upper\":0.004"},
      {"P-type", 12, "0.0008 1000 0.0002 P-type",
       ",\"lapse\":0.0008,\"height\":1000,\"upper\":0.0002,\"ptype\":1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scene s(kRows, kColumns, kXll, kYll, kCell);
    Section section;
    section.method = c.method;
    section.methodLine = c.line;
    section.stationLines = {s.WriteStations("st.txt", stations, {values})};
    ASSERT_EQ(s.Build(section), 0) << s.console();
    s.Step(0);
    const std::string json = "{\"stations\":" + JsonStations(stations, values) +
                             ",\"nodata\":9999" + c.extra + ",\"points\":" + PointsJson(s) + "}";
    ExpectCells(s, Reference(c.method == 4 ? "nearest" : "lapse", json), 0);
  }
}

// A week of hourly records in which stations drop out and come back (and one
// hour without any, one with all values equal): the cells of methods 4 and 12,
// whose nearest stations are kept between steps, equal a full search of every
// cell at every step, ties included.
TEST(MeteoInterpolation, NearestStationsOverAWeekWithGaps) {
  std::vector<Station> stations = ScatteredStations();
  stations.push_back({502750 + 1000, 5203500, 600});  // ties with station 5 in column 14
  constexpr int kHours = 7 * 24;
  std::vector<std::vector<double>> records;
  for (int h = 0; h < kHours; ++h) {
    std::vector<double> v;
    for (std::size_t i = 0; i < stations.size(); ++i) {
      const int k = static_cast<int>(i) + 1;
      // Each station is away now and then, for a few hours at a time.
      const bool away = (h / (k + 2)) % 5 == k % 5 || (h >= 100 && h < 103);
      v.push_back(away ? -20000 : 0.25 * k + 0.01 * h);
    }
    if (h == 60) v.assign(v.size(), 3.5);  // all equal
    records.push_back(v);
  }
  const std::vector<std::pair<int, std::string>> cases = {
      {4, "regression.txt"}, {12, "-0.0065"}, {12, "-0.0065 900 0.004"}};
  for (const auto& [method, line] : cases) {
    SCOPED_TRACE(line);
    Scene s(kRows, kColumns, kXll, kYll, kCell, ModelDate{0, 1, 5, 2023}, kHours);
    Section section;
    section.method = method;
    section.methodLine = line;
    section.stationLines = {s.WriteStations("st.txt", stations, records)};
    ASSERT_EQ(s.Build(section), 0) << s.console();
    std::vector<double> w(stations.size() + 1);
    for (int h = 0; h < kHours; ++h) {
      s.input->InterpolateTimeStep(s.Date(h));
      int differing = 0;
      for (int r = 1; r <= s.nrows; ++r)
        for (int c = 1; c <= s.ncols; ++c) {
          if (!s.Computed(r, c)) continue;
          const double x = s.coordX[r][c], y = s.coordY[r][c];
          const double searched = method == 4 ? s.input->NearestStationValue(0, w.data(), x, y)
                                              : s.input->LapseRateValue(x, y, s.dem[r][c]);
          differing += s.Cell(r, c) != searched;
        }
      ASSERT_EQ(differing, 0) << "hour " << h;
      s.input->ReadNextRecord();
    }
  }
}

// --- the elevation-dependent regression ------------------------------------------

namespace {

struct EdrStation {
  double x, y, z, v;
};

// A method-10 input over the given stations with the EDR line
// "Li Ui tolerance overlap cluster [lapse]"; the regression of the first
// record computed.
struct Edr {
  Scene scene{kRows, kColumns, kXll, kYll, kCell};
  std::vector<EdrStation> stations;
  Edr(const std::vector<EdrStation>& given, const std::string& line) : stations(given) {
    std::vector<Station> positions;
    std::vector<double> values;
    for (const EdrStation& s : given) {
      positions.push_back({s.x, s.y, s.z});
      values.push_back(s.v);
    }
    Section section;
    section.method = 10;
    section.methodLine = line;
    section.stationLines = {scene.WriteStations("st.txt", positions, {values})};
    EXPECT_EQ(scene.Build(section), 0) << scene.console();
    input().ComputeEDRRegression(0);
  }
  meteointerpol& input() { return *scene.input; }
  double I(int k) { return input().Regression().intercepts[static_cast<std::size_t>(k)]; }
  double G(int k) { return input().Regression().gradients[static_cast<std::size_t>(k)]; }
  double At(double z) { return input().RegressionValue(1, 1, kNodata, kNodata, z); }
  void ExpectFinite() {
    for (int k = 1; k <= 3; ++k) {
      EXPECT_TRUE(std::isfinite(I(k))) << k;
      EXPECT_TRUE(std::isfinite(G(k))) << k;
    }
    for (double v : {input().Regression().lowerInversionHeight,
                     input().Regression().upperInversionHeight, input().Regression().trendConstant,
                     input().Regression().trendX, input().Regression().trendY})
      EXPECT_TRUE(std::isfinite(v));
  }
};

// numpy's least-squares line (intercept, gradient) through (z, v) points.
std::pair<double, double> Line(const std::vector<std::pair<double, double>>& points) {
  std::string json = "{\"points\":[";
  for (std::size_t i = 0; i < points.size(); ++i)
    json += (i ? ",[" : "[") + Number(points[i].first) + "," + Number(points[i].second) + "]";
  const std::vector<double> r = Reference("line", json + "]}");
  return {r.at(0), r.at(1)};
}

double Wobble(int i) { return 0.05 * std::sin(1.7 * i); }

// Four stations below a lower inversion of 1000 m falling 0.6 per 100 m and
// four above it falling 0.3 per 100 m from the given intercept.
std::vector<EdrStation> TwoSlopes(double upperIntercept) {
  const double lows[] = {300, 500, 700, 850}, highs[] = {1200, 1500, 2000, 2300};
  std::vector<EdrStation> s;
  for (int i = 0; i < 4; ++i)
    s.push_back({501000.0 + 1900 * i, 5201000.0 + 700 * (i % 3), lows[i],
                 10 - 0.006 * lows[i] + Wobble(i)});
  for (int i = 0; i < 4; ++i)
    s.push_back({502000.0 + 1500 * i, 5203000.0 + 1100 * ((i + 1) % 3), highs[i],
                 upperIntercept - 0.003 * highs[i] + Wobble(i + 4)});
  return s;
}

std::vector<std::pair<double, double>> Points(const std::vector<EdrStation>& s, std::size_t from,
                                              std::size_t to) {
  std::vector<std::pair<double, double>> p;
  for (std::size_t i = from; i < to; ++i) p.emplace_back(s[i].z, s[i].v);
  return p;
}

}  // namespace

// Two regressions meeting within [Li - tolerance, Ui + tolerance]: two
// segments with the constant I1 below 0 m, and a trend plane of the
// residuals equal to numpy's.
TEST(MeteoRegression, TwoLinesMeetingWithinTheBand) {
  Edr edr(TwoSlopes(6.4), "1000 2000 100 0 50");
  const auto low = Line(Points(edr.stations, 0, 4));
  const auto high = Line(Points(edr.stations, 4, 8));
  const double U = (high.first - low.first) / (low.second - high.second);
  EXPECT_NEAR(edr.input().Regression().upperInversionHeight, U, 1e-6);
  EXPECT_EQ(edr.input().Regression().lowerInversionHeight, 0);
  EXPECT_NEAR(edr.I(1), low.first, 1e-9);
  EXPECT_EQ(edr.G(1), 0);
  EXPECT_NEAR(edr.I(2), low.first, 1e-9);
  EXPECT_NEAR(edr.G(2), low.second, 1e-12);
  EXPECT_NEAR(edr.I(3), high.first, 1e-9);
  EXPECT_NEAR(edr.G(3), high.second, 1e-12);
  EXPECT_NEAR(edr.At(-50), low.first, 1e-9);
  EXPECT_NEAR(edr.At(U), low.first + low.second * U, 1e-9);

  // The plane of the residuals about the segments, by numpy.
  std::string json = "{\"points\":[";
  for (std::size_t i = 0; i < edr.stations.size(); ++i) {
    const EdrStation& s = edr.stations[i];
    json += (i ? ",[" : "[") + Number(s.x) + "," + Number(s.y) + "," +
            Number(s.v - edr.At(s.z) + edr.I(1)) + "]";
  }
  const std::vector<double> plane = Reference("plane", json + "]}");
  EXPECT_NEAR(edr.input().Regression().trendConstant, plane.at(0),
              1e-6 * (1 + std::fabs(plane.at(0))));
  EXPECT_NEAR(edr.input().Regression().trendX, plane.at(1), 1e-12);
  EXPECT_NEAR(edr.input().Regression().trendY, plane.at(2), 1e-12);
  const double x = 503000, y = 5204000;
  const double shift = plane.at(0) + plane.at(1) * x + plane.at(2) * y - edr.I(1);
  for (double z : {-20.0, 500.0, 1800.0})
    EXPECT_NEAR(edr.input().RegressionValue(3, 4, x, y, z), edr.At(z) + shift, 1e-6);
}

// A plane fitted to the stations applies whatever its value at the map
// origin: a steep plane over projected coordinates has a constant far below
// -N, and every cell of method 10 still follows numpy's plane.
TEST(MeteoRegression, FittedPlaneWithConstantBelowMinusNIsApplied) {
  std::vector<EdrStation> s = TwoSlopes(6.4);
  for (EdrStation& e : s) e.v -= 0.004 * (e.x - 501000) + 0.002 * (e.y - 5201000);
  Edr edr(s, "1000 2000 100 0 50");
  std::string json = "{\"points\":[";
  for (std::size_t i = 0; i < s.size(); ++i)
    json += (i ? ",[" : "[") + Number(s[i].x) + "," + Number(s[i].y) + "," +
            Number(s[i].v - edr.At(s[i].z) + edr.I(1)) + "]";
  const std::vector<double> plane = Reference("plane", json + "]}");
  ASSERT_LT(plane.at(0), -9999) << "the case needs a constant below -N";
  EXPECT_TRUE(edr.input().Regression().trendPlane);

  Scene& scene = edr.scene;
  scene.input->InterpolateTimeStep(scene.Date(0));
  int cells = 0;
  for (int r = 1; r <= scene.nrows; ++r)
    for (int c = 1; c <= scene.ncols; ++c) {
      if (!scene.Computed(r, c)) continue;
      const double x = scene.coordX[r][c], y = scene.coordY[r][c], z = scene.dem[r][c];
      const double expected =
          edr.At(z) + plane.at(0) + plane.at(1) * x + plane.at(2) * y - edr.I(1);
      EXPECT_NEAR(scene.Cell(r, c), expected, 1e-6 * (1 + std::fabs(expected))) << r << "," << c;
      ++cells;
    }
  EXPECT_GT(cells, 0);
}

// Lines meeting outside the band: L = Li, U = Ui and a middle segment that
// joins them; a fixed lapse rate above U turns the upper segment about U.
TEST(MeteoRegression, ThreeSegmentsAndTheFixedLapseRate) {
  for (const char* line : {"1000 2000 100 0 50", "1000 2000 100 0 50 -0.0098"}) {
    SCOPED_TRACE(line);
    Edr edr(TwoSlopes(12), line);
    const auto low = Line(Points(edr.stations, 0, 4));
    const auto high = Line(Points(edr.stations, 4, 8));
    EXPECT_EQ(edr.input().Regression().lowerInversionHeight, 1000);
    EXPECT_EQ(edr.input().Regression().upperInversionHeight, 2000);
    EXPECT_NEAR(edr.At(400), low.first + low.second * 400, 1e-9);
    EXPECT_NEAR(edr.At(1000), low.first + low.second * 1000, 1e-9);
    EXPECT_NEAR(edr.At(2000), high.first + high.second * 2000, 1e-9);
    EXPECT_NEAR(edr.At(1500), (edr.At(1000) + edr.At(2000)) / 2, 1e-9);
    const double above = std::string(line).size() > 20 ? -0.0098 : high.second;
    EXPECT_NEAR(edr.At(2600) - edr.At(2000), 600 * above, 1e-9);
  }
}

// The border stations next to Li: with overlap 1 both join the other group;
// with overlap 0 the highest station below Li joins a single upper one.
TEST(MeteoRegression, OverlapOfTheBorderStations) {
  {
    Edr edr(TwoSlopes(6.4), "1000 2000 100 1 50");
    std::vector<EdrStation> s = edr.stations;
    auto lower = Points(s, 0, 4), upper = Points(s, 4, 8);
    lower.emplace_back(s[4].z, s[4].v);  // 1200 m joins below
    upper.emplace_back(s[3].z, s[3].v);  // 850 m joins above
    const auto low = Line(lower), high = Line(upper);
    EXPECT_NEAR(edr.G(2), low.second, 1e-12);
    EXPECT_NEAR(edr.G(3), high.second, 1e-12);
  }
  {
    std::vector<EdrStation> s = TwoSlopes(6.4);
    s.resize(6);  // one station above Li: 1500 m is gone too
    s.erase(s.begin() + 4);
    Edr edr(s, "1000 2000 100 0 50");
    const auto low = Line(Points(s, 0, 4));
    const auto high = Line({{s[3].z, s[3].v}, {s[4].z, s[4].v}});
    EXPECT_NEAR(edr.At(400), low.first + low.second * 400, 1e-9);
    EXPECT_NEAR(edr.I(3), high.first, 1e-9);
    EXPECT_NEAR(edr.G(3), high.second, 1e-12);
  }
}

// Clusters: three upper stations within 40 m of each other with a cluster
// range of 50 m are their mean point, which the upper line passes through
// together with the lower line's value at Li; two stations closer in
// elevation than the range give the constant of the lower one.
TEST(MeteoRegression, ClustersBecomeTheirMeanPoint) {
  {
    std::vector<EdrStation> s = TwoSlopes(6.4);
    s.resize(4);
    s.push_back({503000, 5206000, 1500, 2.0});
    s.push_back({505000, 5205000, 1520, 2.6});
    s.push_back({507000, 5204000, 1540, 1.7});
    Edr edr(s, "1000 2000 100 0 50");
    const auto low = Line(Points(s, 0, 4));
    const double zMean = 1520, vMean = (2.0 + 2.6 + 1.7) / 3;
    EXPECT_NEAR(edr.At(zMean), vMean, 1e-9);
    EXPECT_NEAR(edr.At(1000), low.first + low.second * 1000, 1e-9);
  }
  {
    // Alone, each is the other's border station and joins its group (the
    // lower group holds one station, and so does the upper): both groups
    // become the mean point. Stations closer to Li without a value are no
    // border stations: they change nothing.
    Edr alone({{501000, 5201000, 950, 4.0}, {505000, 5205000, 1010, 9.0}}, "1000 2000 100 0 100");
    Edr withGaps({{501000, 5201000, 950, 4.0},
                  {505000, 5205000, 1010, 9.0},
                  {503000, 5203000, 990, -20000},
                  {507000, 5207000, 1005, -20000}},
                 "1000 2000 100 0 100");
    for (double z : {0.0, 990.0, 3000.0}) {
      EXPECT_EQ(alone.At(z), 6.5);
      EXPECT_EQ(withGaps.At(z), 6.5);
    }
  }
}

// Three present stations give no trend, four a plane; a value of exactly -N
// is missing here but valid for the distance weighting of method 11.
TEST(MeteoRegression, TrendNeedsFourStationsAndMinusNIsMissing) {
  std::vector<EdrStation> s = {{501000, 5201000, 400, 5},
                               {506000, 5202000, 900, 2},
                               {503000, 5206000, 1500, -1},
                               {508000, 5207000, 2000, -9999}};
  {
    Edr edr(s, "1000 2000 100 0 50");
    EXPECT_EQ(edr.input().Regression().trendConstant, -10000);
    EXPECT_EQ(edr.input().Regression().trendX, -10000);
  }
  s.back().v = -4;
  Edr edr(s, "1000 2000 100 0 50");
  // Two points a line: the residuals are all I1, the plane is flat.
  EXPECT_NEAR(edr.input().Regression().trendConstant, edr.I(1), 1e-9);
  EXPECT_NEAR(edr.input().Regression().trendX, 0, 1e-12);

  s.back().v = -9999;
  Scene scene(kRows, kColumns, kXll, kYll, kCell);
  Section section;
  section.method = 11;
  section.methodLine = "1000 2000 100 0 50";
  section.fraction = 1;
  std::vector<Station> positions;
  std::vector<double> values;
  for (const EdrStation& e : s) {
    positions.push_back({e.x, e.y, e.z});
    values.push_back(e.v);
  }
  section.stationLines = {scene.WriteStations("st.txt", positions, {values})};
  ASSERT_EQ(scene.Build(section), 0) << scene.console();
  std::vector<double> w(5);
  EXPECT_NEAR(scene.input->IDWValue(0, w.data(), 508000, 5207000), -9999, 1e-3);
}

// Open divisions of the regression never give inf or NaN: stations on one straight
// line (no trend plane), a single lower station standing at Li, equal
// inversion heights with lines meeting outside the band, and a group at one
// elevation with no cluster range (its mean point).
TEST(MeteoRegression, DegenerateCasesStayFinite) {
  {
    std::vector<EdrStation> line;
    for (int i = 0; i < 6; ++i)
      line.push_back({501000.0 + 1000 * i, 5201000.0 + 500 * i, 300.0 + 350 * i, 8 - 0.004 * i});
    Edr edr(line, "1000 2000 100 0 50");
    edr.ExpectFinite();
    EXPECT_EQ(edr.input().Regression().trendConstant, -10000);
  }
  {
    std::vector<EdrStation> s = TwoSlopes(6.4);
    s.erase(s.begin(), s.begin() + 3);
    s.front().z = 1000;  // the one lower station at Li
    Edr edr(s, "1000 2000 100 0 50");
    edr.ExpectFinite();
    EXPECT_NEAR(edr.At(1000), s.front().v, 1e-9);
  }
  {
    Edr edr(TwoSlopes(12), "1000 1000 100 0 50");
    edr.ExpectFinite();
    const auto low = Line(Points(edr.stations, 0, 4));
    EXPECT_NEAR(edr.At(700), low.first + low.second * 700, 1e-9);
  }
  {
    std::vector<EdrStation> s = {{501000, 5201000, 500, 6},
                                 {506000, 5202000, 500, 8},
                                 {503000, 5206000, 1500, 1},
                                 {508000, 5207000, 2000, -2}};
    Edr edr(s, "1000 2000 100 0 0");
    edr.ExpectFinite();
    EXPECT_GT(edr.I(1), -9999);
  }
}

// --- methods of the step ---------------------------------------------------------

namespace {

// Regression records from the start on: coefficients 1..11 per step.
std::string RegressionText(Scene& s, const std::vector<std::vector<double>>& records) {
  std::string t = "jr mo heading\n";
  for (std::size_t k = 0; k < records.size(); ++k) {
    t += meteo_test::DateText(s.Date(static_cast<int>(k)));
    for (double v : records[k]) t.append(" ").append(Number(v));
    t += "\n";
  }
  kalmo_test::WriteTextFile(s.dir.file("regression.txt"), t);
  return s.dir.file("regression.txt");
}

// A regression without trend (its constant below -N): 6 falling 0.005 per metre up to 900 m, then
// 2.4 falling 0.001 per metre.
const std::vector<double> kRegression = {6, -0.005, 0, 6, -0.005, 900, 2.4, -0.001, -10000, 0, 0};
std::vector<double> MissingRegression() {
  std::vector<double> r = kRegression;
  r[0] = -10000;
  return r;
}

template <typename Check>
void ForComputedCells(Scene& s, Check check) {
  for (int r = 1; r <= s.nrows; ++r)
    for (int c = 1; c <= s.ncols; ++c)
      if (s.Computed(r, c)) check(r, c);
}

}  // namespace

// Methods 10 and 11 from the stations' regression; methods 2 and 3 from the
// file, whose missing record leaves method 2 nothing to interpolate from
// (the marker, counted and reported) and method 3 the distance weighting.
TEST(MeteoInterpolation, RegressionMethodsOnTheGrid) {
  std::vector<Station> positions;
  std::vector<double> values;
  for (const EdrStation& e : TwoSlopes(6.4)) {
    positions.push_back({e.x, e.y, e.z});
    values.push_back(e.v);
  }
  for (int method : {10, 11}) {
    SCOPED_TRACE(method);
    Scene s(kRows, kColumns, kXll, kYll, kCell);
    Section section;
    section.method = method;
    section.methodLine = "1000 2000 100 0 50";
    section.scaling = 1.5;
    section.fraction = 0.3;
    section.stationLines = {s.WriteStations("st.txt", positions, {values})};
    ASSERT_EQ(s.Build(section), 0) << s.console();
    s.input->ComputeEDRRegression(0);
    s.Step(0);
    std::vector<double> w(positions.size() + 1);
    ForComputedCells(s, [&](int r, int c) {
      const double x = s.coordX[r][c], y = s.coordY[r][c];
      const double R = s.input->RegressionValue(r, c, x, y, s.dem[r][c]);
      const double I = s.input->IDWValue(0, w.data(), x, y);
      const double expected = method == 10 ? R : 0.3 * I + 0.7 * R;
      EXPECT_NEAR(s.Cell(r, c), 1.5 * expected, 1e-9) << r << "," << c;
    });
  }
  for (int method : {2, 3}) {
    SCOPED_TRACE(method);
    Scene s(kRows, kColumns, kXll, kYll, kCell);
    Section section;
    section.method = method;
    section.scaling = 1.5;
    section.stationLines = {s.WriteStations("st.txt", positions, {values})};
    section.methodLine = RegressionText(
        s, {kRegression, MissingRegression(), kRegression, kRegression, kRegression, kRegression});
    ASSERT_EQ(s.Build(section), 0) << s.console();
    s.Step(0);
    ForComputedCells(s, [&](int r, int c) {
      const double z = s.dem[r][c];
      const double R = z > 900 ? 2.4 - 0.001 * z : 6 - 0.005 * z;
      if (method == 2) {
        EXPECT_NEAR(s.Cell(r, c), 1.5 * R, 1e-9);
      }
    });
    s.Step(1);
    std::vector<double> w(positions.size() + 1);
    int cells = 0;
    ForComputedCells(s, [&](int r, int c) {
      ++cells;
      if (method == 2)
        EXPECT_EQ(s.Cell(r, c), 1.5 * -10000);
      else
        EXPECT_NEAR(s.Cell(r, c),
                    1.5 * s.input->IDWValue(0, w.data(), s.coordX[r][c], s.coordY[r][c]), 1e-9);
    });
    EXPECT_EQ(s.input->UncoveredCells(), method == 2 ? cells : 0);
    EXPECT_EQ(s.Logged(std::to_string(cells) + " cells without any station value"), method == 2);
  }
}

namespace {}  // namespace

// All valid values equal: every method but 2, 9, 10 and 12 gives the common
// value without interpolating (6 and 8 too); method 12 applies its lapse
// rate from the nearest station with a value (station 1 has none and stays
// without). Without any valid value the cells hold the post-processed
// no-value marker.
TEST(MeteoInterpolation, AllEqualShortcut) {
  const std::vector<Station> stations = MeshStations();
  const std::vector<double> equal(stations.size(), 4.0);
  std::vector<double> firstMissing = equal;
  firstMissing[0] = -20000;
  struct Case {
    int method;
    std::string line;
  };
  for (const Case& c : std::vector<Case>{{1, "x"},
                                         {3, ""},
                                         {4, "x"},
                                         {5, "x"},
                                         {6, "x"},
                                         {7, "x"},
                                         {8, "x"},
                                         {11, "1000 2000 100 0 50"},
                                         {12, "-0.0065"}}) {
    SCOPED_TRACE(c.method);
    Scene s(kRows, kColumns, kXll, kYll, kCell);
    Section section;
    section.method = c.method;
    const std::vector<double>& values = c.method == 12 ? firstMissing : equal;
    const std::string file = s.WriteStations("st.txt", stations, {values});
    section.stationLines = {file};
    if (c.method == 6 || c.method == 8)
      section.stationLines.push_back(
          s.WriteStations("gradients.txt", stations, {std::vector<double>(20, 0.01)}));
    section.methodLine = c.method == 3 ? RegressionText(s, {kRegression}) : c.line;
    ASSERT_EQ(s.Build(section), 0) << s.console();
    if (c.method == 11) s.input->ComputeEDRRegression(0);
    s.input->InterpolateTimeStep(s.Date(0));
    EXPECT_EQ(s.input->Stations().File(0).values[1], c.method == 12 ? -10000 : 4.0);
    ForComputedCells(s, [&](int r, int col) {
      if (c.method != 12) {
        EXPECT_EQ(s.Cell(r, col), 4.0) << r << "," << col;
        return;
      }
      // The nearest station with a value, the first of equal distances.
      int nearest = 0;
      double best = 0;
      for (std::size_t i = 1; i < stations.size(); ++i) {
        const double q = std::pow(stations[i].x - s.coordX[r][col], 2) +
                         std::pow(stations[i].y - s.coordY[r][col], 2);
        if (nearest == 0 || q < best) {
          nearest = static_cast<int>(i) + 1;
          best = q;
        }
      }
      const double zs = stations[static_cast<std::size_t>(nearest - 1)].z;
      EXPECT_NEAR(s.Cell(r, col), 4.0 + (s.dem[r][col] - zs) * -0.0065, 1e-9);
    });
  }
  Scene s(kRows, kColumns, kXll, kYll, kCell);
  Section section;
  section.lowerLimit = -50;
  section.lowerReplacement = 0;
  section.stationLines = {
      s.WriteStations("st.txt", stations, {std::vector<double>(20, -20000), equal})};
  ASSERT_EQ(s.Build(section), 0) << s.console();
  s.Step(0);
  int cells = 0;
  ForComputedCells(s, [&](int r, int c) {
    EXPECT_EQ(s.Cell(r, c), 0.0);
    ++cells;
  });
  EXPECT_EQ(s.input->UncoveredCells(), cells);
  EXPECT_TRUE(s.Logged(std::to_string(cells) + " cells without any station value"));
  s.Step(1);
  ForComputedCells(s, [&](int r, int c) { EXPECT_EQ(s.Cell(r, c), 4.0); });
  EXPECT_EQ(s.input->UncoveredCells(), 0);
}

// The warning for cells without any station value names what they hold
// after the scaling factor and the limits, which is what the grid holds.
TEST(MeteoInterpolation, UncoveredCellsWarningNamesTheirValue) {
  struct Case {
    const char* what;
    double scaling, lowerLimit, lowerReplacement, upperLimit, upperReplacement;
    double held;
    const char* text;
  };
  const Case cases[] = {
      {"no limit reached", 1, -1e6, -1e6, 1e6, 1e6, -10000, "they hold -10000 after"},
      {"scaled", 0.5, -1e6, -1e6, 1e6, 1e6, -5000, "they hold -5000 after"},
      {"lower replacement", 1, -100, -555, 1e6, 1e6, -555, "they hold -555 after"},
      {"upper replacement", -1, -100, -555, 500, 499, 499, "they hold 499 after"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scene s(kRows, kColumns, kXll, kYll, kCell);
    Section section;
    section.scaling = c.scaling;
    section.lowerLimit = c.lowerLimit;
    section.lowerReplacement = c.lowerReplacement;
    section.upperLimit = c.upperLimit;
    section.upperReplacement = c.upperReplacement;
    section.stationLines = {s.WriteStations(
        "st.txt", ScatteredStations(), {std::vector<double>(ScatteredStations().size(), -20000)})};
    ASSERT_EQ(s.Build(section), 0) << s.console();
    s.Step(0);
    int cells = 0;
    ForComputedCells(s, [&](int r, int col) {
      EXPECT_EQ(s.Cell(r, col), c.held) << r << "," << col;
      ++cells;
    });
    EXPECT_TRUE(s.Logged(std::to_string(cells) + " cells without any station value"))
        << s.console();
    EXPECT_TRUE(s.Logged(c.text)) << s.console();
    EXPECT_FALSE(s.Logged("before the scenario")) << s.console();
  }
}

// Scaling, the limits, the scenario of the day (SzenMeth 1 adds, 3 turns
// percentages into factors that multiply; on the 15th a day of the previous
// month weighs 1/G) and the scaling grid, in this order.
TEST(MeteoInterpolation, PostProcessingInOrder) {
  const std::vector<Station> stations = {{501000, 5201000, 500}, {506000, 5204000, 900}};
  // Two scenario rows, west and east; February and March values.
  const double feb[2] = {28, 0}, mar[2] = {56, 28};
  for (int method : {1, 3}) {
    SCOPED_TRACE(method);
    Scene s(kRows, kColumns, kXll, kYll, kCell);
    Section section;
    section.method = 4;
    section.scaling = 2;
    section.lowerLimit = 5;
    section.lowerReplacement = 1;
    section.upperLimit = 50;
    section.upperReplacement = 55;
    section.stationLines = {s.WriteStations("st.txt", stations, {{2.0, 30.0}})};
    std::string table = "1\n" + std::to_string(method) + "  SzenMeth\n2  SzenNum\n";
    const double xs[2] = {501000, 507000};
    for (int row = 0; row < 2; ++row) {
      table += Number(xs[row]) + " 5203000";
      for (int m = 1; m <= 12; ++m)
        table.append(" ").append(Number(m == 2 ? feb[row] : m == 3 ? mar[row] : 99));
      table += "\n";
    }
    table.pop_back();
    section.scenarios = table;
    s.AddGrid("ScalingGrid_temperature", [](int, int c) { return 1 + 0.01 * c; });
    ASSERT_EQ(s.Build(section), 0) << s.console();
    s.Step(0);
    ForComputedCells(s, [&](int r, int c) {
      const double x = s.coordX[r][c], y = s.coordY[r][c];
      const bool west = std::pow(x - 501000, 2) + std::pow(y - 5201000, 2) <
                        std::pow(x - 506000, 2) + std::pow(y - 5204000, 2);
      double v = west ? 2 * 2.0 : 2 * 30.0;
      v = v < 5 ? 1 : v > 50 ? 55 : v;
      const int row = std::pow(x - xs[0], 2) < std::pow(x - xs[1], 2) ? 0 : 1;
      auto change = [&](double percent) { return method == 3 ? 1 + percent / 100 : percent; };
      const double day = change(feb[row]) / 28 + 27.0 / 28 * change(mar[row]);
      v = method == 1 ? v + day : v * day;
      EXPECT_NEAR(s.Cell(r, c), v * (1 + 0.01 * c), 1e-9) << r << "," << c;
    });
  }
}

// A record one hour off the model date stops the step with 52, naming both
// dates; the step line is written at the log interval.
TEST(MeteoInterpolation, DateCheckAndStepLine) {
  {
    Scene s(kRows, kColumns, kXll, kYll, kCell);
    Section section;
    section.stationLines = {s.WriteStations("st.txt", ScatteredStations(), {ScatteredValues()})};
    ASSERT_EQ(s.Build(section), 0) << s.console();
    int code = 0;
    try {
      s.input->InterpolateTimeStep(s.Date(1));
    } catch (int thrown) {
      code = thrown;
    }
    EXPECT_EQ(code, 52);
    EXPECT_TRUE(
        s.Logged("error in date columns of temperature\n\nfirst Meteo data set (this is "
                 "the set from which data is get:\n15.3.2023 13. h\n\nbut in "
                 "temperature:\n15.3.2023 12. h\n\n" +
                 std::string(77, '-')))
        << s.console();
  }
  for (int interval : {24, 1}) {
    SCOPED_TRACE(interval);
    Scene s(kRows, kColumns, kXll, kYll, kCell, ModelDate{22, 15, 3, 2023});
    s.args.logInterval = interval;
    Section section;
    section.stationLines = {s.WriteStations("st.txt", ScatteredStations(), {ScatteredValues()})};
    ASSERT_EQ(s.Build(section), 0) << s.console();
    for (int k = 0; k < 4; ++k) s.Step(k);
    EXPECT_TRUE(s.Logged("         temperature 16.3.2023 0. h \n"));
    EXPECT_EQ(s.Logged("         temperature 15.3.2023 23. h \n"), interval == 1);
    EXPECT_EQ(s.Logged("         temperature 16.3.2023 1. h \n"), interval == 1);
  }
}

// The clock's file may write a midnight as hour 24 of the day before where
// another input's file writes hour 0 of the next day: the same step. Before,
// the step stopped with 52. The input takes the step in the clock's form,
// so that what falls due at a day's or a year's end falls due alike.
TEST(MeteoInterpolation, MidnightOfTheClockInTheOtherFormIsTheSameStep) {
  Scene s(kRows, kColumns, kXll, kYll, kCell, ModelDate{23, 31, 12, 2019});
  Section section;
  section.stationLines = {s.WriteStations("st.txt", ScatteredStations(), {ScatteredValues()})};
  ASSERT_EQ(s.Build(section), 0) << s.console();
  s.Step(0);
  ASSERT_EQ(calendar::Text(s.input->currentDate), "1.1.2020 0 h");
  EXPECT_EQ(kalmo_test::ThrownCode([&] {
              s.input->InterpolateTimeStep(ModelDate{24, 31, 12, 2019});
            }),
            0)
      << s.console();
  EXPECT_EQ(calendar::Text(s.input->currentDate), "31.12.2019 24 h");
  // An hour off is still refused.
  s.input->ReadNextRecord();
  EXPECT_EQ(kalmo_test::ThrownCode([&] {
              s.input->InterpolateTimeStep(ModelDate{24, 1, 1, 2020});
            }),
            52);
}

namespace {

std::string AsciiGrid(Scene& s, const std::string& name, double offset) {
  std::string t = "ncols " + std::to_string(s.ncols) + "\nnrows " + std::to_string(s.nrows) +
                  "\nxllcorner " + Number(kXll) + "\nyllcorner " + Number(kYll) + "\ncellsize " +
                  Number(kCell) + "\nnodata_value -9999\n";
  for (int r = 1; r <= s.nrows; ++r) {
    for (int c = 1; c <= s.ncols; ++c) t.append(" ").append(Number(offset + r + 0.01 * c));
    t += "\n";
  }
  kalmo_test::WriteTextFile(s.dir.file(name), t);
  return s.dir.file(name);
}

}  // namespace

// Scenario grids, one per month: SzenMeth 6 adds the month's grid, 5
// multiplies by it; the grid is read again when the month changes, and
// Ctrl-C then still brings the menu (the reader leaves it at its default
// action, which would end the run).
TEST(MeteoInterpolation, MonthlyScenarioGrids) {
  for (int method : {5, 6}) {
    SCOPED_TRACE(method);
    Scene s(kRows, kColumns, kXll, kYll, kCell, ModelDate{22, 31, 3, 2023});
    std::string files = "1\n" + std::to_string(method) + "  SzenMeth\n";
    for (int month = 1; month <= 12; ++month)
      files += AsciiGrid(s, "month" + std::to_string(month) + ".asc", month) + "\n";
    files.pop_back();
    Section section;
    section.method = 4;
    section.scenarios = files;
    section.stationLines = {s.WriteStations("st.txt", ScatteredStations(), {ScatteredValues()})};
    ASSERT_EQ(s.Build(section), 0) << s.console();
    std::vector<double> w(ScatteredStations().size() + 1);
    for (int k = 0; k < 3; ++k) {
      RestoreDefaultInterrupt();
      s.Step(k);
      const int month = k < 2 ? 3 : 4;
      if (month == 4) {
        struct sigaction now {};
        sigaction(SIGINT, nullptr, &now);
        EXPECT_EQ(now.sa_handler, &OnInterrupt);
      }
      ForComputedCells(s, [&](int r, int c) {
        const double v = s.input->NearestStationValue(0, w.data(), s.coordX[r][c], s.coordY[r][c]);
        const double g = month + r + 0.01 * c;
        EXPECT_NEAR(s.Cell(r, c), method == 6 ? v + g : v * g, 1e-9) << k;
      });
    }
    RestoreDefaultInterrupt();
    EXPECT_EQ(s.input->ScenarioMonth(), 4);
    EXPECT_EQ(s.registry[s.input->ScenarioGridEntry()].fileName, s.dir.file("month4.asc"));
  }
}

// Method 9 reads the grid of each list entry (scaled once); "-9999" reads
// the last grid again, and stops the run with 1050 before any grid was read.
// The point evaluation returns the grid's value as the step left it.
TEST(MeteoInterpolation, GridsOfMethod9) {
  for (bool startsMissing : {false, true}) {
    SCOPED_TRACE(startsMissing);
    Scene s(kRows, kColumns, kXll, kYll, kCell);
    const std::string a = AsciiGrid(s, "a.asc", 100), b = AsciiGrid(s, "b.asc", 200);
    std::string list = meteo_test::Header(1);
    const std::vector<std::string> names = {startsMissing ? "-9999" : a, "-9999", b, b, b, b};
    for (int k = 0; k < Scene::kSteps; ++k)
      list += meteo_test::DateText(s.Date(k)) + " " + names[static_cast<std::size_t>(k)] + "\n";
    kalmo_test::WriteTextFile(s.dir.file("grids.txt"), list);
    Section section;
    section.method = 9;
    section.scaling = 2;
    section.stationLines = {s.dir.file("grids.txt")};
    section.methodLine = "8.916787e-5 0.0767528404 127 6e-6 0.098";
    ASSERT_EQ(s.Build(section), 0) << s.console();
    if (startsMissing) {
      int code = 0;
      try {
        s.Step(0);
      } catch (int thrown) {
        code = thrown;
      }
      EXPECT_EQ(code, 1050);
      EXPECT_TRUE(s.Logged("interpolation method 9 (read from grid) no valid grid name was found"));
      continue;
    }
    for (int k = 0; k < 3; ++k) {
      s.Step(k);
      const double offset = k < 2 ? 100 : 200;
      ForComputedCells(s, [&](int r, int c) {
        EXPECT_NEAR(s.Cell(r, c), 2 * (offset + r + 0.01 * c), 1e-9) << k;
      });
    }
    std::vector<double> w(2);
    EXPECT_EQ(s.input->InterpolateAtPoint(w.data(), s.coordX[7][9], s.coordY[7][9], 0),
              s.Cell(7, 9));
  }
}

// A GIF grid is no sample of one pixel: a cell takes the colour indices of
// the four pixel centres around its lower-left corner, interpolated, and
// then mapped; a cell with the nodata pixel 255 among its four has no
// value, which method 9 fills with 0.
TEST(MeteoInterpolation, GifGridsOfMethod9) {
  Scene s(kRows, kColumns, kXll, kYll, kCell);
  // Pixels of a cell's size, one more row and column around the grid: each
  // corner lies midway between four pixel centres.
  const int width = kColumns + 2, height = kRows + 2, hole = width * 5 + 7;
  const std::string gif = s.dir.file("rain.gif");
  int status = -1;
  kalmo_test::RunCommand(
      std::string(KALMO_TEST_PYTHON) + " -c \"from PIL import Image; w, h = " +
          std::to_string(width) + ", " + std::to_string(height) +
          "; im = Image.new('P', (w, h)); im.putdata([255 if k == " + std::to_string(hole) +
          " else 10 + 4 * (k % 7) for k in range(w * h)]); "
          "im.putpalette(list(range(256)) * 3); im.save('" +
          gif + "', optimize=False)\"",
      &status);
  ASSERT_EQ(status, 0);
  static constexpr auto kPixel = [](int) { return kCell; };
  static constexpr auto kLeft = [](int) { return kXll - kCell; };
  static constexpr auto kBottom = [](int) { return kYll - kCell; };
  std::string list = meteo_test::HeaderAt(1, 0, kPixel, kLeft, kBottom);
  for (int k = 0; k < Scene::kSteps; ++k)
    list += meteo_test::DateText(s.Date(k)) + " " + gif + "\n";
  kalmo_test::WriteTextFile(s.dir.file("grids.txt"), list);
  Section section;
  section.method = 9;
  section.stationLines = {s.dir.file("grids.txt")};
  section.methodLine = "2 0.01 127 3 0.001";
  ASSERT_EQ(s.Build(section), 0) << s.console();
  s.Step(0);
  // Pixel (i, j), from the top left; cell (r, c) lies between rows r + 1
  // and r + 2 and columns c and c + 1.
  const auto index = [&](int i, int j) {
    const int k = (i - 1) * width + j - 1;
    return k == hole ? 255 : 10 + 4 * (k % 7);
  };
  int holes = 0;
  ForComputedCells(s, [&](int r, int c) {
    const int four[] = {index(r + 1, c), index(r + 1, c + 1), index(r + 2, c), index(r + 2, c + 1)};
    const bool nodata = std::ranges::find(four, 255) != std::end(four);
    holes += nodata;
    const double mean = (four[0] + four[1] + four[2] + four[3]) / 4.0;
    EXPECT_NEAR(s.Cell(r, c), nodata ? 0 : 2 * std::exp(0.01 * mean), 1e-12) << r << " " << c;
  });
  EXPECT_EQ(holes, 4);
}

// The bilinear methods reproduce a surface a + b x + c y + d x y between the
// four look-up stations of each cell; cells without four corners take the
// distance weighting. Method 6 adds the gradients times the elevation, the
// rotated mesh reproduces a plane in its own frame.
TEST(MeteoInterpolation, BilinearSurfaces) {
  auto surface = [](double x, double y) {
    const double u = x - 500000, v = y - 5200000;
    return 3 + 0.001 * u - 0.0005 * v + 1e-7 * u * v;
  };
  struct Case {
    const char* what;
    int method;
    double turn;  // degrees the mesh is turned
  };
  for (const Case& c :
       {Case{"bilinear", 5, 0}, Case{"with gradients", 6, 0}, Case{"turned mesh", 5, 30}}) {
    SCOPED_TRACE(c.what);
    Scene s(kRows, kColumns, kXll, kYll, kCell);
    std::vector<Station> stations = MeshStations();
    const double a = c.turn * 3.14159265359 / 180;
    for (Station& st : stations) {
      const double dx = st.x - 504400, dy = st.y - 5203300;
      st.x = 504400 + dx * std::cos(a) - dy * std::sin(a);
      st.y = 5203300 + dx * std::sin(a) + dy * std::cos(a);
    }
    std::vector<double> values, gradients(stations.size(), 0.004);
    for (const Station& st : stations)
      values.push_back(c.turn != 0 ? 3 + 0.001 * (st.x - 500000) - 0.0005 * (st.y - 5200000)
                                   : surface(st.x, st.y));
    gradients[6] = -20000;  // station 7 has no gradient
    Section section;
    section.method = c.method;
    section.stationLines = {s.WriteStations("st.txt", stations, {values})};
    if (c.method == 6)
      section.stationLines.push_back(s.WriteStations("gr.txt", stations, {gradients}));
    ASSERT_EQ(s.Build(section), 0) << s.console();
    if (c.turn != 0) {
      EXPECT_NEAR(s.input->Geometry().Slope(), a, 1e-9);
    }
    s.Step(0);
    std::vector<double> w(stations.size() + 1);
    int exact = 0;
    ForComputedCells(s, [&](int r, int col) {
      const double x = s.input->Geometry().CoordX()[r][col],
                   y = s.input->Geometry().CoordY()[r][col];
      bool corners = true, seven = false;
      for (auto k : {StationGeometry::kK0, StationGeometry::kKx, StationGeometry::kKy,
                     StationGeometry::kKxy}) {
        corners = corners && s.input->Geometry().LookupStation(r, col, k) > 0;
        seven = seven || s.input->Geometry().LookupStation(r, col, k) == 7;
      }
      const double px = s.coordX[r][col], py = s.coordY[r][col];
      double expected =
          c.turn != 0 ? 3 + 0.001 * (px - 500000) - 0.0005 * (py - 5200000) : surface(px, py);
      if (!corners) expected = s.input->AnisotropicIDWValue(0, w.data(), x, y);
      if (c.method == 6) {
        const double g =
            !corners || seven ? s.input->AnisotropicIDWValue(1, w.data(), x, y) : 0.004;
        expected += g * s.dem[r][col];
      }
      if (corners) ++exact;
      EXPECT_NEAR(s.Cell(r, col), expected, 1e-9) << r << "," << col;
    });
    EXPECT_GT(exact, 200);
  }
}

namespace {

// Five columns of four stations, the columns unevenly spaced with a strong
// east-west gradient (0.05 per metre, 2.5 per half cell); the first column
// half a cell west of the first cell corner and the southern row on cell
// corners, so that each cell's node stands at the cell's own position.
constexpr double kMeshXs[5] = {950, 1750, 2650, 3850, 4950};
// From the north; the inner rows off the cell rows, so that no node stands
// on the last station of a run (where the spline gives no value).
constexpr double kMeshYs[4] = {5000, 3950, 3050, 2000};

double Residual(double x, double y) {
  return 0.05 * (x - 950) + 3 * std::sin(y / 700) + 2e-6 * (x - 2500) * (x - 2500);
}
double Gradient(double x, double y) { return 0.001 + 1e-6 * x - 2e-7 * y; }

std::vector<Station> SplineStations() {
  std::vector<Station> s;
  for (double y : kMeshYs)
    for (double x : kMeshXs) s.push_back({x, y, 300 + 0.1 * x});
  return s;
}

// The residuals and gradients of the spline stations.
void SplineValues(const std::vector<Station>& stations, std::vector<double>& residuals,
                  std::vector<double>& gradients) {
  for (const Station& st : stations) {
    residuals.push_back(Residual(st.x, st.y));
    gradients.push_back(Gradient(st.x, st.y));
  }
}

// scipy's two-pass natural spline surface through the mesh at every
// computed cell's position; nan where no run covers it. Station "missing"
// (1-based, 0 for none) has no value.
std::vector<double> SplineReference(Scene& s, double (*f)(double, double), int missing) {
  std::ostringstream text;
  text.precision(17);
  text << "4 5\n";
  for (int pass = 0; pass < 3; ++pass) {
    int station = 0;
    for (double y : kMeshYs) {
      for (double x : kMeshXs) {
        const double v = ++station == missing ? -9999 : f(x, y);
        text << (pass == 0 ? x : pass == 1 ? y : v) << ' ';
      }
      text << '\n';
    }
  }
  std::vector<std::pair<double, double>> points;
  ForComputedCells(s, [&](int r, int c) { points.emplace_back(s.coordX[r][c], s.coordY[r][c]); });
  text << points.size() << '\n';
  for (const auto& p : points) text << p.first << ' ' << p.second << '\n';
  kalmo_test::TempDir dir;
  kalmo_test::WriteTextFile(dir.file("mesh.txt"), text.str());
  int status = -1;
  std::istringstream out(
      kalmo_test::RunPython("spline_reference.py", "surface " + dir.file("mesh.txt"), &status));
  EXPECT_EQ(status, 0);
  std::vector<double> values;
  for (std::string word; out >> word;) values.push_back(std::stod(word));
  EXPECT_EQ(values.size(), points.size());
  return values;
}

}  // namespace

// Methods 7 and 8 against scipy at each cell's own position (a value one or
// two cells east would differ by 5 to 10); where the spline of a file does
// not cover a cell, that file's distance weighting stands in (method 8 never
// takes a residual without its gradient). A missing station splits its runs
// whatever the section's nodata value (here its marker is -501).
TEST(MeteoInterpolation, SplineCellsLandInPlace) {
  struct Case {
    int method, missing, missingGradient;
  };
  for (const Case& c : {Case{7, 0, 0}, Case{8, 0, 0}, Case{7, 8, 0}, Case{8, 8, 13}}) {
    const int method = c.method;
    SCOPED_TRACE(std::to_string(method) + ", missing " + std::to_string(c.missing) + " and " +
                 std::to_string(c.missingGradient));
    Scene s(30, 40, 1000, 2000, 100);
    const std::vector<Station> stations = SplineStations();
    std::vector<double> residuals, gradients;
    SplineValues(stations, residuals, gradients);
    if (c.missing > 0) residuals[static_cast<std::size_t>(c.missing - 1)] = 1000;
    if (c.missingGradient > 0) gradients[static_cast<std::size_t>(c.missingGradient - 1)] = 1000;
    Section section;
    section.nodata = 500;
    section.method = method;
    section.stationLines = {s.WriteStations("res.txt", stations, {residuals})};
    if (method == 8)
      section.stationLines.push_back(s.WriteStations("gr.txt", stations, {gradients}));
    ASSERT_EQ(s.Build(section), 0) << s.console();
    EXPECT_EQ(s.input->Geometry().MeshRows(), 4);
    EXPECT_EQ(s.input->Geometry().MeshColumns(), 5);
    EXPECT_EQ(s.input->Geometry().Ratio(), 1);
    s.Step(0);
    const std::vector<double> first = SplineReference(s, Residual, c.missing);
    const std::vector<double> second = method == 8 ? SplineReference(s, Gradient, c.missingGradient)
                                                   : std::vector<double>(first.size(), 0.0);
    std::vector<double> w(stations.size() + 1);
    std::size_t k = 0;
    int covered = 0, fallBack = 0;
    ForComputedCells(s, [&](int r, int c) {
      double a = first[k], b = second[k++];
      const double x = s.coordX[r][c], y = s.coordY[r][c];
      if (std::isnan(a)) a = s.input->IDWValue(0, w.data(), x, y);
      if (std::isnan(b)) b = s.input->IDWValue(1, w.data(), x, y);
      const bool spline = !std::isnan(first[k - 1]) && !std::isnan(second[k - 1]);
      covered += spline;
      fallBack += method == 8 && !spline;
      EXPECT_NEAR(s.Cell(r, c), a + b * s.dem[r][c], spline ? 1e-7 : 1e-9) << r << "," << c;
    });
    EXPECT_GT(covered, c.missing > 0 ? 500 : 1000);
    if (c.missingGradient > 0) {
      EXPECT_GT(fallBack, 20);
    }
  }
}

// --- station geometry -------------------------------------------------------------

namespace {

// A mesh of the given columns and rows, 1000 m apart along its rows and
// 1200 m along its columns, turned by the given degrees about the basin's
// centre.
std::vector<Station> TurnedMesh(int columns, int rows, double degrees) {
  const double a = degrees * 3.14159265359 / 180;
  std::vector<Station> s;
  for (int r = 0; r < rows; ++r)
    for (int j = 0; j < columns; ++j) {
      const double u = 1000.0 * (j - 1), v = 1200.0 * (r - 1);
      s.push_back({503700 + u * std::cos(a) - v * std::sin(a),
                   5203000 + u * std::sin(a) + v * std::cos(a), 500});
    }
  return s;
}

int BuildWith(Scene& s, int method, const std::vector<Station>& stations, double slope = 0,
              double ratio = 1) {
  Section section;
  section.method = method;
  section.slope = slope;
  section.ratio = ratio;
  std::vector<double> values;
  for (std::size_t i = 0; i < stations.size(); ++i) values.push_back(1.0 + 0.5 * i);
  section.stationLines = {s.WriteStations("st.txt", stations, {values})};
  if (method == 6 || method == 8) section.stationLines.push_back(section.stationLines[0]);
  return s.Build(section);
}

}  // namespace

// The mesh methods take the slope from the directions to the nearest
// stations: 30 for a mesh turned by 30 degrees, -10 for 80, none for an
// axis-parallel mesh (no rotated grids then). A WARNING says so when the
// section's anisotropy differs.
TEST(MeteoStationGeometry, MeshDirectionReplacesTheSection) {
  struct Case {
    double turn, slope, ratio, sectionSlope, sectionRatio;
  };
  for (const Case& c : {Case{30, 30, 0.995, 55, 0.3}, Case{80, -10, 0.995, 55, 0.3},
                        Case{0, 0, 1, 55, 0.3}, Case{0, 0, 1, 0, 1}}) {
    SCOPED_TRACE(c.turn);
    Scene s(kRows, kColumns, kXll, kYll, kCell);
    ASSERT_EQ(BuildWith(s, 7, TurnedMesh(3, 3, c.turn), c.sectionSlope, c.sectionRatio), 0)
        << s.console();
    const bool replaced = c.sectionSlope != c.slope || c.sectionRatio != c.ratio;
    EXPECT_EQ(
        s.Logged("temperature (interpolation method 7): the anisotropy of the section "
                 "(slope " +
                 std::string(c.sectionSlope == 55 ? "55 degrees, b/a 0.3" : "0 degrees, b/a 1") +
                 ") gives way to the direction of the station mesh of " + s.dir.file("st.txt") +
                 " (slope "),
        replaced)
        << s.console();
    EXPECT_NEAR(s.input->Geometry().Slope(), c.slope * 3.14159265359 / 180, 1e-9);
    EXPECT_EQ(s.input->Geometry().Ratio(), c.ratio);
    EXPECT_EQ(s.input->Geometry().MeshRows(), 3);
    EXPECT_EQ(s.input->Geometry().MeshColumns(), 3);
    const int entry = s.input->Geometry().RotatedXEntry();
    EXPECT_EQ(entry > 0, c.ratio < 1);
    if (entry > 0) {
      EXPECT_EQ(s.registry[entry].internalName, "CoordXRot_temperature");
      EXPECT_EQ(s.registry[s.input->Geometry().RotatedYEntry()].internalName,
                "CoordYRot_temperature");
      EXPECT_EQ(s.input->Geometry().CoordX(), s.registry[entry].grid);
      s.input->Cleanup();
      s.input.reset();
      EXPECT_TRUE(s.registry[entry].IsFree());
    }
  }
}

// Meshes and the station cases the methods cannot work with: three columns
// of four make a 4 x 3 mesh, one station less stops with 70, and so do a
// single station, stations in one column (no right neighbour) and the
// anisotropy outside its range (54).
TEST(MeteoStationGeometry, MeshesAndRefusals) {
  {
    Scene s(kRows, kColumns, kXll, kYll, kCell);
    ASSERT_EQ(BuildWith(s, 8, TurnedMesh(3, 4, 0)), 0) << s.console();
    EXPECT_EQ(s.input->Geometry().MeshRows(), 4);
    EXPECT_EQ(s.input->Geometry().MeshColumns(), 3);
    // Row 1 is the northernmost: station 10 (top left), then 11 and 12.
    EXPECT_EQ(s.input->Geometry().MeshStation()[1][1], 10);
    EXPECT_EQ(s.input->Geometry().MeshStation()[4][3], 3);
  }
  struct Case {
    const char* what;
    int method;
    std::vector<Station> stations;
    double slope, ratio;
    int code;
    std::string message;
  };
  std::vector<Station> gap = TurnedMesh(3, 4, 0);
  gap.erase(gap.begin() + 4);
  const std::vector<Case> cases = {
      {"a station less", 7, gap, 0, 1, 70,
       "Error converting the station coordinates into a grid:\nThe actual version"},
      {"one station", 5, {{503000, 5203000, 500}}, 0, 1, 70, "needs at least 2 stations"},
      {"one column", 6, TurnedMesh(1, 4, 0), 0, 1, 70, "form no mesh"},
      {"slope 90.5", 1, TurnedMesh(2, 2, 0), 90.5, 0.5, 54,
       "anisotropy slope has to range from -90 to +90 degree"},
      {"ratio 0", 4, TurnedMesh(2, 2, 0), 10, 0, 54, "ratio of anisotropy has to range"},
      {"ratio above 1", 12, TurnedMesh(2, 2, 0), 10, 1.5, 54, "ratio of anisotropy has to range"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scene s(kRows, kColumns, kXll, kYll, kCell);
    if (c.method == 12) {
      Section section;
      section.method = 12;
      section.methodLine = "-0.0065";
      section.slope = c.slope;
      section.ratio = c.ratio;
      section.stationLines = {s.WriteStations("st.txt", c.stations, {{1, 2, 3, 4}})};
      EXPECT_EQ(s.Build(section), c.code);
    } else {
      EXPECT_EQ(BuildWith(s, c.method, c.stations, c.slope, c.ratio), c.code);
    }
    EXPECT_TRUE(s.Logged(c.message)) << s.console();
  }
}

// --- after the cells --------------------------------------------------------------

// Cells of a hydrologic response unit take the value of its master cell; the
// zone statistics table holds the zones' means weighted by "RelCellArea".
TEST(MeteoInterpolation, HruCellsAndZoneStatistics) {
  Scene s(kRows, kColumns, kXll, kYll, kCell);
  const std::vector<HRURecord> units = {{}, {1, "", 5, 5}, {2, "", 20, 25}};
  s.args.base.hruSwitch = 1;
  s.args.base.hruList = &units;
  auto member = [](int r, int c) {
    return (r == 5 && c == 6) || (r == 6 && c == 5) || (r == 20 && c == 26);
  };
  s.AddGrid("HydrologicResponseUnits", [](int r, int) { return r < 12 ? 1.0 : 2.0; });
  s.AddGrid("MasterHydrologicResponseUnits",
            [&](int r, int c) { return member(r, c) ? kNodata : 1.0; });
  Section section;
  section.statistic = "temperature.stat 2001";
  section.stationLines = {s.WriteStations("st.txt", ScatteredStations(), {ScatteredValues()})};
  ASSERT_EQ(s.Build(section), 0) << s.console();
  s.Step(0);
  EXPECT_EQ(s.Cell(5, 6), s.Cell(5, 5));
  EXPECT_EQ(s.Cell(6, 5), s.Cell(5, 5));
  EXPECT_EQ(s.Cell(20, 26), s.Cell(20, 25));
  EXPECT_NE(s.Cell(5, 5), s.Cell(20, 25));

  double sum[3] = {}, weight[3] = {};
  ForComputedCells(s, [&](int r, int c) {
    const int z = static_cast<int>(s.zone[r][c]);
    sum[z] += s.Cell(r, c) * s.rel[r][c];
    weight[z] += s.rel[r][c];
  });
  s.input->FlushStatistics();
  std::istringstream table(kalmo_test::ReadTextFile(s.dir.file("temperature.stat")));
  std::string line, last;
  int lines = 0;
  while (std::getline(table, line))
    if (!line.empty()) {
      last = line;
      ++lines;
    }
  EXPECT_EQ(lines, 4);
  std::istringstream row(last);
  double y, m, d, h, z1, z2, total;
  row >> y >> m >> d >> h >> z1 >> z2 >> total;
  EXPECT_EQ(y, 2023);
  EXPECT_EQ(h, 12);
  EXPECT_NEAR(z1, sum[1] / weight[1], 1e-5);
  EXPECT_NEAR(z2, sum[2] / weight[2], 1e-5);
  EXPECT_NEAR(total, (sum[1] + sum[2]) / (weight[1] + weight[2]), 1e-5);
}

// Member cells without a unit (nodata, a number of no unit) are skipped: they
// keep the model nodata value, stay out of the zone statistics, and one
// WARNING of the run names them.
TEST(MeteoInterpolation, HruCellsWithoutUnitAreSkipped) {
  // Method 5 looks its stations up at set-up.
  for (int method : {1, 5}) {
    SCOPED_TRACE(method);
    Scene s(kRows, kColumns, kXll, kYll, kCell);
    const std::vector<HRURecord> units = {{}, {1, "", 5, 5}};
    s.args.base.hruSwitch = 1;
    s.args.base.hruList = &units;
    auto skipped = [](int r, int c) { return (r == 7 && c == 3) || (r == 8 && c == 20); };
    s.AddGrid("HydrologicResponseUnits", [](int r, int c) {
      return r == 7 && c == 3 ? kNodata : r == 8 && c == 20 ? 2.0 : 1.0;
    });
    s.AddGrid("MasterHydrologicResponseUnits",
              [&](int r, int c) { return skipped(r, c) || (r == 6 && c == 5) ? kNodata : 1.0; });
    Section section;
    section.method = method;
    section.statistic = "temperature.stat 2001";
    std::vector<double> meshValues = ScatteredValues();
    meshValues.resize(20, 2.5);
    section.stationLines = {
        method == 5 ? s.WriteStations("st.txt", MeshStations(), {meshValues})
                    : s.WriteStations("st.txt", ScatteredStations(), {ScatteredValues()})};
    ASSERT_EQ(s.Build(section), 0) << s.console();
    s.Step(0);
    s.Step(1);
    EXPECT_EQ(s.Cell(6, 5), s.Cell(5, 5));
    EXPECT_EQ(s.Cell(7, 3), kNodata);
    EXPECT_EQ(s.Cell(8, 20), kNodata);
    const std::string warning = "temperature: 2 cells carry no hydrologic response unit";
    const std::string console = s.console();
    ASSERT_NE(console.find(warning), std::string::npos) << console;
    EXPECT_EQ(console.find(warning, console.find(warning) + 1), std::string::npos) << console;

    double sum[3] = {}, weight[3] = {};
    ForComputedCells(s, [&](int r, int c) {
      if (skipped(r, c)) return;
      const int z = static_cast<int>(s.zone[r][c]);
      sum[z] += s.Cell(r, c) * s.rel[r][c];
      weight[z] += s.rel[r][c];
    });
    s.input->FlushStatistics();
    std::istringstream table(kalmo_test::ReadTextFile(s.dir.file("temperature.stat")));
    std::string line, last;
    while (std::getline(table, line))
      if (!line.empty()) last = line;
    std::istringstream row(last);
    double y, m, d, h, z1, z2, total;
    row >> y >> m >> d >> h >> z1 >> z2 >> total;
    EXPECT_NEAR(z1, sum[1] / weight[1], 1e-5);
    EXPECT_NEAR(z2, sum[2] / weight[2], 1e-5);
  }
}

// The point evaluation equals the cell's value at the cell's position; the
// precipitation correction's profile point (no position) takes the
// regression without its trend; methods 3 and 11 with neither part return
// the distance weighting's marker untouched.
TEST(MeteoInterpolation, PointEvaluation) {
  std::vector<Station> positions;
  std::vector<double> values;
  for (const EdrStation& e : TwoSlopes(6.4)) {
    positions.push_back({e.x, e.y, e.z});
    values.push_back(e.v);
  }
  struct Case {
    int method;
    std::string line;
    double ratio;
  };
  for (const Case& c : std::vector<Case>{{1, "x", 1},
                                         {1, "x", 0.4},
                                         {4, "x", 1},
                                         {5, "x", 1},
                                         {10, "1000 2000 100 0 50", 1},
                                         {11, "1000 2000 100 0 50", 0.7},
                                         {12, "-0.0065 900 0.003", 1}}) {
    SCOPED_TRACE(std::to_string(c.method) + " " + Number(c.ratio));
    Scene s(kRows, kColumns, kXll, kYll, kCell);
    Section section;
    section.method = c.method;
    section.methodLine = c.line;
    section.ratio = c.ratio;
    section.slope = 35;
    section.scaling = 1.5;
    section.upperLimit = 12;
    section.upperReplacement = 12.5;
    // The bilinear method on a mesh; its look-up stations are chosen at the
    // point itself.
    std::vector<double> meshValues = ScatteredValues();
    meshValues.resize(20, 2.5);
    if (c.method == 5)
      section.stationLines = {s.WriteStations("st.txt", MeshStations(), {meshValues})};
    else
      section.stationLines = {s.WriteStations("st.txt", positions, {values})};
    ASSERT_EQ(s.Build(section), 0) << s.console();
    if (c.method >= 10) s.input->ComputeEDRRegression(0);
    s.input->InterpolateTimeStep(s.Date(0));
    std::vector<double> w(s.input->Stations().File(0).stationCount + 1);
    ForComputedCells(s, [&](int r, int col) {
      EXPECT_NEAR(
          s.input->InterpolateAtPoint(w.data(), s.coordX[r][col], s.coordY[r][col], s.dem[r][col]),
          s.Cell(r, col), 1e-12)
          << r << "," << col;
    });
    if (c.method == 10) {
      EXPECT_EQ(s.input->InterpolateAtPoint(w.data(), kNodata, kNodata, 1700),
                1.5 * s.input->RegressionValue(1, 1, kNodata, kNodata, 1700));
    }
  }
  for (int method : {3, 11}) {
    Scene s(kRows, kColumns, kXll, kYll, kCell);
    Section section;
    section.method = method;
    section.lowerLimit = -50;
    section.lowerReplacement = 0;
    section.stationLines = {
        s.WriteStations("st.txt", positions, {std::vector<double>(positions.size(), -20000)})};
    section.methodLine = method == 3 ? RegressionText(s, std::vector<std::vector<double>>(
                                                             Scene::kSteps, MissingRegression()))
                                     : "1000 2000 100 0 50";
    ASSERT_EQ(s.Build(section), 0) << s.console();
    if (method == 11) s.input->ComputeEDRRegression(0);
    std::vector<double> w(positions.size() + 1);
    EXPECT_EQ(s.input->InterpolateAtPoint(w.data(), 503000, 5203000, 800), -10000);
  }
}

// The spline methods at a point take the nearest station with a value of the
// point's cell; method 8 adds the nearest gradient times the point's altitude
// (the residual alone would be no value of the input).
TEST(MeteoInterpolation, PointOfTheSplineMethods) {
  for (int method : {7, 8}) {
    SCOPED_TRACE(method);
    Scene s(30, 40, 1000, 2000, 100);
    const std::vector<Station> stations = SplineStations();
    std::vector<double> residuals, gradients;
    SplineValues(stations, residuals, gradients);
    residuals[7] = -20000;  // station 8 without a value
    Section section;
    section.method = method;
    section.stationLines = {s.WriteStations("res.txt", stations, {residuals})};
    if (method == 8)
      section.stationLines.push_back(s.WriteStations("gr.txt", stations, {gradients}));
    ASSERT_EQ(s.Build(section), 0) << s.console();
    std::vector<double> w(stations.size() + 1);
    for (const Station& at : {stations[7], stations[12], Station{3333, 4444, 1234}}) {
      const int row = s.nrows - static_cast<int>((at.y - 2000) / 100);
      const int col = static_cast<int>((at.x - 1000) / 100) + 1;
      const double x = s.coordX[row][col], y = s.coordY[row][col];
      double expected = s.input->NearestStationValue(0, w.data(), x, y);
      if (method == 8) expected += s.input->NearestStationValue(1, w.data(), x, y) * at.z;
      EXPECT_DOUBLE_EQ(s.input->InterpolateAtPoint(w.data(), at.x, at.y, at.z), expected);
    }
  }
}

// The cells do not depend on the number of threads.
TEST(MeteoInterpolation, OneAndFourThreadsGiveTheSameGrid) {
  const int threads = omp_get_max_threads();
  struct Case {
    int method;
    std::string line;
    double ratio;
  };
  for (const Case& c : std::vector<Case>{{1, "x", 0.6},
                                         {5, "x", 1},
                                         {7, "x", 1},
                                         {11, "1000 2000 100 0 50", 1},
                                         {12, "-0.0065", 1}}) {
    SCOPED_TRACE(c.method);
    Scene s(kRows, kColumns, kXll, kYll, kCell);
    Section section;
    section.method = c.method;
    section.methodLine = c.line;
    section.ratio = c.ratio;
    section.slope = 20;
    const std::vector<Station> stations =
        c.method == 5 || c.method == 7 ? MeshStations() : ScatteredStations();
    std::vector<double> values;
    for (std::size_t i = 0; i < stations.size(); ++i) values.push_back(std::sin(1.0 + i) * 5);
    section.stationLines = {s.WriteStations("st.txt", stations, {values})};
    ASSERT_EQ(s.Build(section), 0) << s.console();
    if (c.method == 11) s.input->ComputeEDRRegression(0);
    std::vector<std::vector<double>> grids;
    for (int n : {1, 4}) {
      omp_set_num_threads(n);
      s.input->InterpolateTimeStep(s.Date(0));
      std::vector<double> cells;
      ForComputedCells(s, [&](int r, int col) { cells.push_back(s.Cell(r, col)); });
      grids.push_back(cells);
    }
    EXPECT_EQ(grids[0], grids[1]);
  }
  omp_set_num_threads(threads);
}
