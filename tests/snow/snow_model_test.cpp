// The snow model switched on: its section, the rain/snow split and melt
// methods against hand values and scipy roots, and whole steps that keep
// the snow mass balance of every cell.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "snow/snow_pack_update.h"
#include "snow/snow_settings.h"
#include "snow/snowmod.h"
#include "vertical_module_fixture.h"

namespace {

using kalmo_test::ModuleSettings;
using kalmo_test::ThrownCode;

// Lines 3 to 43 of [snow_model], then the extra block when given.
std::string MainLines(int method, double T0R = 0.5, double T0 = 0) {
  std::ostringstream t;
  t << method << " method\n1 transzone\n"
    << T0R << " T0R\n"
    << T0 << " T0\n0.1 CWH\n0.5 CRFR\n"
    << "3 C0\n2 C1\n0.5 C2\n0.01 z0\n1 RMFMIN\n3 RMFMAX\n0.5 ALBmin\n0.9 ALBmax\n";
  for (const char* g : {"rain", "snow", "days", "age"}) t << g << ".asc\n0\n" << g << ".tab 0\n";
  t << "albedo.tab 0\n";
  for (const char* g : {"outflow", "meltonly"}) t << g << ".asc\n0\n" << g << ".tab 0\n";
  t << "solid.asc\n0\nliquid.asc\n0\nstorage.tab 0\ntotal.asc\n0\n0 readgrid\n";
  return t.str();
}

std::string ExtraLines(const std::string& slope = "55", const std::string& slide = "30",
                       const std::string& fraction = "0.01", const std::string& lwout = "1",
                       const std::string& scaling = "1.5 scaling\n") {
  std::string t = "snowtemp.asc comment\n0\nsnowtemp.tab 0\nsurftemp.asc\n0\nsurftemp.tab 0\n";
  for (const char* g : {"input", "mobile", "deposition"})
    t += std::string(g) + ".asc\n0\n" + g + ".tab 0\n";
  return t + slope + "\n2\n" + slide + "\n" + fraction + "\n1.2\n" + lwout + "\n" + scaling;
}

struct SectionRead {
  int code;
  SnowSettings settings;
  std::string console;
};

SectionRead Read(const std::string& text) {
  ModuleSettings s;
  modelobject reader(s.args.base);
  reader.name = "snow_model";
  reader.controlFile.OpenText(text);
  SectionRead r;
  r.code = ThrownCode([&] { r.settings = ReadSnowSettings(reader); });
  r.console = s.Console();
  return r;
}

// The refusal of the method printed the file twice ("run.ctl, run.ctl,
// line 1").
TEST(SnowModel, TheMethodsRefusalNamesTheFileOnce) {
  ModuleSettings s;
  modelobject reader(s.args.base);
  reader.name = "snow_model";
  kalmo_test::TempDir dir;
  kalmo_test::WriteTextFile(dir.file("run.ctl.$$$"), MainLines(0));
  ASSERT_TRUE(reader.controlFile.Open(dir.file("run.ctl.$$$")));
  EXPECT_EQ(ThrownCode([&] { ReadSnowSettings(reader); }), 17);
  EXPECT_NE(s.Console().find("\n" + dir.file("run.ctl") +
                             ", line 1, [snow_model], method: \"0\" read, expected a method "
                             "from 1 to 14"),
            std::string::npos)
      << s.Console();
}

TEST(SnowModel, SectionLinesAndTheirRanges) {
  struct Case {
    std::string text;
    int code;
    const char* message;
    const char* facts = "";  // the line, the value read and what was expected
  };
  const Case cases[] = {
      {MainLines(0), 17, "method for ; snow_model",
       ", line 1, [snow_model], method: \"0\" read, expected a method from 1 to 14"},
      {MainLines(-1), 17, "method for ; snow_model"},
      {MainLines(15), 17, "method for ; snow_model"},
      {MainLines(1), 0, ""},
      {MainLines(14) + ExtraLines(), 0, ""},
      {MainLines(3) + "[next]\n1\n", 0, ""},
      {MainLines(12) + ExtraLines("0"), 0, ""},
      {MainLines(12) + ExtraLines("90"), 0, ""},
      {MainLines(12) + ExtraLines("90.5"), 405,
       "maxDepositionSlope not within parameter bounds of [0...90] Here: 90.5",
       ", line 57, [snow_model]"},
      {MainLines(12) + ExtraLines("55", "-1"), 407,
       "minSlideSlope not within parameter bounds of [0...90]. Here: -1"},
      {MainLines(12) + ExtraLines("55", "30", "1"), 0, ""},
      {MainLines(12) + ExtraLines("55", "30", "0"), 408,
       "slideMassFrac not within parameter bounds of (0...1.0]. Here: 0"},
      {MainLines(5) + ExtraLines("55", "30", "0.5", "3.5"), 408,
       "outgoing long wave radiation correction factor LWOUTcorr not within parameter bounds "
       "of (0...3.0]. Here: 3.5"},
      {MainLines(5) + "\n" + ExtraLines().substr(21), 404,
       "cannot read additional parameters for snow model methods 5 to 11 from "},
      {MainLines(5) + ExtraLines("55", "30", "0.01", "1", "[next]\n1\n"), 0,
       "Could not read the optional parameter EnBalScaling (double),\nfor snow melt methods "
       "with energy baöance"},
      {MainLines(1).substr(0, 40) + "x\n", 17, "CRFR for ; snow_model"},
      // EnBalScaling may be left out only at the section's end: a word in
      // its place was taken for a value left out, and 1.0 for "1,5".
      {MainLines(5) + ExtraLines("55", "30", "0.01", "1", "1,5 scaling\n"), 17,
       ", line 63, section [snow_model], EnBalScaling: 1,5 read, expected a number >= 0, or no "
       "line at the section's end for the default 1.0"},
      {MainLines(5) + ExtraLines("55", "30", "0.01", "1", "scaling 1.5\n[next]\n"), 17,
       "EnBalScaling: scaling read, expected a number >= 0"},
      {MainLines(5) + ExtraLines("55", "30", "0.01", "1", ""), 0,
       "Could not read the optional parameter EnBalScaling (double)"},
  };
  for (const Case& k : cases) {
    const SectionRead r = Read(k.text);
    EXPECT_EQ(r.code, k.code) << k.text;
    EXPECT_NE(r.console.find(k.message), std::string::npos) << r.console;
    EXPECT_NE(r.console.find(k.facts), std::string::npos) << r.console;
  }
  // Methods up to 4 keep the defaults of the extra block.
  const SnowSettings three = Read(MainLines(3) + ExtraLines("12")).settings;
  EXPECT_EQ(three.method, 3);
  EXPECT_EQ(three.solid.fileName, "solid.asc");
  EXPECT_EQ(three.storageTable.fileName, "storage.tab");
  for (auto [value, expected] : {std::pair{three.maxDepositionSlope, 55.0},
                                 {three.minSlideSlope, 30.0},
                                 {three.slideMassFrac, 0.01},
                                 {three.LWINcorr, 1.0},
                                 {three.LWOUTcorr, 1.0},
                                 {three.EnBalScaling, 1.0}})
    EXPECT_EQ(value, expected);
  const SnowSettings twelve = Read(MainLines(12) + ExtraLines("12")).settings;
  EXPECT_EQ(twelve.snowTemperature.fileName, "snowtemp.asc");
  EXPECT_EQ(twelve.maxDepositionSlope, 12);
  EXPECT_EQ(twelve.LWINcorr, 1.2);
  EXPECT_EQ(twelve.EnBalScaling, 1.5);
  // The next section head right after the last value: default and WARNING.
  EXPECT_EQ(
      Read(MainLines(5) + ExtraLines("55", "30", "0.01", "1", "[next]\n")).settings.EnBalScaling,
      1.0);
}

TEST(SnowModel, RainThresholdBelowMeltThresholdIsRaised) {
  for (auto [T0R, T0, entries] : {std::tuple{1.0, 3.0, 1}, {2.0, 2.0, 0}, {3.0, 1.0, 0}}) {
    kalmo_test::CapturedLog log;
    SnowSettings s;
    s.T0R = T0R;
    s.T0 = T0;
    RaiseRainThreshold(s, log.log());
    EXPECT_EQ(s.T0R, std::max(T0R, T0));
    std::size_t count = 0;
    for (std::size_t at = log.console().find("T0R was set to T0!"); at != std::string::npos;
         at = log.console().find("T0R was set to T0!", at + 1))
      ++count;
    EXPECT_EQ(count, static_cast<std::size_t>(entries)) << log.console();
  }
}

SnowSettings Parameters(int method) {
  SnowSettings s;
  s.method = method;
  s.T0R = 1;
  s.transzone = 1;
  s.T0 = 0;
  s.C0 = 3;
  s.C1 = 2;
  s.C2 = 0.5;
  s.CRFR = 0.5;
  return s;
}

TEST(SnowModel, SplitAndIndexMethodsByHand) {
  SnowSettings s = Parameters(1);
  // Rain/snow split at the band's edges, without band, on a lake with water.
  EXPECT_EQ(snow_physics::SnowShare(s, 0, false), 1);
  EXPECT_EQ(snow_physics::SnowShare(s, 2, false), 0);
  EXPECT_DOUBLE_EQ(snow_physics::SnowShare(s, 1.5, false), 0.25);
  EXPECT_EQ(snow_physics::SnowShare(s, -5, true), 0);
  s.transzone = 0;
  EXPECT_EQ(snow_physics::SnowShare(s, 1, false), 1);
  EXPECT_EQ(snow_physics::SnowShare(s, 1.0001, false), 0);

  // Seasonal factor: mean on day 80, 1 March is day 60.
  EXPECT_NEAR(snow_physics::SeasonalFactor(2, 1, 21, 3), 2, 1e-12);
  EXPECT_NEAR(snow_physics::SeasonalFactor(2, 1, 1, 3), 2 + std::sin(-20 * 0.017214206), 1e-12);

  struct Case {
    int method;
    double T, P, wind, minutes, b;
    double solid, liquid;
    double melt, solidAfter, liquidAfter;
    // The radiation correction grid (none when not corrected), the day's
    // seasonal melt factor and the "vapor_pressure" of method 4.
    bool corrected = false;
    double correction = 1, meltFactor = 1, vapour = 0;
  };
  const double rainOnSnow = 2.4 / 24;
  const Case cases[] = {
      // Degree-day: 5 x 3 / 24.
      {1, 5, 0, 0, 60, 1, 10, 0, 0.625, 10, 0},
      // Temperature-wind: 5 x (2 + 0.5 x 2) / 24.
      {2, 5, 0, 2, 60, 1, 10, 0, 0.625, 10, 0},
      // Half a day's weight melts half.
      {1, 5, 0, 0, 1440, 0.5, 10, 0, 7.5, 10, 0},
      // No melt without snow; no refreezing with the index methods.
      {1, 5, 0, 0, 60, 1, 0, 3, 0, 0, 3},
      {1, -5, 0, 0, 60, 1, 4, 3, 0, 4, 3},
      // Method 3 at the rain-on-snow threshold: the radiation formula, RMF 1;
      // half of P falls as snow at T0R.
      {3, 1, rainOnSnow, 0, 60, 1, 10, 0, 1.0 / 24, 10 + rainOnSnow / 2, rainOnSnow / 2},
      // Refreezing: 5 x 0.5 / 24 of the liquid.
      {3, -5, 0, 0, 60, 1, 10, 1, 0, 10 + 2.5 / 24, 1 - 2.5 / 24},
      {4, -5, 0, 0, 60, 1, 10, 0.05, 0, 10.05, 0},
      // A day of weight 0.5 refreezes 5 x 0.5 x RMF 2 x 0.5 = 2.5 of the 3 mm.
      {4, -5, 0, 0, 1440, 0.5, 10, 3, 0, 12.5, 0.5, false, 1, 2},
      // The radiation methods melt 5 x f x RMF / 24 with f = (1 + 1.4) / 2 on
      // a corrected cell: 5 x 1.2 x 2 / 24; f = 1 without the grid.
      {3, 5, 0, 0, 60, 1, 10, 0, 0.5, 10, 0, true, 1.4, 2},
      {4, 5, 0, 0, 60, 1, 10, 0, 0.5, 10, 0, true, 1.4, 2},
      {3, 5, 0, 0, 60, 1, 10, 0, 5 * 2 / 24.0, 10, 0, false, 1.4, 2},
      // Rain on snow, 2 mm of rain at 5 degC and u = 2 (C1 + C2 u = 3):
      // 0.006 T P + 3 (e - 6.11) / (0.662 n) + 0.6 T / n + 3 T / n, by python
      // with method 3's e = 6.1078 exp(21.874 T / (265.5 + T)) = 9.15126 hPa
      // and method 4's e = "vapor_pressure" = 8 hPa.
      {3, 5, 2, 2, 60, 1, 10, 0, 1.384256719012453, 10, 2, false, 1, 1, 8},
      {4, 5, 2, 2, 60, 1, 10, 0, 1.1668731117824773, 10, 2, false, 1, 1, 8},
      // Half a day's weight melts half of a day's 5 x RMF 1 / 1.
      {3, 5, 0, 0, 1440, 0.5, 10, 0, 2.5, 10, 0},
  };
  for (const Case& k : cases) {
    const SnowSettings p = Parameters(k.method);
    const SnowPackUpdate u(p, SnowStepConstants::For(k.minutes, k.meltFactor, -9999));
    SnowCellInput in;
    in.T = k.T;
    in.P = k.P;
    in.wind = k.wind;
    in.b = k.b;
    in.hasRadiationCorrection = k.corrected;
    in.radiationCorrection = k.correction;
    in.vapourPressure = k.vapour;
    SnowCellState st;
    st.solid = k.solid;
    st.liquid = k.liquid;
    SnowCallFluxes f;
    EXPECT_NEAR(u.Update(in, st, f), k.melt, 1e-12) << k.method << " " << k.T;
    EXPECT_NEAR(st.solid, k.solidAfter, 1e-12);
    EXPECT_NEAR(st.liquid, k.liquidAfter, 1e-12);
  }
}

TEST(SnowModel, RainOnSnowBetweenANegativeT0AndZeroMeltsNothing) {
  SnowSettings p = Parameters(3);
  p.T0 = -1;
  const SnowPackUpdate u(p, SnowStepConstants::For(60, 1, -9999));
  SnowCellInput in;
  in.T = -0.5;
  in.P = 2;
  SnowCellState st;
  st.solid = 10;
  SnowCallFluxes f;
  EXPECT_EQ(u.Update(in, st, f), 0);
  EXPECT_GE(st.liquid, 0);
}

TEST(SnowModel, DepositionIndexRaisesTheSnowfall) {
  const SnowSettings p = Parameters(10);
  const SnowPackUpdate u(p, SnowStepConstants::For(60, 1, -9999));
  SnowCellInput in;
  in.T = -3;
  in.P = 10;
  in.depositionIndex = 0.5;
  SnowCellState st;
  SnowCallFluxes f;
  u.Update(in, st, f);
  EXPECT_DOUBLE_EQ(f.snow, 15);
  EXPECT_DOUBLE_EQ(f.deposition, 5);
  EXPECT_DOUBLE_EQ(st.solid, 15);
}

TEST(SnowModel, SaturationVapourPressuresAgainstTables) {
  // Over ice at 0 degC, over water at 20 degC; method 3's form at 0 degC.
  for (auto [T, table] : {std::pair{0.0, 6.11}, {20.0, 23.4}})
    EXPECT_NEAR(snow_physics::SaturationOverWaterOrIce(T) / table, 1, 0.005) << T;
  EXPECT_NEAR(snow_physics::SaturationVapourPressure(0) / 6.11, 1, 0.005);
}

TEST(SnowModel, WetBulbTemperatureAgainstBrentq) {
  std::istringstream roots(kalmo_test::RunPython("snow_energy_balance.py", "wetbulb"));
  double T, rh, z, root, largest = 0;
  int most = 0, warmAirNoMelt = 0, melt = 0;
  while (roots >> T >> rh >> z >> root) {
    const double e = snow_physics::SaturationOverWaterOrIce(T) * rh;
    const WetBulb w = snow_physics::WetBulbTemperature(T, e, z);
    // The search halves its bracket to 0.025 K and answers its middle.
    EXPECT_NEAR(w.temperature, root, 0.0125 + 1e-9) << T << " " << rh << " " << z;
    largest = std::max(largest, std::fabs(w.temperature - root));
    most = std::max(most, w.passes);
    // Whether the pack melts: the sign, wherever the root is farther from 0.
    if (std::fabs(root) > 0.0125) {
      EXPECT_EQ(w.temperature > 0, root > 0) << T << " " << rh << " " << z;
    }
    melt += root > 0.0125;
    warmAirNoMelt += T > 0 && root < -0.0125;
  }
  // The cases reach both sides, among them warm dry air that melts nothing.
  EXPECT_GE(melt, 50);
  EXPECT_GE(warmAirNoMelt, 10);
  EXPECT_LE(most, 15);
  std::printf("wet bulb: largest distance %.4f K, most passes %d, %d melt, %d warm without\n",
              largest, most, melt, warmAirNoMelt);
}

TEST(SnowModel, ColdSurfaceTemperatureAgainstBrentq) {
  const SnowSettings p = Parameters(5);
  const SnowPackUpdate u(p, SnowStepConstants::For(60, 1, -9999));
  kalmo_test::TempDir dir;
  std::ostringstream lines;
  // Where the surface ends after the iteration: at the root of its
  // balance, or clamped to the melting point or to 13 K below the air.
  enum class Clamp { kNone, kMelting, kAir };
  struct Case {
    SnowCellInput in;
    Clamp clamp;
  };
  std::vector<Case> cases;
  const auto add = [&](double T, double rh, double N, double G, double wind, Clamp clamp) {
    SnowCellInput in;
    in.T = T;
    in.humidity = rh;
    in.cloudiness = N;
    in.albedo = 0.8;
    in.radiation = G;
    in.wind = wind;
    cases.push_back({in, clamp});
    lines << T << " " << rh << " " << N << " 0.8 " << G << " " << wind << " 0 0 0 60\n";
  };
  for (double T : {-15.0, -8.0, -3.0, -0.5})
    for (double rh : {0.3, 0.9})
      for (double N : {0.1, 0.8})
        for (double G : {0.0, 300.0}) add(T, rh, N, G, 2, Clamp::kNone);
  // Strong sun on a cloudy, humid day: the root lies near 276.7 K, with
  // less sun near 273.4 K.
  add(-0.5, 0.9, 0.8, 800, 2, Clamp::kMelting);
  add(-0.5, 0.9, 0.8, 400, 2, Clamp::kMelting);
  // A clear, dry, still night: the root lies near 258.2 K, 14.4 K below
  // the air.
  add(-0.5, 0.1, 0.0, 0, 0, Clamp::kAir);
  kalmo_test::WriteTextFile(dir.file("cases.txt"), lines.str());
  std::istringstream roots(
      kalmo_test::RunPython("snow_energy_balance.py", "surface < " + dir.file("cases.txt")));
  for (const Case& c : cases) {
    const SnowCellInput& in = c.in;
    std::string text;
    ASSERT_TRUE(roots >> text);
    ASSERT_NE(text, "nan") << in.T << " " << in.radiation;
    const double root = std::stod(text);
    const auto t = u.Terms(in, 0, 0);
    const auto s = u.SolveSurface(t, in, 0, in.T + 273.16 - 2);
    // Every case converges; only the listed ones clamp.
    EXPECT_LE(s.evaluations, 151);
    EXPECT_LE(std::fabs(s.balance), 0.25) << in.T << " " << in.radiation;
    EXPECT_EQ(s.clamped, c.clamp != Clamp::kNone) << in.T << " " << in.radiation;
    switch (c.clamp) {
      case Clamp::kNone:
        // A balance within 0.25 W/m2 on a slope of about 14 W/(m2 K).
        EXPECT_NEAR(s.temperature, root, 0.025) << in.T << " " << in.radiation;
        break;
      case Clamp::kMelting:
        EXPECT_GT(root, 273.16);
        EXPECT_EQ(s.temperature, 273.16);
        break;
      case Clamp::kAir:
        EXPECT_LT(root, in.T + 273.16 - 13);
        EXPECT_DOUBLE_EQ(s.temperature, in.T + 273.16 - 13);
        break;
    }
  }
}

TEST(SnowModel, EnergyBalanceEdgeCases) {
  const SnowSettings p = Parameters(5);
  const SnowPackUpdate u(p, SnowStepConstants::For(60, 1, -9999));
  SnowCellInput in;
  in.T = 5;
  in.humidity = 0.5;
  SnowCellState none;
  none.energyBalance = 7;
  SnowCallFluxes f;
  EXPECT_EQ(u.Update(in, none, f), 0);
  EXPECT_EQ(none.snowTemperature, -9999);
  EXPECT_EQ(none.surfaceTemperature, -9999);
  EXPECT_EQ(none.energyBalance, 7);

  // Cold with liquid water: one evaluation at 273.16.
  in.T = -5;
  const auto t = u.Terms(in, 0, 0);
  const auto s = u.SolveSurface(t, in, 1, 273.16);
  EXPECT_EQ(s.evaluations, 1);
  EXPECT_EQ(s.temperature, 273.16);

  // A measured surface of 300 K is capped.
  SnowCellState st;
  st.solid = 20;
  in.hasSurfaceTemperature = true;
  in.surfaceTemperature = 300;
  u.Update(in, st, f);
  EXPECT_EQ(st.surfaceTemperature, 273.16);

  // Dry warm air at 20 degC with rh 0: finite, no melt, sublimation only.
  in = SnowCellInput();
  in.T = 20;
  in.humidity = 0;
  SnowCellState dry;
  dry.solid = 20;
  SnowCallFluxes g;
  EXPECT_TRUE(std::isfinite(snow_physics::WetBulbTemperature(20, 0, 0).temperature));
  const double melt = u.Update(in, dry, g);
  EXPECT_EQ(melt, 0);
  EXPECT_LT(g.vapour, 0);
  EXPECT_NEAR(dry.solid, 20 + g.vapour, 1e-12);
  EXPECT_TRUE(std::isfinite(dry.snowTemperature) && std::isfinite(dry.evaporation));
}

// The energy-balance methods on one call of an hour, against values worked
// with python from the formulas of the warm and the cold branch (the cold
// surface of dry air by brentq): the energy balance and its cloud, rain,
// long-wave and scaling terms, the melt of a wet pack, whose liquid warms at
// the heat capacity of water and its ice at that of ice, a measured surface
// given in degC, refreezing of part or all of the liquid, and sublimation
// that takes a thin pack whole and no more.
TEST(SnowModel, EnergyBalanceByHand) {
  struct Case {
    const char* what;
    double T, rh, N, albedo, G, wind, P = 0, solid, liquid, snowT = 273.16;
    double measured = NAN;  // "surfacetemperature", none when nan
    double LWINcorr = 1, LWOUTcorr = 1, EnBalScaling = 1, T0 = 0;
    double minutes = 60, b = 1;
    double melt = 0, solidAfter, liquidAfter, evaporation = 0, energyBalance = 0, snowTemperature,
           surfaceTemperature;
  };
  const Case cases[] = {
      // Q = 74.17905 W/m2 at a surface of 0 degC (wet bulb 3.3 degC): the
      // pack warms by 3600 Q / (4180 x 2 + 2100 x 20) K and melts that
      // warmth, x 2100 x 20 / 337500 mm; the condensation (E > 0) is not
      // taken.
      {.what = "warm, wet pack",
       .T = 5,
       .rh = 0.8,
       .N = 0.5,
       .albedo = 0.6,
       .G = 200,
       .wind = 2,
       .solid = 20,
       .liquid = 2,
       .melt = 0.6598930203796256,
       .solidAfter = 20,
       .liquidAfter = 2,
       .energyBalance = 74.1790457730312,
       .snowTemperature = 273.16,
       .surfaceTemperature = 273.16},
      // The same pack and air through half a day (4800 Wh/m2 give the same
      // short-wave balance): 43200 s of warming.
      {.what = "warm, wet pack, half a day",
       .T = 5,
       .rh = 0.8,
       .N = 0.5,
       .albedo = 0.6,
       .G = 4800,
       .wind = 2,
       .solid = 20,
       .liquid = 2,
       .minutes = 1440,
       .b = 0.5,
       .melt = 7.918716244555514,
       .solidAfter = 20,
       .liquidAfter = 2,
       .energyBalance = 74.1790457730312,
       .snowTemperature = 273.16,
       .surfaceTemperature = 273.16},
      // 2 mm of rain at 5 degC bring 4180 x 5 x 2 / 3600 W/m2 and the cloud
      // coefficient 0.24; the long-wave terms by 1.1 and 0.95, Q by 1.5.
      {.what = "warm rain, corrected",
       .T = 5,
       .rh = 0.8,
       .N = 0.5,
       .albedo = 0.6,
       .G = 200,
       .wind = 2,
       .P = 2,
       .solid = 20,
       .liquid = 2,
       .LWINcorr = 1.1,
       .LWOUTcorr = 0.95,
       .EnBalScaling = 1.5,
       .melt = 1.518464468415133,
       .solidAfter = 20,
       .liquidAfter = 4,
       .energyBalance = 199.02730711012654,
       .snowTemperature = 273.16,
       .surfaceTemperature = 273.16},
      // A surface measured at -3 degC: its long-wave and sensible terms at
      // 270.16 K.
      {.what = "warm, measured surface",
       .T = 5,
       .rh = 0.8,
       .N = 0.5,
       .albedo = 0.6,
       .G = 200,
       .wind = 2,
       .solid = 20,
       .liquid = 2,
       .measured = -3,
       .melt = 0.9703978051995505,
       .solidAfter = 20,
       .liquidAfter = 2,
       .energyBalance = 109.08311042377066,
       .snowTemperature = 273.16,
       .surfaceTemperature = 270.16},
      // Cloudiness 0.2 takes the cloud coefficient 0.08, 0.9 takes 0.2.
      {.what = "warm, cloudiness 0.2",
       .T = 5,
       .rh = 0.8,
       .N = 0.2,
       .albedo = 0.6,
       .G = 200,
       .wind = 2,
       .solid = 20,
       .liquid = 2,
       .melt = 0.5718234992209809,
       .solidAfter = 20,
       .liquidAfter = 2,
       .energyBalance = 64.27908799278721,
       .snowTemperature = 273.16,
       .surfaceTemperature = 273.16},
      {.what = "warm, cloudiness 0.9",
       .T = 5,
       .rh = 0.8,
       .N = 0.9,
       .albedo = 0.6,
       .G = 200,
       .wind = 2,
       .solid = 20,
       .liquid = 2,
       .melt = 0.9276871114345381,
       .solidAfter = 20,
       .liquidAfter = 2,
       .energyBalance = 104.28197083000732,
       .snowTemperature = 273.16,
       .surfaceTemperature = 273.16},
      // Dry air at 3 degC (wet bulb below 0): LE0 = -134.29, Q = -59.92
      // W/m2, E = 3600 (LE0 - Q) / 2835500 = -0.094 mm, more than the pack.
      {.what = "warm, dry air",
       .T = 3,
       .rh = 0,
       .N = 0,
       .albedo = 0.5,
       .G = 300,
       .wind = 5,
       .solid = 0.01,
       .liquid = 0,
       .solidAfter = 0,
       .liquidAfter = 0,
       .evaporation = 0.01,
       .snowTemperature = -9999,
       .surfaceTemperature = -9999},
      // The same air through half a day of 7200 Wh/m2: 43200 s x (LE0 - Q).
      {.what = "warm, dry air, half a day",
       .T = 3,
       .rh = 0,
       .N = 0,
       .albedo = 0.5,
       .G = 7200,
       .wind = 5,
       .solid = 10,
       .liquid = 0,
       .minutes = 1440,
       .b = 0.5,
       .solidAfter = 8.866912990625579,
       .liquidAfter = 0,
       .evaporation = 1.133087009374421,
       .snowTemperature = 273.16,
       .surfaceTemperature = 273.16},
      // The cold surface settles at 263.35 K, where LE = -24.37 W/m2 takes
      // 0.031 mm in the hour, more than the pack.
      {.what = "cold, dry air",
       .T = -2,
       .rh = 0.1,
       .N = 0,
       .albedo = 0.8,
       .G = 0,
       .wind = 5,
       .solid = 0.01,
       .liquid = 0,
       .solidAfter = 0,
       .liquidAfter = 0,
       .evaporation = 0.01,
       .snowTemperature = -9999,
       .surfaceTemperature = -9999},
      // No snow: nothing condenses on the bare ground of a humid night.
      {.what = "cold, no snow",
       .T = -3,
       .rh = 1,
       .N = 0,
       .albedo = 0.8,
       .G = 0,
       .wind = 2,
       .solid = 0,
       .liquid = 0,
       .solidAfter = 0,
       .liquidAfter = 0,
       .snowTemperature = -9999,
       .surfaceTemperature = -9999},
      // A measured surface of -5 degC is 268.16 K: LE there 4.77 W/m2 adds
      // 0.0061 mm to the pack and its 2 mm of new snow; the pack's
      // temperature moves 0.3 x 3600 x 0.6 / (2.1 x 32²) of the way to it.
      {.what = "cold, measured surface",
       .T = -1.5,
       .rh = 0.7,
       .N = 0.5,
       .albedo = 0.8,
       .G = 50,
       .wind = 2,
       .P = 2,
       .solid = 30,
       .liquid = 0,
       .snowT = 268,
       .measured = -5,
       .solidAfter = 32.006052138507854,
       .liquidAfter = 0,
       .evaporation = -0.006052138507854107,
       .snowTemperature = 268.04821428571427,
       .surfaceTemperature = 268.16},
      // A soaked pack through half a day refreezes 43200 |Q| / 337500 = 23.03
      // mm of its 30 mm.
      {.what = "cold, soaked pack, half a day",
       .T = -3,
       .rh = 0.5,
       .N = 0.1,
       .albedo = 0.8,
       .G = 0,
       .wind = 2,
       .solid = 30,
       .liquid = 30,
       .snowT = 270,
       .minutes = 1440,
       .b = 0.5,
       .solidAfter = 52.2698178657918,
       .liquidAfter = 6.967833619647397,
       .evaporation = 0.7623485145608037,
       .snowTemperature = 273.16,
       .surfaceTemperature = 273.16},
      // Refreezing cannot warm a pack of 272.9 K beyond the melting point.
      {.what = "cold, refreezing to the melting point",
       .T = -3,
       .rh = 0.5,
       .N = 0.1,
       .albedo = 0.8,
       .G = 0,
       .wind = 2,
       .solid = 30,
       .liquid = 0.2,
       .snowT = 272.9,
       .solidAfter = 30.136470957119933,
       .liquidAfter = 0,
       .evaporation = 0.06352904288006697,
       .snowTemperature = 273.16,
       .surfaceTemperature = 273.16},
      // A pack at 250 K, warmed to 257.9 K by conduction and 0.27 K by the
      // refrozen 0.05 mm, is raised to 3 K below its surface.
      {.what = "cold, cold pack refreezes",
       .T = -3,
       .rh = 0.5,
       .N = 0.1,
       .albedo = 0.8,
       .G = 0,
       .wind = 2,
       .solid = 30,
       .liquid = 0.05,
       .snowT = 250,
       .solidAfter = 29.986470957119934,
       .liquidAfter = 0,
       .evaporation = 0.06352904288006697,
       .snowTemperature = 270.16,
       .surfaceTemperature = 273.16},
      // Half a day at -3 degC: 1 mm of the 2 mm of snow, LE = -3.10 W/m2 over
      // 43200 s, and the pack's temperature would pass the surface's.
      {.what = "cold, half a day",
       .T = -3,
       .rh = 0.7,
       .N = 0.5,
       .albedo = 0.8,
       .G = 50,
       .wind = 2,
       .P = 2,
       .solid = 30,
       .liquid = 0,
       .snowT = 268,
       .measured = -5,
       .minutes = 1440,
       .b = 0.5,
       .solidAfter = 30.9527478139515,
       .liquidAfter = 0,
       .evaporation = 0.047252186048499734,
       .snowTemperature = 268.16,
       .surfaceTemperature = 268.16},
      // Air above 2 degC (below a T0 of 3) puts the surface at 273.16 K
      // whatever is measured.
      {.what = "cold branch, air above 2 degC",
       .T = 2.5,
       .rh = 0.7,
       .N = 0.5,
       .albedo = 0.8,
       .G = 50,
       .wind = 2,
       .solid = 30,
       .liquid = 0,
       .snowT = 268,
       .measured = -5,
       .T0 = 3,
       .solidAfter = 29.98454765622027,
       .liquidAfter = 0,
       .evaporation = 0.015452343779732917,
       .snowTemperature = 269.76914285714287,
       .surfaceTemperature = 273.16},
      // Liquid water holds the surface at 273.16 K, where Q = -143.55 W/m2
      // refreezes 3600 |Q| / 337500 = 1.53 mm of the 2 mm.
      {.what = "cold, wet pack",
       .T = -3,
       .rh = 0.5,
       .N = 0.1,
       .albedo = 0.8,
       .G = 0,
       .wind = 2,
       .solid = 30,
       .liquid = 2,
       .snowT = 270,
       .LWINcorr = 1.1,
       .LWOUTcorr = 0.95,
       .solidAfter = 31.46767228865556,
       .liquidAfter = 0.46879866846437346,
       .evaporation = 0.06352904288006697,
       .snowTemperature = 270.95223214285716,
       .surfaceTemperature = 273.16},
      // All of 0.2 mm refreezes and warms the pack by 337500 x 0.2 / (2100 x
      // 30.136) K.
      {.what = "cold, all liquid refreezes",
       .T = -3,
       .rh = 0.5,
       .N = 0.1,
       .albedo = 0.8,
       .G = 0,
       .wind = 2,
       .solid = 30,
       .liquid = 0.2,
       .snowT = 270,
       .solidAfter = 30.136470957119933,
       .liquidAfter = 0,
       .evaporation = 0.06352904288006697,
       .snowTemperature = 272.1357027209206,
       .surfaceTemperature = 273.16},
  };
  for (const Case& k : cases) {
    SnowSettings p = Parameters(5);
    p.LWINcorr = k.LWINcorr;
    p.LWOUTcorr = k.LWOUTcorr;
    p.EnBalScaling = k.EnBalScaling;
    p.T0 = k.T0;
    const SnowPackUpdate u(p, SnowStepConstants::For(k.minutes, 1, -9999));
    SnowCellInput in;
    in.T = k.T;
    in.b = k.b;
    in.P = k.P;
    in.humidity = k.rh;
    in.cloudiness = k.N;
    in.albedo = k.albedo;
    in.radiation = k.G;
    in.wind = k.wind;
    in.hasSurfaceTemperature = !std::isnan(k.measured);
    in.surfaceTemperature = k.measured;
    const auto start = [&k](double solid) {
      SnowCellState st;
      st.solid = solid;
      st.liquid = k.liquid;
      st.total = solid + k.liquid;
      st.snowTemperature = k.snowT;
      st.surfaceTemperature = 270;
      return st;
    };
    SnowCellState st = start(k.solid);
    SnowCallFluxes f;
    EXPECT_NEAR(u.Update(in, st, f), k.melt, 1e-9) << k.what;
    EXPECT_NEAR(st.solid, k.solidAfter, 1e-9) << k.what;
    EXPECT_NEAR(st.liquid, k.liquidAfter, 1e-9) << k.what;
    EXPECT_NEAR(st.total, k.solidAfter + k.liquidAfter, 1e-9) << k.what;
    EXPECT_NEAR(st.evaporation, k.evaporation, 1e-12) << k.what;
    EXPECT_NEAR(st.energyBalance, k.energyBalance, 1e-9) << k.what;
    EXPECT_NEAR(st.snowTemperature, k.snowTemperature, 1e-9) << k.what;
    EXPECT_NEAR(st.surfaceTemperature, k.surfaceTemperature, 1e-9) << k.what;
    if (k.solidAfter > 0 || k.solid == 0) continue;
    // The pack's loss is what it had; a deeper pack in the same air loses
    // more, all of it counted as snow evaporation.
    EXPECT_NEAR(f.vapour, -k.solid, 1e-12) << k.what;
    SnowCellState deep = start(10);
    SnowCallFluxes g;
    u.Update(in, deep, g);
    EXPECT_GT(deep.evaporation, 2 * k.solid) << k.what;
    EXPECT_NEAR(deep.solid + deep.evaporation, 10, 1e-12) << k.what;
  }
}

}  // namespace

namespace {

// A switched-on model on the fixture's zones with its input grids.
struct SnowRun {
  ModuleSettings s;
  std::unique_ptr<schneemodellklasse> snow;

  SnowRun(int method, int minutes) {
    const std::vector<std::string> names = {"zonegrid_soilmodel",
                                            "albedo",
                                            "landuse1",
                                            "temperature",
                                            "temperature_night",
                                            "precipitation",
                                            "wind_speed",
                                            "deposition_index",
                                            "cloudiness",
                                            "air_humidity",
                                            "AspectCorrectedGlobalRadiation",
                                            "snow_evaporation",
                                            "vapor_pressure",
                                            "[elevation_model]"};
    for (const std::string& n : names)
      s.reader.Give(n, n + ".asc", [&](int r, int c) {
        if (!s.reader.Valid(r, c)) return kNodata;
        return n == "zonegrid_soilmodel" ? 1.0 : 0.5;
      });
    s.Control("[snow_model]\n1\n" + std::to_string(minutes) + "\n" + MainLines(method) +
              (method > 4 ? ExtraLines() : ""));
    SnowModelArgs a;
    a.base = s.args;
    a.base.latitude = 47;
    a.base.longitude = 11;
    a.base.referenceMeridian = 15;
    int errorWord = 0;
    snow = std::make_unique<schneemodellklasse>(errorWord, a);
    EXPECT_EQ(errorWord, 0) << s.Console();
    snow->SelectPrecipitationGrid(false);
  }
  ~SnowRun() { snow->Cleanup(); }
  // One step with temperatures and precipitation varying by cell and step;
  // returns the largest imbalance of a cell.
  double Step(int k, double minutes) {
    const ModelDate date{static_cast<std::int64_t>(minutes >= 1440 ? 24 : k % 24 + 1),
                         1 + k / 24 % 28, 1, 2001};
    Grid T = s.Get("temperature"), Tn = s.Get("temperature_night"), P = s.Get("precipitation");
    Grid evaporation = s.Get("snow_evaporation");
    std::vector<double> before, input;
    for (int r = 1; r <= s.args.base.domain.nrows; ++r)
      for (int c = 1; c <= s.args.base.domain.ncols; ++c) {
        if (!s.reader.Valid(r, c)) continue;
        T[r][c] = 6 * std::sin(0.3 * k + r + 0.7 * c);
        Tn[r][c] = T[r][c] - 4;
        P[r][c] = (k + r + c) % 3 == 0 ? 0 : 1.5 + 0.1 * c;
        evaporation[r][c] = 0;
        before.push_back(snow->Solid()[r][c] + snow->Liquid()[r][c]);
      }
    snow->RunSnowStep(date);
    double worst = 0;
    std::size_t i = 0;
    for (int r = 1; r <= s.args.base.domain.nrows; ++r)
      for (int c = 1; c <= s.args.base.domain.ncols; ++c) {
        if (!s.reader.Valid(r, c)) continue;
        const double change = snow->Solid()[r][c] + snow->Liquid()[r][c] - before[i++];
        const double in = snow->SnowFraction()[r][c] + snow->RainFraction()[r][c];
        const double out = snow->Outflow()[r][c] + evaporation[r][c];
        worst = std::max(worst, std::fabs(in - out - change));
        EXPECT_GE(snow->Liquid()[r][c], 0);
        EXPECT_GE(snow->Solid()[r][c], 0);
      }
    snow->FinishSnowStep(date);
    return worst;
  }
};

}  // namespace

TEST(SnowModel, EveryCellKeepsItsMassBalanceInShortAndLongSteps) {
  for (int method : {1, 2, 3, 4, 5, 10, 11, 13})
    for (int minutes : {60, 1440}) {
      SnowRun run(method, minutes);
      double worst = 0, stored = 0;
      for (int k = 0; k < 40; ++k) worst = std::max(worst, run.Step(k, minutes));
      for (int c = 1; c <= 4; ++c) stored += run.snow->Total()[2][c];
      EXPECT_LT(worst, 1e-9) << method << " " << minutes;
      EXPECT_GT(stored, 0) << method << " " << minutes;
    }
}

TEST(SnowModel, LongStepSplitsTheStepsPrecipitationOnceWithDeposition) {
  SnowRun run(10, 1440);
  Grid T = run.s.Get("temperature"), Tn = run.s.Get("temperature_night");
  Grid P = run.s.Get("precipitation");
  for (int c = 1; c <= 2; ++c) {
    T[1][c] = 10;   // day above the band
    Tn[1][c] = -5;  // night below it
    P[1][c] = 8;
  }
  const ModelDate date{24, 10, 1, 2001};
  run.snow->RunSnowStep(date);
  const double night = run.snow->daylight.nightFraction, day = run.snow->daylight.daylightFraction;
  ASSERT_GT(night, 0);
  ASSERT_GT(day, 0);
  EXPECT_NEAR(run.snow->SnowFraction()[1][1], 1.5 * 8 * night, 1e-12);
  EXPECT_NEAR(run.snow->RainFraction()[1][1], 8 * day, 1e-12);
  EXPECT_NEAR(P[1][1], 8 + 0.5 * 8 * night, 1e-12);
}

TEST(SnowModel, OneAndFourThreadsGiveTheSameGrids) {
  std::vector<double> results[2];
  for (int t = 0; t < 2; ++t) {
    omp_set_num_threads(t == 0 ? 1 : 4);
    SnowRun run(5, 60);
    for (int k = 0; k < 30; ++k) run.Step(k, 60);
    for (int r = 1; r <= 3; ++r)
      for (int c = 1; c <= 4; ++c)
        for (Grid g : {run.snow->Solid(), run.snow->Liquid(), run.snow->Outflow(),
                       run.snow->Albedo(), run.snow->SnowTemperature()})
          results[t].push_back(g[r][c]);
  }
  omp_set_num_threads(2);
  EXPECT_EQ(results[0], results[1]);
}

TEST(SnowModel, TracersEnterWithThePrecipitationAndLeaveWithTheOutflow) {
  SnowRun run(1, 60);
  // 1: a mass with decay, 2: a mass whose outflow concentration is capped,
  // 3: an evaporating tracer, a concentration of the pack.
  TracerTable tracers(4);
  for (int i = 1; i <= 3; ++i) {
    TracerRecord& r = tracers[static_cast<std::size_t>(i)];
    r.id = "tr" + std::to_string(i);
    r.path = "tr_";
    r.statext = "stat";
    r.gridext = "grd";
    r.half_time = -9999;
    r.max_conc = 100;
  }
  tracers[1].radioactive = 1;
  tracers[1].half_time = 2;
  tracers[2].max_conc = 0.5;
  tracers[3].evaporating = 1;
  for (int i = 1; i <= 3; ++i)
    run.s.reader.Give("concflux_tracer_" + std::to_string(i) + "_input", "in.asc",
                      [i](int, int) { return 2.0 * i; });
  int errorWord = -1;
  run.snow->InitTracers(errorWord, 3, &tracers, nullptr, 0);
  ASSERT_EQ(errorWord, 0) << run.s.Console();
  const double decay = std::exp(-(1.0 / 24) / (2 * 1.442695041111));
  ASSERT_NEAR(tracers[1].decayFactor, decay, 1e-15);
  Grid T = run.s.Get("temperature"), P = run.s.Get("precipitation");
  auto storage = [&](int i) {
    return run.s.Get("concstor_tracer_" + std::to_string(i) + "_snow_model")[1][1];
  };
  auto flux = [&](int i) {
    return run.s.Get("concflux_tracer_" + std::to_string(i) + "_snow_model")[1][1];
  };

  // Cold: 4 mm of snow and no outflow.
  T[1][1] = -5;
  P[1][1] = 4;
  run.snow->RunSnowStep(ModelDate{10, 10, 1, 2001});
  ASSERT_EQ(run.snow->Outflow()[1][1], 0);
  EXPECT_NEAR(storage(1), 4 * 2, 1e-12);
  EXPECT_NEAR(storage(2), 4 * 4, 1e-12);
  EXPECT_NEAR(storage(3), 6, 1e-12);  // (0 x 0 + 6 x 4) / (0 + 4)
  EXPECT_EQ(flux(1), 0);
  EXPECT_EQ(flux(3), 6);

  // Warm rain on the 4 mm: the pack lets water go.
  T[1][1] = 8;
  P[1][1] = 3;
  run.snow->RunSnowStep(ModelDate{11, 10, 1, 2001});
  const double out = run.snow->Outflow()[1][1];
  ASSERT_GT(out, 0);
  const double volume = out + run.snow->Solid()[1][1] + run.snow->Liquid()[1][1];
  const double mass1 = 8 * decay + 3 * 2;
  const double leaving1 = mass1 * out / volume;
  EXPECT_NEAR(storage(1), mass1 - leaving1, 1e-12);
  EXPECT_NEAR(flux(1), leaving1 / out, 1e-12);
  // 2: capped at 0.5 per mm of outflow.
  ASSERT_GT((16 + 3 * 4) * out / volume, 0.5 * out);
  EXPECT_NEAR(storage(2), 16 + 3 * 4 - 0.5 * out, 1e-12);
  EXPECT_NEAR(flux(2), 0.5, 1e-12);
  // 3: mixed with the 4 mm of pack before the update.
  EXPECT_NEAR(storage(3), (6 * 4 + 6 * 3) / 7.0, 1e-12);
  EXPECT_EQ(flux(3), storage(3));
  run.snow->FreeTracers();
}
