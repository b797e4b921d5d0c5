// Radiation correction switched on: its section, its grids, the factor of
// flat and planar slopes against numpy, the terrain shadow of a ridge, the
// recompute interval and the corrected temperature.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "registry_lookup.h"
#include "vertical/expokorr.h"
#include "vertical/terrain_shadow.h"
#include "vertical_module_fixture.h"

namespace {

using kalmo_test::ModuleSettings;

const std::vector<std::string> kSquare = {"1111", "1111", "1111", "1111"};

struct Section {
  int interval = 60;
  int method = 3;
  double scaling = 1;
  int recompute = 1;
  int splittings = 4;
  std::string Text() const {
    std::ostringstream t;
    t << "[radiation_correction]\n1 switch\n"
      << interval << " interval\n"
      << method << " method\ntkorr.asc name\n0 write\n"
      << scaling << " scaling\ncorr.asc name\n0 write\nshadow.asc name\n0 write\n"
      << recompute << " recompute\n"
      << splittings << " splittings\n";
    return t.str();
  }
};

// A flat square basin at 47 N whose 16 cells carry the slopes and aspects
// the test gives.
struct Basin {
  ModuleSettings s{kSquare, 100};
  Basin(const Section& section, const kalmo_test::CellValue& slope,
        const kalmo_test::CellValue& aspect, bool temperature = false) {
    s.Control(section.Text());
    s.args.latitude = 47;
    s.args.longitude = 10;
    s.args.referenceMeridian = 15;
    s.reader.Give("[elevation_model]", "dem.asc", [](int, int) { return 500; });
    s.reader.Give("slope_angle", "dem.sl", slope);
    s.reader.Give("slope_aspect", "dem.ex", aspect);
    if (temperature) s.reader.Give("temperature", "t.asc", [](int r, int c) { return r + c; });
  }
};

double SlopeOf(int r, int) { return std::vector<double>{0, 15, 30, 60}[r - 1]; }
double AspectOf(int, int c) { return 90.0 * (c - 1); }

TEST(RadiationCorrection, RegistersItsGridsAndReleasesThem) {
  Basin b(Section{.method = 2}, SlopeOf, AspectOf, true);
  const int first = b.s.reader.d->FirstFreeGridEntry();
  int errorWord = 1;
  expokorrklasse module(errorWord, b.s.args);
  ASSERT_EQ(errorWord, 0) << b.s.Console();
  EXPECT_FALSE(module.controlFile.IsOpen());
  for (const char* name : {"radiation_correction", "Shadow", "Ieff_max", "corr_temperature"})
    EXPECT_GT(RegistryIndex(*b.s.reader.d, name), 0) << name;
  EXPECT_EQ(b.s.reader.Entry("radiation_correction").fileName, "corr.asc");
  EXPECT_EQ(b.s.reader.Entry("corr_temperature").fileName, "tkorr.asc");
  EXPECT_EQ(module.GetCorrectionGrid(), b.s.Get("radiation_correction"));
  module.Cleanup();
  EXPECT_EQ(b.s.reader.d->FirstFreeGridEntry(), first);
}

TEST(RadiationCorrection, SectionFaults) {
  struct Case {
    Section section;
    bool slopes;
    int code;
    const char* message;
  };
  const Case cases[] = {
      {Section{.method = 7}, true, 0,
       "method of correction for radiation_correction is 7, which is not 1..4"},
      {Section{.method = 0}, true, 0, "is 0, which is not 1..4: taken as 2"},
      {Section{.splittings = 0}, true, 17,
       "impossible value in control file run.ctl, line 13, section [radiation_correction], "
       "number of splittings: 0 read, expected a number of sub-intervals from 1 to 60 (a minute or "
       "more each in the step of 60 minutes)"},
      {Section{.splittings = -2}, true, 17, "number of splittings: -2 read"},
      // A shadow of the whole basin for each sub-interval: INT_MAX of them
      // ended, but not in any useful time.
      {Section{.splittings = 2147483647}, true, 17,
       "number of splittings: 2147483647 read, expected a number of sub-intervals from 1 to "
       "60"},
      {Section{.splittings = 61}, true, 17, "number of splittings: 61 read"},
      {Section{.interval = 1440, .splittings = 1441}, true, 17,
       "number of splittings: 1441 read, expected a number of sub-intervals from 1 to 1440 "
       "(a minute or more each in the step of 1440 minutes)"},
      {Section{.method = 0, .splittings = 60}, true, 0, "is 0, which is not 1..4: taken as 2"},
      {Section{}, false, 33, "slope_aspect"},
  };
  for (const Case& k : cases) {
    ModuleSettings s(kSquare);
    s.Control(k.section.Text());
    s.reader.Give("[elevation_model]", "dem.asc", [](int, int) { return 500; });
    if (k.slopes) {
      s.reader.Give("slope_angle", "dem.sl", [](int, int) { return 0; });
      s.reader.Give("slope_aspect", "dem.ex", [](int, int) { return 0; });
    }
    int errorWord = 1;
    expokorrklasse module(errorWord, s.args);
    EXPECT_EQ(errorWord, k.code) << k.message;
    EXPECT_NE(
        s.Console().find(kalmo_test::NamingControlFile(k.message, s.reader.out.file("run.ctl"))),
        std::string::npos)
        << s.Console();
    if (k.code == 0) {
      EXPECT_EQ(module.Settings().method, 2);
      // One warning entry only.
      const std::string log = s.Console();
      EXPECT_EQ(log.find("which is not 1..4"), log.rfind("which is not 1..4"));
    }
    module.Cleanup();
  }
  // No free entry for the three grids.
  ModuleSettings s(kSquare);
  s.Control(Section{}.Text());
  s.reader.Give("[elevation_model]", "dem.asc", [](int, int) { return 500; });
  s.reader.Give("slope_angle", "dem.sl", [](int, int) { return 0; });
  s.reader.Give("slope_aspect", "dem.ex", [](int, int) { return 0; });
  s.FillRegistry();
  int errorWord = 0;
  expokorrklasse module(errorWord, s.args);
  EXPECT_EQ(errorWord, 12);
  EXPECT_NE(s.Console().find("no free grid left1000"), std::string::npos);
}

TEST(RadiationCorrection, FlatBasinGivesOneByDayAndZeroByNight) {
  for (int method : {1, 2, 3, 4}) {
    Basin b(
        Section{.method = method, .scaling = 2}, [](int, int) { return 0; },
        [](int, int) { return 0; }, true);
    int errorWord = 1;
    expokorrklasse module(errorWord, b.s.args);
    ASSERT_EQ(errorWord, 0) << b.s.Console();
    const Grid f = b.s.Get("radiation_correction");
    const Grid t = b.s.Get("corr_temperature");
    for (int hour : {9, 13, 17, 23}) {
      module.RunStep(hour, 21, 3, 2001);
      const bool night = hour == 23;
      for (int r = 1; r <= 4; ++r)
        for (int c = 1; c <= 4; ++c) {
          EXPECT_NEAR(f[r][c], night ? 0.0 : 1.0, 1e-12) << method << " " << hour;
          if (!t) continue;
          // ln 1 = 0 by day; the night leaves the temperature as it is.
          EXPECT_NEAR(t[r][c], r + c, 1e-12) << method << " " << hour;
        }
    }
    module.Cleanup();
  }
}

// A step of the planar-slope table and the reference's factor per cell.
struct Step {
  int day, month, hour, interval, splittings;
};

std::vector<double> ReferenceFactors(const std::string& mode, const std::vector<Step>& steps,
                                     const std::string& dir) {
  std::ostringstream cases;
  cases.precision(17);
  for (const Step& k : steps)
    for (int r = 1; r <= 4; ++r)
      for (int c = 1; c <= 4; ++c)
        cases << k.day << ' ' << k.month << " 47 10 15 " << k.hour << ' ' << k.interval << ' '
              << k.splittings << ' ' << SlopeOf(r, c) << ' ' << AspectOf(r, c) << " 2001\n";
  kalmo_test::WriteTextFile(dir + "/slopes.txt", cases.str());
  int status = -1;
  std::istringstream out(
      kalmo_test::RunPython("radiation_correction.py", mode + " " + dir + "/slopes.txt", &status));
  EXPECT_EQ(status, 0);
  std::vector<double> values;
  for (double v = 0; out >> v;) values.push_back(v);
  return values;
}

TEST(RadiationCorrection, PlanarSlopesAsNumpy) {
  std::vector<Step> steps;
  for (auto [day, month] : {std::pair{21, 3}, {21, 6}, {21, 12}}) {
    for (int hour : {8, 10, 12, 13, 15, 17}) steps.push_back({day, month, hour, 60, 4});
    steps.push_back({day, month, 24, 1440, 24});
    steps.push_back({day, month, 24, 1440, 96});
  }
  kalmo_test::TempDir dir;
  const std::vector<double> model = ReferenceFactors("model", steps, dir.path());
  const std::vector<double> noaa = ReferenceFactors("noaa", steps, dir.path());
  ASSERT_EQ(model.size(), steps.size() * 16);
  ASSERT_EQ(noaa.size(), steps.size() * 16);
  std::size_t i = 0;
  double worstNoaa = 0;
  for (const Step& k : steps) {
    Basin b(Section{.interval = k.interval, .splittings = k.splittings}, SlopeOf, AspectOf);
    int errorWord = 1;
    expokorrklasse module(errorWord, b.s.args);
    ASSERT_EQ(errorWord, 0) << b.s.Console();
    module.RunStep(k.hour, k.day, k.month, 2001);
    const Grid f = b.s.Get("radiation_correction");
    const Grid shade = b.s.Get("Shadow");
    for (int r = 1; r <= 4; ++r)
      for (int c = 1; c <= 4; ++c, ++i) {
        EXPECT_NEAR(f[r][c], model[i], 1e-9)
            << k.day << "." << k.month << " " << k.hour << "h slope " << SlopeOf(r, c) << " aspect "
            << AspectOf(r, c);
        // Method 3 never shades.
        EXPECT_EQ(shade[r][c], 0);
        // Sunrise and sunset hours shift the factor of slopes facing the
        // low sun; the independent sun agrees away from them.
        // The simpler declination (half a degree off at the equinox) moves
        // the steep south slopes by up to 3 % of their factor.
        const double gap = std::fabs(f[r][c] - noaa[i]);
        if (k.interval == 1440 || (k.hour >= 10 && k.hour <= 15))
          worstNoaa = std::max(worstNoaa, std::min(gap, gap / noaa[i]));
      }
    module.Cleanup();
  }
  EXPECT_LT(worstNoaa, 0.03);
}

TEST(RadiationCorrection, RidgeShadowReachesHeightOverTangent) {
  constexpr int n = 61;
  constexpr double cell = 10, height = 50;
  struct Case {
    double azimuthDeg, elevationDeg;
    bool ridgeAlongColumn;  // a north-south ridge in column 31, else east-west in row 31
  };
  const Case cases[] = {
      {60, 20, true},  {120, 25, true},  {240, 20, true},  {300, 25, true},  {180, 22, false},
      {30, 21, false}, {150, 23, false}, {210, 20, false}, {330, 24, false},
  };
  std::vector<double> zone((n + 1) * (n + 1), 1), dem((n + 1) * (n + 1), 0),
      shadow((n + 1) * (n + 1), -1);
  std::vector<double*> zoneRows(n + 1), demRows(n + 1), shadowRows(n + 1);
  for (int r = 0; r <= n; ++r) {
    zoneRows[r] = &zone[r * (n + 1)];
    demRows[r] = &dem[r * (n + 1)];
    shadowRows[r] = &shadow[r * (n + 1)];
  }
  for (const Case& k : cases) {
    for (int r = 1; r <= n; ++r)
      for (int c = 1; c <= n; ++c) {
        demRows[r][c] = (k.ridgeAlongColumn ? c : r) == 31 ? height : 0;
        shadowRows[r][c] = -1;
      }
    ShadowTerrain terrain(zoneRows.data(), demRows.data(), n, n, cell, kNodata);
    terrain.ShadeCells(RowRange{1, n}, [](int, int) { return true; });
    const double azimuth = k.azimuthDeg * M_PI / 180, elevation = k.elevationDeg * M_PI / 180;
    ComputeTerrainShadow(terrain, azimuth, elevation, shadowRows.data());
    // The shadow's reach across the ridge, in cells.
    const double across = height / std::tan(elevation) *
                          std::fabs(k.ridgeAlongColumn ? std::sin(azimuth) : std::cos(azimuth)) /
                          cell;
    // Away from the sun: west of the ridge for an eastern sun, south of it
    // (higher rows) for a northern one.
    const int away =
        k.ridgeAlongColumn ? (std::sin(azimuth) > 0 ? -1 : 1) : (std::cos(azimuth) > 0 ? 1 : -1);
    for (int line = 20; line <= 40; ++line) {
      int reach = 0;
      for (int d = 1; d <= 30; ++d) {
        const int r = k.ridgeAlongColumn ? line : 31 + away * d;
        const int c = k.ridgeAlongColumn ? 31 + away * d : line;
        if (shadowRows[r][c] == 1) reach = d;
        const int rs = k.ridgeAlongColumn ? line : 31 - away * d;
        const int cs = k.ridgeAlongColumn ? 31 - away * d : line;
        // Cells at the sun-facing edge only start rays.
        if (d < 29) {
          EXPECT_EQ(shadowRows[rs][cs], 0) << "sun side, azimuth " << k.azimuthDeg;
        }
      }
      // Along the azimuth the reach is across / |sin| (or |cos|): one cell
      // along the ray is one cell times the same factor across.
      EXPECT_NEAR(reach, across, 1.0) << "azimuth " << k.azimuthDeg << " line " << line;
      EXPECT_GT(reach, 0);
    }
  }
}

// Each process shades its own cells from the terrain whole: the union of
// the shares is the shadow of the whole grid, bit for bit, for suns in every
// quadrant, along either axis and low enough for rays to cross the shares.
TEST(RadiationCorrection, ShadowOfSharesIsTheWholeShadow) {
  constexpr int rows = 37, columns = 29;
  std::vector<double> zone((rows + 1) * (columns + 1)), dem(zone.size());
  std::vector<double*> zoneRows(rows + 1), demRows(rows + 1);
  for (int r = 0; r <= rows; ++r) {
    zoneRows[r] = &zone[r * (columns + 1)];
    demRows[r] = &dem[r * (columns + 1)];
  }
  for (int r = 1; r <= rows; ++r)
    for (int c = 1; c <= columns; ++c) {
      // Ridges and a peak, cells outside the basin (edges included, whose
      // heights still start rays) and no regular pattern to hide a fault.
      zoneRows[r][c] = (r * 7 + c * 3) % 11 == 0 || c == 1 ? kNodata : 1;
      demRows[r][c] = 300 + 120 * std::sin(r * 0.4) * std::cos(c * 0.3) + (r == 20 ? 150 : 0) +
                      (c == 15 ? 90 : 0) + ((r * 13 + c * 5) % 7);
    }
  // Three shares of rows, the middle one split within its rows as the
  // division of the basin may split them.
  const int owners[] = {0, 1, 2};
  auto owner = [](int r, int c) { return r <= 11 ? 0 : r <= 24 ? (c <= 14 ? 1 : 2) : 2; };
  auto firstRow = [](int p) { return p == 0 ? 1 : 12; };
  auto lastRow = [](int p) { return p == 0 ? 11 : p == 1 ? 24 : rows; };
  for (double azimuthDeg = 5; azimuthDeg < 360; azimuthDeg += 10) {
    for (double elevationDeg : {4.0, 15.0, 40.0}) {
      const double azimuth = azimuthDeg * M_PI / 180, elevation = elevationDeg * M_PI / 180;
      std::vector<double> whole(zone.size(), -1), shared(zone.size(), -1);
      std::vector<double*> wholeRows(rows + 1), sharedRows(rows + 1);
      for (int r = 0; r <= rows; ++r) {
        wholeRows[r] = &whole[r * (columns + 1)];
        sharedRows[r] = &shared[r * (columns + 1)];
      }
      ShadowTerrain all(zoneRows.data(), demRows.data(), rows, columns, 30, kNodata);
      all.ShadeCells(RowRange{1, rows}, [](int, int) { return true; });
      ComputeTerrainShadow(all, azimuth, elevation, wholeRows.data());
      for (int p : owners) {
        // Process 0 builds its terrain from the grids; the others take its
        // kinds and the elevations it holds, as the set-up hands them on.
        ShadowTerrain mine(zoneRows.data(), demRows.data(), rows, columns, 30, kNodata);
        if (p != 0) {
          ShadowTerrain handed(rows, columns, 30);
          handed.Kinds() = mine.Kinds();
          handed.PlaceElevations();
          ASSERT_EQ(handed.Elevations().size(), mine.Elevations().size());
          handed.Elevations() = mine.Elevations();
          handed.EdgeElevations() = mine.EdgeElevations();
          mine = std::move(handed);
        }
        mine.ShadeCells(RowRange{firstRow(p), lastRow(p)},
                        [&](int r, int c) { return owner(r, c) == p; });
        ComputeTerrainShadow(mine, azimuth, elevation, sharedRows.data());
      }
      // The first and last rows and, in every other row, the columns from its
      // first basin cell to its last hold an elevation in one piece; the
      // grid's other edge cells are held apart.
      int held = 2 * columns;
      for (int r = 2; r < rows; ++r) {
        int first = 0, last = -1;
        for (int c = 1; c <= columns; ++c)
          if (zoneRows[r][c] != kNodata) {
            if (first == 0) first = c;
            last = c;
          }
        held += last - first + 1;
      }
      ASSERT_EQ(all.Elevations().size(), static_cast<std::size_t>(held));
      int dark = 0;
      for (int r = 1; r <= rows; ++r)
        for (int c = 1; c <= columns; ++c) {
          dark += wholeRows[r][c] == 1;
          ASSERT_EQ(sharedRows[r][c], wholeRows[r][c])
              << r << "," << c << " azimuth " << azimuthDeg << " elevation " << elevationDeg;
        }
      if (elevationDeg < 40) {
        EXPECT_GT(dark, 0) << azimuthDeg;
      }
    }
  }
}

TEST(RadiationCorrection, RecomputesEveryNthStepAndKeepsItsTemperature) {
  Basin b(Section{.method = 4, .scaling = 3, .recompute = 3}, SlopeOf, AspectOf, true);
  int errorWord = 1;
  expokorrklasse module(errorWord, b.s.args);
  ASSERT_EQ(errorWord, 0) << b.s.Console();
  const Grid f = b.s.Get("radiation_correction");
  const Grid t = b.s.Get("corr_temperature");
  double kept = 0, keptTemperature = 0;
  for (int step = 1; step <= 7; ++step) {
    const int hour = 7 + step;
    module.RunStep(hour, 21, 6, 2001);
    const bool computes = step % 3 == 1;
    const std::string line = "radiation_correction 21.6.2001 " + std::to_string(hour) + ". h ";
    EXPECT_EQ(b.s.Console().find(line) != std::string::npos, computes) << step;
    if (computes) {
      kept = f[3][3];
      keptTemperature = t[3][3];
    }
    EXPECT_EQ(f[3][3], kept) << step;
    EXPECT_EQ(t[3][3], keptTemperature) << step;
    // A later module shifts the shared temperature in place; the next step
    // without computation starts from the computed values again.
    t[3][3] += 5;
  }
  module.Cleanup();
}

TEST(RadiationCorrection, CorrectedTemperatureIsContinuousAtOneFifth) {
  Basin b(Section{.method = 2, .scaling = 1.5}, SlopeOf, AspectOf, true);
  int errorWord = 1;
  expokorrklasse module(errorWord, b.s.args);
  ASSERT_EQ(errorWord, 0);
  const Grid f = b.s.Get("radiation_correction");
  const Grid t = b.s.Get("corr_temperature");
  struct Case {
    double slopeSum, horizontal, expectedShift;  // shift per unit of scaling x 0.5
  };
  const Case cases[] = {
      {0.2 + 1e-12, 1, std::log(0.2)}, {0.2, 1, -1.6094}, {0.1, 1, -1.6094},
      {2, 1, std::log(2.0)},           {0, 0, 0},
  };
  for (const Case& k : cases) {
    for (int r = 1; r <= 4; ++r)
      for (int c = 1; c <= 4; ++c) f[r][c] = k.slopeSum;
    module.ComputeCorrectionGrids(k.horizontal);
    EXPECT_NEAR(t[2][3], 5 + 0.5 * 1.5 * k.expectedShift, 1e-9) << k.slopeSum;
  }
  module.Cleanup();
}

}  // namespace
