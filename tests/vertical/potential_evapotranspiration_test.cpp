// Potential evapotranspiration: its section and checks, the layer file
// names, the FAO-56 relations, Penman-Monteith against FAO Example 18 and
// the three empirical methods by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "framework/label_watch.h"
#include "framework/string_tools.h"
#include "tables/multilayer_landuse_record.h"
#include "vertical/etpetr.h"
#include "vertical/evaporation_physics.h"
#include "vertical_module_fixture.h"

namespace {

using kalmo_test::ModuleSettings;

struct Section {
  int method = 2;
  int interval = 1440;
  std::string pec = "1.2 1.2 1.2 1.2 1.2 1.2 1.2 1.2 1.2 1.2 1.2 1.2";
  std::string fh = "0.26 0.26 0.26 0.26 0.26 0.26 0.26 0.26 0.26 0.26 0.26 0.26";
  std::string c = "0.23 0.77 0 0";
  std::string cs = "0.072 -0.808 1.749 -0.239";
  std::string amplitudes = "0 0 0 0 0 0 0 0 0 0 0 0";
  std::string fractions = "0.7 0.1";
  std::string cloud = {};
  double fk = 1;
  std::string Text() const {
    std::ostringstream t;
    t << "[evapotranspiration]\n1 switch\n"
      << interval << " interval\n"
      << method << " method\n"
      << pec << "\n"
      << fh << "\n"
      << fk << " fk\n"
      << "etp.grd\n0\netpstat.txt 0\netr.grd\n0\netrstat.txt 0\nevap.grd\n0\nevapstat 0\n"
      << "evar.grd\n0\nevarstat 0\nsnow.grd\n0\nsnowstat 0\neip.grd\n0\neipstat 0\nrgex 0\n"
      << c << " radiation\n"
      << cs << " sunshine\n0.7 0.1 transmissivity\n1000 height scale\n"
      << amplitudes << "\n"
      << fractions << "\n"
      << cloud << "\n";
    return t.str();
  }
};

TEST(PotentialEvapotranspiration, LayerFileNames) {
  const std::pair<const char*, const char*> cases[] = {
      {"etp.grd", "etp_Layer_1.grd"},       {"out/etp.v2.grd", "out/etp.v2_Layer_1.grd"},
      {"../out/etp", "../out/etp_Layer_1"}, {"etp", "etp_Layer_1"},
      {"./a.b/etp", "./a.b/etp_Layer_1"},
  };
  for (auto [name, expected] : cases) EXPECT_EQ(LayerFileName(name, 1), expected) << name;
}

TEST(PotentialEvapotranspiration, SunshineThresholdAsNumpy) {
  const std::array<double, 4> cases[] = {
      {0.072, -0.808, 1.749, -0.239},
      {-0.1, 1, 0, 0},
      {0.5, 1, 0, 0},
      {-0.2, 0, 1, 0},
      {0, 1, -2, 1},
  };
  for (const auto& cs : cases) {
    std::ostringstream arguments;
    arguments.precision(17);
    arguments << "threshold " << cs[0] << ' ' << cs[1] << ' ' << cs[2] << ' ' << cs[3];
    int status = -1;
    const std::string expected =
        kalmo_test::RunPython("evapotranspiration_reference.py", arguments.str(), &status);
    ASSERT_EQ(status, 0);
    double threshold = -1;
    const bool found = EvapotranspirationSectionReader::SunshineThreshold(cs, threshold);
    if (expected.starts_with("none")) {
      EXPECT_FALSE(found) << arguments.str();
      continue;
    }
    ASSERT_TRUE(found) << arguments.str();
    EXPECT_NEAR(threshold, std::stod(expected), 1e-9) << arguments.str();
  }
  double t = 0;
  ASSERT_TRUE(
      EvapotranspirationSectionReader::SunshineThreshold({0.072, -0.808, 1.749, -0.239}, t));
  EXPECT_NEAR(t, 0.2431, 1e-4);
}

TEST(PotentialEvapotranspiration, FaoRelations) {
  double worstEs = 0, worstDelta = 0, worstLambda = 0;
  for (int t = -10; t <= 40; t += 5) {
    int status = -1;
    std::istringstream fao(kalmo_test::RunPython("evapotranspiration_reference.py",
                                                 "fao " + std::to_string(t), &status));
    ASSERT_EQ(status, 0);
    double es = 0, delta = 0, lambda = 0;
    fao >> es >> delta >> lambda;
    worstEs = std::max(worstEs, std::fabs(evaporation::SaturationVapourPressure(t) / es - 1));
    worstDelta = std::max(worstDelta, std::fabs(evaporation::SaturationSlope(t) / delta - 1));
    // Wh/m² per mm is kJ/kg / 3.6.
    worstLambda =
        std::max(worstLambda, std::fabs(evaporation::LatentHeat(t) * 3.6 / 1000 / lambda - 1));
  }
  EXPECT_LT(worstEs, 0.0005);
  EXPECT_LT(worstDelta, 0.002);
  EXPECT_LT(worstLambda, 0.001);
  for (double z : {0.0, 500.0, 1000.0, 2500.0})
    for (double t : {0.0, 10.0, 20.0}) {
      const double fao7 = 1013 * std::pow((293 - 0.0065 * z) / 293, 5.26);
      EXPECT_NEAR(evaporation::AirPressure(z, t) / fao7, 1, 0.015) << z << " " << t;
      const double p = evaporation::AirPressure(z, t);
      const double lambda = evaporation::LatentHeat(t) * 3.6;  // kJ/kg
      EXPECT_NEAR(evaporation::Psychrometric(p, t) / (1.013 * p / (0.622 * lambda)), 1, 0.01);
      EXPECT_NEAR(evaporation::Psychrometric(p, t) / (0.665e-3 * p), 1, 0.04);
    }
}

// A basin of one zone whose 4 x 4 cells all carry the same inputs.
struct Basin {
  ModuleSettings s{{"1111", "1111", "1111", "1111"}, 100};
  explicit Basin(const Section& section) { s.Control(section.Text()); }
  void Give(const std::string& name, double value) {
    s.reader.Give(name, name + ".asc", [value](int, int) { return value; });
  }
  // At the latitude, on the reference meridian 15 E.
  void AtLatitude(double latitude) {
    s.args.latitude = latitude;
    s.args.longitude = 15;
    s.args.referenceMeridian = 15;
  }
};

double PotentialStep(Basin& b, int day, int month, int hour = 24) {
  int errorWord = 1;
  verdunstungsmodellklasse module(errorWord, b.s.args);
  EXPECT_EQ(errorWord, 0) << b.s.Console();
  if (errorWord != 0) return -1;
  module.RunPotentialET(ModelDate{hour, day, month, 2001});
  const double etp = b.s.Get("pot_transpiration1")[2][3];
  // Layer 0 adds the soil evaporation.
  EXPECT_NEAR(b.s.Get("pot_transpiration0")[2][3], etp, 1e-6);
  module.Cleanup();
  return etp;
}

TEST(PotentialEvapotranspiration, EmpiricalMethodsByHand) {
  {  // Hamon, day length 12 h at the equator.
    Basin b(Section{.method = 2});
    b.Give("temperature", 20);
    b.Give("[elevation_model]", 0);
    b.Give("landuse1", 1);
    EXPECT_NEAR(PotentialStep(b, 20, 3), 3.42, 0.005);
  }
  {  // Days 15 and 16 both take the month's PEC.
    for (int day : {15, 16}) {
      Basin b(Section{.method = 2, .pec = "1 2 3 4 5 6 7 8 9 10 11 12"});
      b.Give("temperature", 20);
      b.Give("[elevation_model]", 0);
      b.Give("landuse1", 1);
      EXPECT_NEAR(PotentialStep(b, day, 5), 3.42 / 1.2 * 5, 0.01) << day;
    }
  }
  {  // Hourly steps at the equator, by python: the day's share of the noon
     // step is 1, of a night step 0; PEC on 1 March lies 16/30 of the way
     // from February's to March's, on 31 May 15/31 from May's to June's.
    struct Case {
      int day, month, hour;
      double expected;
    };
    const double noon = 0.28519551671388477;  // PEC 1.2
    for (const Case& k :
         {Case{20, 3, 12, noon}, Case{20, 3, 2, 0}, Case{1, 3, 12, noon / 1.2 * (2 + 16 / 30.0)},
          Case{31, 5, 12, noon / 1.2 * (5 + 15 / 31.0)}}) {
      Basin b(Section{.method = 2,
                      .interval = 60,
                      .pec = k.day == 20 ? Section{}.pec : "1 2 3 4 5 6 7 8 9 10 11 12"});
      b.Give("temperature", 20);
      b.Give("[elevation_model]", 0);
      b.Give("landuse1", 1);
      EXPECT_NEAR(PotentialStep(b, k.day, k.month, k.hour), k.expected, 1e-9)
          << k.day << "." << k.month << " " << k.hour;
    }
  }
  {  // Wendling, (0.36 R (1.1 - albedo) + 93 fk) (22 + T) / ((123 + T) 150),
     // times dt / 1440; none below freezing enough to turn it negative.
    struct Case {
      double fk, t, expected;
      int interval = 1440;
    };
    for (const Case& k : {Case{1, 15, 3.0618840579710147}, Case{0.5, 15, 2.9787681159420294},
                          Case{1, 15, 3.0618840579710147 / 2, 720}, Case{1, -30, 0}}) {
      Basin b(Section{.method = 3, .interval = k.interval, .fk = k.fk});
      b.Give("temperature", k.t);
      b.Give("[elevation_model]", 0);
      b.Give("landuse1", 1);
      b.Give("albedo", 0.2);
      b.Give("global_radiation", 5000);
      EXPECT_NEAR(PotentialStep(b, 20, 6), k.expected, 1e-9) << k.fk << " " << k.t;
    }
  }
  {  // Haude over water, over ice and capped at 7.
    struct Case {
      double t, humidity, fh, expected;
    };
    for (const Case& k :
         {Case{20, 0.6, 0.26, 2.425}, Case{-5, 0.5, 0.3, 0.5 * 0.3 * 4.0157}, Case{30, 0, 1, 7}}) {
      std::ostringstream fh;
      for (int m = 0; m < 12; ++m) fh << k.fh << ' ';
      Basin b(Section{.method = 4, .fh = fh.str()});
      b.Give("temperature_14", k.t);
      b.Give("air_humidity_14", k.humidity);
      b.Give("[elevation_model]", 0);
      b.Give("landuse1", 1);
      EXPECT_NEAR(PotentialStep(b, 20, 6), k.expected, 0.005) << k.t;
    }
  }
  {  // Haude from a measured vapour pressure e: e* fh (1 - e / e*), worked
     // with python; e* = 23.31833 hPa at 20 degC over water, 4.01505 hPa at
     // -5 degC over ice; e above e* leaves no deficit, e below 0 the whole.
    // June's fh alone counts; a step of 720 minutes takes half a day's.
    struct Case {
      double t, vapour, fh, expected;
      int interval = 1440;
    };
    for (const Case& k :
         {Case{20, 10, 0.26, 3.462765118953823}, Case{-5, 2, 0.3, 0.6045163289100088},
          Case{20, 30, 0.26, 0}, Case{20, -1, 0.26, 6.0627651189538225},
          Case{20, 10, 0.26, 3.462765118953823 / 2, 720}}) {
      std::ostringstream fh;
      for (int m = 1; m <= 12; ++m) fh << (m == 6 ? k.fh : 0.01) << ' ';
      Basin b(Section{.method = 4, .interval = k.interval, .fh = fh.str()});
      b.Give("temperature_14", k.t);
      b.Give("vapor_pressure_14", k.vapour);
      b.Give("[elevation_model]", 0);
      b.Give("landuse1", 1);
      EXPECT_NEAR(PotentialStep(b, 20, 6), k.expected, 1e-9) << k.t << " " << k.vapour;
    }
  }
}

// Hamon and Haude use no radiation: corrected radiation 0 and cloudiness
// 0.5 on every cell.
TEST(PotentialEvapotranspiration, HamonAndHaudeUseNoRadiation) {
  for (int method : {2, 4}) {
    Basin b(Section{.method = method, .interval = 60});
    for (const char* name : {"temperature", "temperature_14"}) b.Give(name, 20);
    b.Give("air_humidity_14", 0.5);
    b.Give("[elevation_model]", 0);
    b.Give("landuse1", 1);
    int errorWord = 1;
    verdunstungsmodellklasse module(errorWord, b.s.args);
    ASSERT_EQ(errorWord, 0) << b.s.Console();
    module.RunPotentialET(ModelDate{12, 20, 3, 2001});
    EXPECT_GT(b.s.Get("pot_transpiration1")[2][3], 0) << method;
    EXPECT_EQ(b.s.Get("AspectCorrectedGlobalRadiation")[2][3], 0) << method;
    EXPECT_EQ(b.s.Get("cloudiness")[2][3], 0.5) << method;
    module.Cleanup();
  }
}

// The radiation corrected on a slope of factor K, by hand: a measured
// radiation G becomes ((1 - c0) s (K - 1) + 1) G, written back into the
// input, and a modelled one ((c1 s + c2 s² + c3 s³) K + c0) R_clear in
// place of H R_clear, so that with c = 0.23 0.77 0 0 and s = 0.5 K = 1.4
// raises it by (0.77 x 0.5 x 1.4 + 0.23) / (0.77 x 0.5 + 0.23).
TEST(PotentialEvapotranspiration, RadiationCorrectedOnTheSlope) {
  const auto run = [](bool measured, double K, double& etp) {
    Basin b(Section{.method = 3});
    b.Give("temperature", 15);
    b.Give("[elevation_model]", 0);
    b.Give("landuse1", 1);
    b.Give("albedo", 0.2);
    b.Give("sunshine_duration", 0.5);
    if (measured) b.Give("global_radiation", 5000);
    b.Give("factor", K);
    int errorWord = 1;
    verdunstungsmodellklasse module(errorWord, b.s.args);
    EXPECT_EQ(errorWord, 0) << b.s.Console();
    if (K != 1) module.SetRadiationCorrectionGrid(b.s.Get("factor"));
    module.RunPotentialET(ModelDate{24, 20, 6, 2001});
    const double R = b.s.Get("AspectCorrectedGlobalRadiation")[2][3];
    if (measured) {
      EXPECT_EQ(b.s.Get("global_radiation")[2][3], R);
    }
    etp = b.s.Get("pot_transpiration1")[2][3];
    module.Cleanup();
    return R;
  };
  double etp = 0;
  EXPECT_NEAR(run(true, 1.4, etp), (0.77 * 0.5 * 0.4 + 1) * 5000, 1e-9);
  EXPECT_NEAR(etp, (0.36 * 5770 * 0.9 + 93) * 37 / (138 * 150), 1e-9);
  EXPECT_NEAR(run(true, 1, etp), 5000, 1e-9);
  const double flat = run(false, 1, etp), slope = run(false, 1.4, etp);
  ASSERT_GT(flat, 1000);
  EXPECT_NEAR(slope / flat, (0.77 * 0.5 * 1.4 + 0.23) / (0.77 * 0.5 + 0.23), 1e-12);
}

// Cloudiness from the relative radiation H = c0 + c1 s of the sunshine s,
// by hand with c = 0.3 0.705 0 0: min(1, 0.997 + 0.4473 H - 1.4059 H²), 0
// above H = 1; the radiation of a day cut to 1260 Wh/m2 per hour of daylight.
TEST(PotentialEvapotranspiration, CloudinessAndTheDaysLargestRadiation) {
  Basin b(Section{.method = 3, .c = "0.3 0.705 0 0"});
  b.Give("temperature", 15);
  b.Give("[elevation_model]", 0);
  b.Give("landuse1", 1);
  b.Give("albedo", 0.2);
  b.s.reader.Give("sunshine_duration", "s.asc", [](int, int c) { return (c - 1) / 2.0; });
  b.s.reader.Give("global_radiation", "g.asc", [](int, int c) { return c == 4 ? 40000 : 5000; });
  int errorWord = 1;
  verdunstungsmodellklasse module(errorWord, b.s.args);
  ASSERT_EQ(errorWord, 0) << b.s.Console();
  module.RunPotentialET(ModelDate{24, 20, 3, 2001});
  const Grid cloud = b.s.Get("cloudiness"), R = b.s.Get("AspectCorrectedGlobalRadiation");
  EXPECT_EQ(cloud[2][1], 1);                 // H = 0.3: 1.0047
  EXPECT_NEAR(cloud[2][2], 0.690293, 1e-6);  // H = 0.6525
  EXPECT_EQ(cloud[2][3], 0);                 // H = 1.005
  EXPECT_EQ(R[2][1], 5000);
  // Twelve hours of daylight at the equator.
  EXPECT_NEAR(R[2][4], 1260 * 12, 1e-6);
  module.Cleanup();
}

// On a lake cell with water the lowest layer is open water, whose albedo is
// the lake section's: the land's albedo grid changes nothing there.
TEST(PotentialEvapotranspiration, OpenWaterTakesItsOwnAlbedo) {
  std::vector<double> etp;
  for (double albedo : {0.1, 0.5}) {
    Basin b(Section{.method = 1, .interval = 60});
    b.s.Control(Section{.method = 1, .interval = 60}.Text() +
                "[lake_model]\n1 switch\n1 method\n0.08 albedo\n0.001 z0\n");
    for (const auto& [name, value] : std::initializer_list<std::pair<const char*, double>>{
             {"temperature", 20},
             {"[elevation_model]", 0},
             {"wind_speed", 2},
             {"air_humidity", 0.5},
             {"global_radiation", 600},
             {"leaf_area_index1", 3},
             {"vegetation_coverage_degree1", 1},
             {"SurfaceCanopyResistance1", 70},
             {"RoughnessLength1", 0.1},
             {"SurfaceEvaporationResistance", 200},
             {"landuse1", 1},
             {"root_depth1", 1},
             {"SurfaceIntercepResistance1", 0},
             {"ponding_storage_top", 30}})
      b.Give(name, value);
    b.Give("albedo", albedo);
    b.s.reader.Give("lake_codes", "lakes.asc", [](int r, int) { return r == 1 ? 1 : kNodata; });
    int errorWord = 1;
    verdunstungsmodellklasse module(errorWord, b.s.args);
    ASSERT_EQ(errorWord, 0) << b.s.Console();
    ASSERT_EQ(module.LakeSwitch(), 1);
    module.RunPotentialET(ModelDate{12, 20, 3, 2001});
    etp.push_back(b.s.Get("pot_transpiration1")[1][2]);  // lake
    etp.push_back(b.s.Get("pot_transpiration1")[3][2]);  // land
    module.Cleanup();
  }
  EXPECT_GT(etp[0], 0);
  EXPECT_EQ(etp[0], etp[2]);
  EXPECT_GT(etp[1], etp[3]);
}

// Wendling's radiation term takes the same albedo: on a lake cell with
// water the open water's 0.08, (0.36 x 5000 x 1.02 + 93) x 37 / 20700 =
// 3.4479 mm a day, against 3.0619 mm with the land's 0.2 beside it and on
// a dry lake cell.
TEST(PotentialEvapotranspiration, WendlingOnOpenWaterTakesItsAlbedo) {
  Basin b(Section{.method = 3});
  b.s.Control(Section{.method = 3}.Text() +
              "[lake_model]\n1 switch\n1 method\n0.08 albedo\n0.001 z0\n");
  for (const auto& [name, value] :
       std::initializer_list<std::pair<const char*, double>>{{"temperature", 15},
                                                             {"[elevation_model]", 0},
                                                             {"landuse1", 1},
                                                             {"albedo", 0.2},
                                                             {"global_radiation", 5000}})
    b.Give(name, value);
  b.s.reader.Give("lake_codes", "lakes.asc", [](int r, int) { return r == 1 ? 1 : kNodata; });
  b.s.reader.Give("ponding_storage_top", "pond.asc", [](int, int c) { return c == 4 ? 0 : 30; });
  int errorWord = 1;
  verdunstungsmodellklasse module(errorWord, b.s.args);
  ASSERT_EQ(errorWord, 0) << b.s.Console();
  ASSERT_EQ(module.LakeSwitch(), 1);
  module.RunPotentialET(ModelDate{24, 20, 6, 2001});
  const Grid etp = b.s.Get("pot_transpiration1");
  EXPECT_NEAR(etp[1][2], 71373.0 / 20700, 1e-9);  // lake with water
  EXPECT_NEAR(etp[1][4], 63381.0 / 20700, 1e-9);  // lake without
  EXPECT_NEAR(etp[3][2], 63381.0 / 20700, 1e-9);  // land
  module.Cleanup();
}

TEST(PotentialEvapotranspiration, SectionFaults) {
  struct Case {
    Section section;
    int code;
    const char* message;
  };
  const Case cases[] = {
      {Section{.pec = "1 1 1 1 1 1 1 1 1 1 1 comment"}, 45, "for the PEC-parameter for \nHAMON"},
      // A comment behind the twelve PEC values.
      {Section{.pec = "1 1 1 1 1 1 1 1 1 1 1 1 PEC"}, 45, "for the fh-parameter for \nHAUDE"},
      // A 13th value gave its number to fh, and the set-up stopped lines
      // below, at the write code of ETP.
      {Section{.pec = "1 1 1 1 1 1 1 1 1 1 1 1 1.3"}, 45,
       "for the PEC-parameter for \nHAMON-evaporation in the control file."},
      {Section{.fh = "1 1 1 1 1 1 1 1 1 1 1 1 1"}, 45,
       "fh: \"1\" read, expected the end of the line after the 12 values, one per month"},
      {Section{.c = "0.04 0.96 0 0"}, 10, "fraction of diffuse radiation is too small: 0.04"},
      {Section{.c = "0.5 0.5 0 0"}, 0, ""},
      {Section{.c = "0.3 0.75 0 0"}, 10, "muessen in ihrer Summe 1 ergeben"},
      {Section{.c = "0.3 0.705 0 0"}, 0, ""},
      {Section{.cs = "0.5 0 0 0"}, 10, "There must be at minimum a linear relationship"},
      {Section{.cs = "0.5 1 0 0"}, 10, "No null point (root) was found between 0 and 1!"},
      {Section{.cs = "0.5 1 0"}, 10, "line 27 of [evapotranspiration]"},
      {Section{.amplitudes = "1 2 3"}, 10, "line 30 of [evapotranspiration]"},
      {Section{.fractions = "1.2 0.1"}, 10, "amplitude_fraction_day: 1.2"},
      {Section{.fractions = "0.7"}, 10, "or the annual variability"},
      {Section{.method = 5}, 46, "erlative sunshine duration"},
      {Section{.method = 1}, 46, "vapor pressure (e, in mbar)"},
  };
  for (const Case& k : cases) {
    Basin b(k.section);
    b.Give("temperature", 20);
    b.Give("[elevation_model]", 0);
    b.Give("landuse1", 1);
    b.Give("sunshine_duration", 0.5);
    int errorWord = -1;
    verdunstungsmodellklasse module(errorWord, b.s.args);
    EXPECT_EQ(errorWord, k.code) << k.message << "\n" << b.s.Console();
    EXPECT_NE(b.s.Console().find(k.message), std::string::npos) << b.s.Console();
    module.Cleanup();
  }
}

// Each refusal of the section's values names, after its old text, the file
// the user wrote, the line there, the value read and what was expected.
TEST(PotentialEvapotranspiration, SectionFaultsNameFileLineAndValue) {
  struct Case {
    Section section;
    const char* facts;
    int layers = 1;
  };
  const Case cases[] = {
      {Section{.method = 2},
       "run.ctl, line 5, [evapotranspiration], method: \"2\" read, expected 1 (Penman/Monteith) "
       "with the 2 layers of [multilayer_landuse]",
       2},
      // A method outside 1..4 was refused later, where the inputs are looked
      // for, without a place.
      {Section{.method = 0},
       "run.ctl, line 5, [evapotranspiration], Methode: \"0\" read, expected 1 (Penman/Monteith), "
       "2 (Hamon), 3 (Wendling) or 4 (Haude)"},
      {Section{.method = 5}, "run.ctl, line 5, [evapotranspiration], Methode: \"5\" read"},
      {Section{.method = 5},
       "run.ctl, line 5, [evapotranspiration], Methode: \"5\" read, expected 1 (Penman/Monteith)",
       2},
      {Section{.pec = "1 1 1 1 1 1 1 1 1 1 1 comment"},
       "run.ctl, line 6, [evapotranspiration], PEC: \"comment\" read, expected a number: value 12"},
      {Section{.c = "0.04 0.96 0 0"},
       "run.ctl, line 28, [evapotranspiration], c0..c3: \"0.04 0.96 0 0 radiation\" read, "
       "expected a diffuse share c0 from 0.05 to 0.5"},
      {Section{.c = "0.3 0.75 0 0"},
       "run.ctl, line 28, [evapotranspiration], c0..c3: \"0.3 0.75 0 0 radiation\" read, "
       "expected four numbers whose sum is 1"},
      {Section{.cs = "0.5 0 0 0"},
       "run.ctl, line 29, [evapotranspiration], CS[0]..CS[3]: \"0.5 0 0 0 sunshine\" read"},
      {Section{.cs = "0.5 1 0 0"},
       "run.ctl, line 29, [evapotranspiration], CS[0]..CS[3]: \"0.5 1 0 0 sunshine\" read"},
      {Section{.cs = "0.5 1 0"},
       "run.ctl, line 29, [evapotranspiration], line 27: \"0.5 1 0 sunshine\" read, expected 4 "
       "numbers"},
      {Section{.fractions = "1.2 0.1"},
       "run.ctl, line 33, [evapotranspiration], amplitude_fraction_day: \"1.2 0.1\" read"},
      {Section{.fractions = "0.7"},
       "run.ctl, line 33, [evapotranspiration], line 31: \"0.7\" read, expected two numbers"},
  };
  for (const Case& k : cases) {
    Basin b(k.section);
    b.s.ControlWithSymbol(k.section.Text());
    b.Give("temperature", 20);
    b.Give("[elevation_model]", 0);
    b.Give("landuse1", 1);
    MultilayerLanduseTable table(2);
    table[1].layerCount = k.layers;
    b.s.args.multilayerLanduseTable = &table;
    int errorWord = -1;
    verdunstungsmodellklasse module(errorWord, b.s.args);
    EXPECT_NE(errorWord, 0);
    EXPECT_NE(b.s.Console().find(k.facts), std::string::npos) << k.facts << "\n" << b.s.Console();
    module.Cleanup();
  }
}

// The cloudiness line is optional: the next section's head after the day
// fraction is no table's name but the end of the section.
TEST(PotentialEvapotranspiration, TheNextSectionsHeadIsNoCloudinessLine) {
  for (const std::string cloud : {"[snow_model]\n1 switch", "cloud.txt 2001", "", "   "}) {
    Basin b(Section{.cloud = cloud});
    b.Give("temperature", 20);
    b.Give("[elevation_model]", 0);
    b.Give("landuse1", 1);
    LabelWatch watch;
    int errorWord = -1;
    verdunstungsmodellklasse module(errorWord, b.s.args);
    EXPECT_EQ(errorWord, 0) << cloud << "\n" << b.s.Console();
    const std::vector<LabelledRead> reads = watch.Finish();
    const bool read = std::any_of(reads.begin(), reads.end(), [](const LabelledRead& r) {
      return r.label == "cloudiness statistics";
    });
    EXPECT_EQ(read, cloud.starts_with("cloud.txt")) << cloud;
    module.Cleanup();
  }
}

// The numbers of the radiation lines and the cloudiness code are whole
// words: a last number "0,3" was read as 0 and "3x" as 3, the rest taken for
// a comment.
TEST(PotentialEvapotranspiration, AWordGluedToANumberIsRefused) {
  struct Case {
    Section section;
    const char* message;
  };
  const Case cases[] = {
      {Section{.c = "0.23 0.77 0 0,3"}, "line 27, section [evapotranspiration], line 26: 0,3 read"},
      {Section{.amplitudes = "0 0 0 0 0 0 0 0 0 0 0 1.5e2x"},
       "line 31, section [evapotranspiration], line 30: 1.5e2x read"},
      {Section{.fractions = "0.7 0x10"},
       "line 32, section [evapotranspiration], line 31: 0x10 read"},
      {Section{.cloud = "cloud.txt 3x"},
       "line 33, section [evapotranspiration], cloudiness statistics code: 3x read, expected a "
       "whole number"},
      // A line that names a table gives its code: a word, or none, left the
      // table off without a word.
      {Section{.cloud = "cloud.txt two"},
       "line 33, section [evapotranspiration], cloudiness statistics code: two read, expected a "
       "whole number, the statistics code of the table cloud.txt (a line without a file name "
       "leaves the table off)"},
      {Section{.cloud = "cloud.txt"},
       "line 33, section [evapotranspiration], cloudiness statistics code: nothing after "
       "\"cloud.txt\" read, expected a whole number"},
  };
  for (const Case& k : cases) {
    Basin b(k.section);
    b.Give("temperature", 20);
    b.Give("[elevation_model]", 0);
    b.Give("landuse1", 1);
    int errorWord = -1;
    verdunstungsmodellklasse module(errorWord, b.s.args);
    EXPECT_EQ(errorWord, 10) << b.s.Console();
    EXPECT_NE(b.s.Console().find(k.message), std::string::npos) << k.message << "\n"
                                                                << b.s.Console();
    module.Cleanup();
  }
}

TEST(PotentialEvapotranspiration, RegistersItsGridsAndReleasesThem) {
  Basin b(Section{.method = 2});
  b.Give("temperature", 20);
  b.Give("[elevation_model]", 0);
  b.Give("landuse1", 1);
  const int first = b.s.reader.d->FirstFreeGridEntry();
  int errorWord = 1;
  verdunstungsmodellklasse module(errorWord, b.s.args);
  ASSERT_EQ(errorWord, 0) << b.s.Console();
  EXPECT_EQ(b.s.reader.Entry("pot_transpiration1").fileName, "etp_Layer_1.grd");
  EXPECT_EQ(b.s.reader.Entry("SSDTemp").grid[1][1], 0.5);
  // Daily steps suit the empirical methods.
  EXPECT_EQ(b.s.Console().find("should only be used"), std::string::npos);
  module.Cleanup();
  EXPECT_EQ(b.s.reader.d->FirstFreeGridEntry(), first);
}

// FAO-56 Example 18 through Penman-Monteith: a closed canopy with the
// surface resistance 70 s/m, wind 2.078 m/s, net radiation as the input and
// a polar day so that only the day part runs.
TEST(PotentialEvapotranspiration, PenmanMonteithMatchesFaoExample18) {
  Basin b(Section{.method = 1});
  const double u = 2.078, t = 16.9;
  const double z0 = 20 * std::exp(-std::sqrt(208 * (1 + 0.54 * u) / (4.72 * u)));
  b.Give("temperature", t);
  b.Give("temperature_night", t);
  b.Give("[elevation_model]", 100);
  b.Give("landuse1", 1);
  b.Give("wind_speed", u);
  b.Give("vapor_pressure", evaporation::SaturationVapourPressure(t) - 5.89);
  b.Give("net_radiation", 13.28e6 / 3600);
  b.Give("albedo", 0.23);
  b.Give("leaf_area_index1", 60);
  b.Give("root_depth1", 1);
  b.Give("vegetation_coverage_degree1", 1);
  b.Give("SurfaceCanopyResistance1", 70 * (1 - std::pow(0.6, 60)));
  b.Give("SurfaceIntercepResistance1", 0);
  b.Give("RoughnessLength1", z0);
  b.Give("SurfaceEvaporationResistance", 1e9);
  b.s.args.latitude = 75;
  EXPECT_NEAR(PotentialStep(b, 5, 7), 3.88, 0.0388);
  EXPECT_EQ(b.s.Console().find("WARNING"), std::string::npos) << b.s.Console();
}

}  // namespace

namespace {

// One closed layer over a flat basin, as FAO-56's reference surface: LAI 60
// makes the canopy take all energy, r_sc 70 s/m the surface resistance and
// z0 the roughness for which r_a is 208 / u2.
void GiveReferenceSurface(Basin& b, double t, double z, double u, double deficit, double lai = 60,
                          double cover = 1, double rsc = 70) {
  const double z0 = 20 * std::exp(-std::sqrt(208 * (1 + 0.54 * u) / (4.72 * u)));
  b.Give("temperature", t);
  b.Give("temperature_night", t);
  b.Give("[elevation_model]", z);
  b.Give("landuse1", 1);
  b.Give("wind_speed", u);
  b.Give("vapor_pressure", evaporation::SaturationVapourPressure(t) - deficit);
  b.Give("albedo", 0.23);
  b.Give("leaf_area_index1", lai);
  b.Give("root_depth1", 1);
  b.Give("vegetation_coverage_degree1", cover);
  b.Give("SurfaceCanopyResistance1", rsc * (1 - std::pow(0.6, lai * cover)));
  b.Give("SurfaceIntercepResistance1", 0);
  b.Give("RoughnessLength1", z0);
  b.Give("SurfaceEvaporationResistance", 1e9);
}

std::vector<double> Reference(const std::string& arguments) {
  int status = -1;
  std::istringstream out(
      kalmo_test::RunPython("evapotranspiration_reference.py", arguments, &status));
  EXPECT_EQ(status, 0) << arguments;
  std::vector<double> values;
  for (double v = 0; out >> v;) values.push_back(v);
  return values;
}

}  // namespace

TEST(PotentialEvapotranspiration, CombinationEquationAsFao56) {
  struct Case {
    double t, z, u, deficit, rn;
  };
  const Case cases[] = {
      {0, 0, 1, 2, 0},         {10, 500, 2, 5, 1500},   {16.9, 100, 2.078, 5.89, 3688.9},
      {20, 1000, 3, 10, 3000}, {25, 2000, 5, 20, 5000}, {30, 0, 1, 15, 4000},
      {5, 1500, 4, 3, 500},    {30, 2000, 2, 2, 2500},
  };
  for (const Case& k : cases) {
    Basin b(Section{.method = 1});
    GiveReferenceSurface(b, k.t, k.z, k.u, k.deficit);
    b.Give("net_radiation", k.rn);
    b.s.args.latitude = 75;
    std::ostringstream arguments;
    arguments << "fao56 " << k.t << ' ' << k.z << ' ' << k.u << ' ' << k.deficit << ' ' << k.rn;
    const double fao = Reference(arguments.str()).at(0);
    int errorWord = 1;
    verdunstungsmodellklasse module(errorWord, b.s.args);
    ASSERT_EQ(errorWord, 0) << b.s.Console();
    module.RunPotentialET(ModelDate{24, 5, 7, 2001});
    const double etp = b.s.Get("pot_transpiration1")[2][3];
    module.Cleanup();
    EXPECT_NEAR(etp / fao, 1, 0.03) << arguments.str() << ": " << etp << " against " << fao;
  }
}

// τ0 = 1 and a relative sunshine of 1 with c0 + c1 = 1 leave the clear-sky
// sum above the atmosphere, FAO-56's Ra without its distance term.
TEST(PotentialEvapotranspiration, ClearSkyRadiationAndDayLengthAsFao56) {
  struct Case {
    double latitude;
    int day, month, dayOfYear;
    double printedRa, printedN;  // Wh/m2 and h, from the examples
  };
  const Case cases[] = {
      {-20, 3, 9, 246, 9080, 11.7},    // Examples 8 and 9
      {50.8, 6, 7, 187, 11800, 16.1},  // Example 18
      {47, 21, 3, 80, 0, 0},           // equinox
  };
  for (const Case& k : cases) {
    Basin b(Section{.method = 1, .c = "0.05 0.95 0 0"});
    GiveReferenceSurface(b, 15, 0, 2, 5);
    b.Give("sunshine_duration", 1);
    // tau0 1, tau1 0.
    std::string text = Section{.method = 1, .c = "0.05 0.95 0 0"}.Text();
    text.replace(text.find("0.7 0.1 transmissivity"), 22, "1 0 transmissivity");
    b.s.Control(text);
    b.AtLatitude(k.latitude);
    int errorWord = 1;
    verdunstungsmodellklasse module(errorWord, b.s.args);
    ASSERT_EQ(errorWord, 0) << b.s.Console();
    module.RunPotentialET(ModelDate{24, k.day, k.month, 2001});
    std::ostringstream arguments;
    arguments << "clearsky " << k.latitude << ' ' << k.dayOfYear;
    const std::vector<double> fao = Reference(arguments.str());
    ASSERT_EQ(fao.size(), 2u);
    const double ra = b.s.Get("AspectCorrectedGlobalRadiation")[2][3];
    EXPECT_NEAR(ra / fao[0], 1, 0.01) << k.latitude << ": " << ra << " against " << fao[0];
    EXPECT_NEAR(24 * module.daylight.daylightFraction, fao[1], 0.1) << k.latitude;
    if (k.printedRa > 0) {
      EXPECT_NEAR(fao[0] / k.printedRa, 1, 0.005);
      EXPECT_NEAR(fao[1], k.printedN, 0.05);
    }
    module.Cleanup();
  }
}

// "SSDTemp" sums the relative sunshine over the bright steps and carries
// their mean into the dark steps, whatever the step length: hourly and
// 12-hour steps at 47 N in December, daily steps into the polar night.
TEST(PotentialEvapotranspiration, SunshineBookkeepingStaysRelativeForEveryStepLength) {
  struct Case {
    int interval;
    double latitude;
    std::vector<ModelDate> steps;
  };
  const Case cases[] = {
      {720, 47, {{18, 10, 12}, {6, 11, 12}, {18, 11, 12}, {6, 12, 12}, {18, 12, 12}, {6, 13, 12}}},
      {60, 47, {{12, 10, 12}, {13, 10, 12}, {22, 10, 12}, {12, 11, 12}, {22, 11, 12}}},
      {1440, 69, {{24, 1, 11}, {24, 2, 11}, {24, 3, 11}, {24, 10, 12}, {24, 11, 12}, {24, 15, 12}}},
  };
  for (const Case& k : cases) {
    Basin b(Section{.method = 1, .interval = k.interval});
    GiveReferenceSurface(b, 5, 0, 2, 2);
    b.Give("sunshine_duration", 0.6);
    b.AtLatitude(k.latitude);
    int errorWord = 1;
    verdunstungsmodellklasse module(errorWord, b.s.args);
    ASSERT_EQ(errorWord, 0) << b.s.Console();
    int dark = 0;
    for (ModelDate date : k.steps) {
      date.year = 2001;
      module.RunPotentialET(date);
      if (module.daylight.daylightFraction > 0.05) continue;
      ++dark;
      EXPECT_NEAR(b.s.Get("SSDTemp")[2][3], 0.6, 1e-12)
          << k.interval << " min, " << date.day << "." << date.month << " " << date.hour << " h";
    }
    EXPECT_GE(dark, 2) << k.interval;
    module.Cleanup();
  }
}

// Below the threshold of the sunshine coefficients the relative radiation
// means no sunshine: the set-up found the threshold and lost it with the
// rest of the section, so that a dim noon (relative radiation about 0.02)
// took the cubic's rise towards 0 as a relative sunshine of about 0.06.
// Above it the cubic holds: a radiation above the clear sky's is 1, and
// the coefficients' sum its sunshine.
TEST(PotentialEvapotranspiration, NoSunshineBelowTheThreshold) {
  struct Case {
    double radiation, sunshine;
  };
  for (const Case k : {Case{20, 0}, Case{5000, 0.072 - 0.808 + 1.749 - 0.239}}) {
    Basin b(Section{.method = 1, .interval = 60});
    GiveReferenceSurface(b, 15, 0, 2, 5);
    b.Give("global_radiation", k.radiation);
    b.AtLatitude(47);
    int errorWord = 1;
    verdunstungsmodellklasse module(errorWord, b.s.args);
    ASSERT_EQ(errorWord, 0) << b.s.Console();
    // The first bright step of the day: "SSDTemp" holds its sunshine.
    module.RunPotentialET(ModelDate{13, 21, 6, 2001});
    EXPECT_NEAR(b.s.Get("SSDTemp")[2][3], k.sunshine, 1e-12) << k.radiation;
    module.Cleanup();
  }
}

// With "net_radiation" a step that runs a day and a night part shares Rn
// between them: without a vapour deficit and with r_s = 0 the closed
// canopy's transpiration is Rn Δ / (Δ + γ) / λ, however Rn is split.
TEST(PotentialEvapotranspiration, NetRadiationIsSharedByTheParts) {
  const double t = 20, rn = 400;
  int split = 0;
  for (int hour : {4, 5, 6, 12, 19, 20, 21}) {
    Basin b(Section{.method = 1, .interval = 60});
    GiveReferenceSurface(b, t, 0, 2, 0, 60, 1, 0);
    b.Give("net_radiation", rn);
    b.AtLatitude(47);
    int errorWord = 1;
    verdunstungsmodellklasse module(errorWord, b.s.args);
    ASSERT_EQ(errorWord, 0) << b.s.Console();
    module.RunPotentialET(ModelDate{hour, 21, 6, 2001});
    const double fd = module.daylight.daylightFraction;
    split += fd >= 0.01 && fd <= 0.99;
    const double p = evaporation::AirPressure(0, t);
    const double ratio = evaporation::SaturationSlope(t) / evaporation::Psychrometric(p, t);
    const double expected =
        rn / evaporation::LatentHeat(t) * (1 - std::exp(-0.3 * 60)) * ratio / (ratio + 1);
    EXPECT_NEAR(b.s.Get("pot_transpiration1")[2][3] / expected, 1, 1e-9)
        << hour << " h, day fraction " << fd;
    module.Cleanup();
  }
  EXPECT_GE(split, 2);
}

// A layer absent between two present ones adds no leaf area to the one
// below and leaves the soil evaporation to the last present layer: three
// layers with the middle one missing give what two layers give.
TEST(PotentialEvapotranspiration, AbsentMiddleLayerIsPassedOver) {
  struct Run {
    int layers;
    double transpiration0 = 0, lowest = 0, evaporation = 0, middle = -1;
  };
  Run runs[] = {{3}, {2}};
  for (Run& k : runs) {
    Basin b(Section{.method = 1, .interval = 60});
    // Layer 1 leaves energy for the layers below.
    GiveReferenceSurface(b, 18, 200, 2, 6, 1.5, 0.6);
    b.Give("global_radiation", 500);
    b.Give("landuse", 1);
    b.AtLatitude(47);
    for (int l = 2; l <= k.layers; ++l) {
      const std::string n = std::to_string(l);
      const bool absent = k.layers == 3 && l == 2;
      const double none = kNodata;
      b.Give("landuse" + n, absent ? none : l);
      b.Give("leaf_area_index" + n, absent ? none : 2);
      b.Give("root_depth" + n, absent ? none : 0.5);
      b.Give("vegetation_coverage_degree" + n, absent ? none : 0.8);
      b.Give("SurfaceCanopyResistance" + n, absent ? none : 50);
      b.Give("SurfaceIntercepResistance" + n, absent ? none : 0);
      b.Give("RoughnessLength" + n, absent ? none : 0.02);
    }
    MultilayerLanduseTable table(2);
    table[1].layerCount = k.layers;
    b.s.args.multilayerLanduseTable = &table;
    int errorWord = 1;
    verdunstungsmodellklasse module(errorWord, b.s.args);
    ASSERT_EQ(errorWord, 0) << b.s.Console();
    ASSERT_EQ(module.LayerCount(), k.layers);
    module.RunPotentialET(ModelDate{12, 21, 6, 2001});
    k.transpiration0 = b.s.Get("pot_transpiration0")[2][3];
    k.lowest = b.s.Get("pot_transpiration" + std::to_string(k.layers))[2][3];
    k.evaporation = b.s.Get("potential_evaporation")[2][3];
    if (k.layers == 3) k.middle = b.s.Get("pot_transpiration2")[2][3];
    module.Cleanup();
  }
  EXPECT_EQ(runs[0].middle, 0);
  EXPECT_GT(runs[1].lowest, 0);
  EXPECT_GT(runs[1].evaporation, 0);
  EXPECT_DOUBLE_EQ(runs[0].lowest, runs[1].lowest);
  EXPECT_DOUBLE_EQ(runs[0].evaporation, runs[1].evaporation);
  EXPECT_DOUBLE_EQ(runs[0].transpiration0, runs[1].transpiration0);
}

// An air pressure of 0 made the psychrometric constant 0 and every layer's
// evapotranspiration nan, which the soil then lost; not above 0 the cell
// takes the barometric pressure that FAO-56's reference assumes without
// the input, and the run says so once.
TEST(PotentialEvapotranspiration, AirPressureNotAbove0TakesTheBarometricOne) {
  const std::string warning =
      "evapotranspiration: the air pressure (\"air_pressure\") is not above 0 hPa at "
      "cells of the step of 5.7.2001 24. h: those cells take the barometric pressure of their "
      "elevation and temperature, as without the input; said once a run";
  const double fao = Reference("fao56 20 1000 3 10 3000").at(0);
  for (const double pressure : {0.0, -50.0, std::nan(""), 1e-300}) {
    SCOPED_TRACE(pressure);
    Basin b(Section{.method = 1});
    GiveReferenceSurface(b, 20, 1000, 3, 10);
    b.Give("net_radiation", 3000);
    b.Give("air_pressure", pressure);
    b.s.args.latitude = 75;
    int errorWord = 1;
    verdunstungsmodellklasse module(errorWord, b.s.args);
    ASSERT_EQ(errorWord, 0) << b.s.Console();
    double etp[2] = {0, 0};
    for (double& e : etp) {
      module.RunPotentialET(ModelDate{24, 5, 7, 2001});
      e = b.s.Get("pot_transpiration1")[2][3];
    }
    module.Cleanup();
    const bool replaced = !(pressure > 0);
    for (const double e : etp) {
      if (replaced) {
        EXPECT_NEAR(e / fao, 1, 0.03) << e << " against " << fao;
      } else {
        EXPECT_TRUE(std::isfinite(e)) << e;
      }
    }
    const std::string console = b.s.Console();
    std::size_t said = 0;
    for (std::size_t at = console.find(warning); at != std::string::npos;
         at = console.find(warning, at + 1))
      ++said;
    EXPECT_EQ(said, replaced ? 1u : 0u) << console;
  }
}

// The whole Penman-Monteith path over a summer day of hourly steps at 47 N,
// sixteen cells each with its own vegetation and weather, against the numpy
// reference of tests/ref/penman_monteith.py: the day and the night parts,
// clear-sky and relative radiation, the day's sunshine kept for the night,
// net long-wave radiation, both resistances and the soil evaporation. A
// psychrometric constant 2 % off moves every one of the day's sums, by
// 2e-5 to 1.5 %.
TEST(PotentialEvapotranspiration, WholePenmanMonteithPathAsNumpy) {
  constexpr int kCells = 16;
  struct Cell {
    double t, z, u, humidity, radiation, lai, cover, rsc, z0, albedo, rse;
  };
  std::vector<Cell> cells;
  std::mt19937 random(5);
  std::uniform_real_distribution<double> u(0, 1);
  for (int i = 0; i < kCells; ++i) {
    Cell k{-5 + 35 * u(random),
           2500 * u(random),
           0.5 + 5.5 * u(random),
           0.2 + 0.75 * u(random),
           100 + 600 * u(random),
           6 * u(random),
           u(random),
           30 + 270 * u(random),
           0.01 + 1.5 * u(random),
           0.1 + 0.2 * u(random),
           50 + 450 * u(random)};
    cells.push_back(k);
  }
  // The branches: no leaves, no canopy resistance, no cover, rough above 2 m.
  cells[0].lai = 0;
  cells[1].rsc = 0;
  cells[2].cover = 0;
  cells[3].z0 = 2.5;
  Basin b(Section{.method = 1, .interval = 60});
  const auto give = [&](const std::string& name, double Cell::*field) {
    b.s.reader.Give(name, name + ".asc",
                    [&, field](int r, int c) { return cells[4 * (r - 1) + c - 1].*field; });
  };
  give("temperature", &Cell::t);
  give("[elevation_model]", &Cell::z);
  give("wind_speed", &Cell::u);
  give("air_humidity", &Cell::humidity);
  give("global_radiation", &Cell::radiation);
  give("leaf_area_index1", &Cell::lai);
  give("vegetation_coverage_degree1", &Cell::cover);
  give("SurfaceCanopyResistance1", &Cell::rsc);
  give("RoughnessLength1", &Cell::z0);
  give("albedo", &Cell::albedo);
  give("SurfaceEvaporationResistance", &Cell::rse);
  b.Give("landuse1", 1);
  b.Give("root_depth1", 1);
  b.Give("SurfaceIntercepResistance1", 0);
  b.AtLatitude(47);
  int errorWord = 1;
  verdunstungsmodellklasse module(errorWord, b.s.args);
  ASSERT_EQ(errorWord, 0) << b.s.Console();
  std::vector<double> transpiration(kCells, 0.0), evaporation(kCells, 0.0);
  for (int hour = 1; hour <= 24; ++hour) {
    module.RunPotentialET(ModelDate{hour, 21, 6, 2001});
    for (int i = 0; i < kCells; ++i) {
      transpiration[i] += b.s.Get("pot_transpiration1")[i / 4 + 1][i % 4 + 1];
      evaporation[i] += b.s.Get("potential_evaporation")[i / 4 + 1][i % 4 + 1];
    }
  }
  module.Cleanup();

  std::ostringstream json;
  json.precision(17);
  json << "{\"settings\": {\"c\": [0.23, 0.77, 0, 0], \"cs\": [0.072, -0.808, 1.749, -0.239], "
          "\"tau0\": 0.7, \"tau1\": 0.1, \"latitude\": 47, \"longitude\": 15, \"meridian\": 15, "
          "\"interval\": 60, \"end_shift\": 0}, \"steps\": [";
  for (int hour = 1; hour <= 24; ++hour)
    json << (hour > 1 ? ", " : "") << "[21, 6, " << hour << "]";
  const auto array = [&](const char* key, double Cell::*field) {
    json << '"' << key << "\": [";
    for (int i = 0; i < kCells; ++i) json << (i ? ", " : "") << cells[i].*field;
    json << ']';
  };
  json << "], \"cells\": {";
  array("z", &Cell::z);
  json << ", ";
  array("albedo", &Cell::albedo);
  json << ", ";
  array("lai", &Cell::lai);
  json << ", ";
  array("v", &Cell::cover);
  json << ", ";
  array("rsc", &Cell::rsc);
  json << ", ";
  array("z0", &Cell::z0);
  json << ", ";
  array("rse", &Cell::rse);
  json << "}, \"meteo\": {";
  array("t", &Cell::t);
  json << ", ";
  array("humidity", &Cell::humidity);
  json << ", ";
  array("u", &Cell::u);
  json << ", ";
  array("radiation", &Cell::radiation);
  json << "}}";
  const std::string path = testing::TempDir() + "penman_monteith_day.json";
  kalmo_test::WriteTextFile(path, json.str());
  int status = -1;
  std::istringstream reference(kalmo_test::RunPython("penman_monteith.py", path, &status));
  ASSERT_EQ(status, 0);
  for (int i = 0; i < kCells; ++i) {
    double t = 0, e = 0;
    ASSERT_TRUE(reference >> t >> e) << "cell " << i;
    EXPECT_NEAR(transpiration[i], t, 1e-9 * std::max(1.0, t)) << "cell " << i;
    EXPECT_NEAR(evaporation[i], e, 1e-9 * std::max(1.0, std::fabs(e))) << "cell " << i;
  }
}

// Daily Penman-Monteith steps raise the day temperature and lower the night
// temperature by the monthly amplitude interpolated to the day, against the
// numpy reference: both halves of months, across the turn of the year and
// the short February, sixteen cells each with its own elevation and relative
// sunshine.
TEST(PotentialEvapotranspiration, DailyStepsSplitTheAmplitudeOfTheDayAsNumpy) {
  constexpr int kCells = 16;
  const std::vector<std::pair<int, int>> dates = {{1, 1},  {10, 1},  {15, 1}, {16, 1},
                                                  {31, 1}, {14, 2},  {28, 2}, {3, 6},
                                                  {20, 7}, {30, 11}, {9, 12}, {24, 12}};
  const Section section{.method = 1,
                        .interval = 1440,
                        .c = "0.25 0.55 0.15 0.05",
                        .amplitudes = "6 8.5 11 13 12 10 9 9.5 12.5 9 7 4.5",
                        .fractions = "0.7 0.1"};
  Basin b(section);
  std::vector<double> z(kCells), sunshine(kCells);
  std::mt19937 random(3);
  std::uniform_real_distribution<double> u(0, 1);
  for (int i = 0; i < kCells; ++i) {
    z[i] = 3000 * u(random);
    sunshine[i] = u(random);
  }
  const auto perCell = [&](const std::string& name, const std::vector<double>& values) {
    b.s.reader.Give(name, name + ".asc",
                    [&values](int r, int c) { return values[4 * (r - 1) + c - 1]; });
  };
  perCell("[elevation_model]", z);
  perCell("sunshine_duration", sunshine);
  for (const auto& [name, value] :
       std::initializer_list<std::pair<const char*, double>>{{"temperature", 8},
                                                             {"temperature_night", 8},
                                                             {"landuse1", 1},
                                                             {"wind_speed", 2},
                                                             {"vapor_pressure", 7},
                                                             {"albedo", 0.23},
                                                             {"leaf_area_index1", 3},
                                                             {"root_depth1", 1},
                                                             {"vegetation_coverage_degree1", 1},
                                                             {"SurfaceCanopyResistance1", 70},
                                                             {"SurfaceIntercepResistance1", 0},
                                                             {"RoughnessLength1", 0.1},
                                                             {"SurfaceEvaporationResistance", 200}})
    b.Give(name, value);
  b.AtLatitude(47);
  int errorWord = 1;
  verdunstungsmodellklasse module(errorWord, b.s.args);
  ASSERT_EQ(errorWord, 0) << b.s.Console();
  const Grid day = b.s.Get("temperature"), night = b.s.Get("temperature_night");
  std::vector<std::vector<double>> shifts;
  for (const auto& [d, m] : dates) {
    std::vector<double> before;
    for (const Grid g : {day, night})
      for (int i = 0; i < kCells; ++i) before.push_back(g[i / 4 + 1][i % 4 + 1]);
    module.RunPotentialET(ModelDate{24, d, m, 2001});
    std::vector<double> shift;
    for (int i = 0; i < kCells; ++i) shift.push_back(day[i / 4 + 1][i % 4 + 1] - before[i]);
    for (int i = 0; i < kCells; ++i)
      shift.push_back(before[kCells + i] - night[i / 4 + 1][i % 4 + 1]);
    shifts.push_back(shift);
  }
  module.Cleanup();

  std::ostringstream json;
  json.precision(17);
  const auto array = [&](const std::vector<double>& values) {
    json << '[';
    for (std::size_t i = 0; i < values.size(); ++i) json << (i ? ", " : "") << values[i];
    json << ']';
  };
  json << "{\"year\": 2001, \"amplitudes\": [6, 8.5, 11, 13, 12, 10, 9, 9.5, 12.5, 9, 7, 4.5], "
          "\"variability\": 0.1, \"day_fraction\": 0.7, \"height_scale\": 1000, "
          "\"c\": [0.25, 0.55, 0.15, 0.05], \"dates\": [";
  for (std::size_t k = 0; k < dates.size(); ++k)
    json << (k ? ", " : "") << '[' << dates[k].first << ", " << dates[k].second << ']';
  json << "], \"z\": ";
  array(z);
  json << ", \"sunshine\": ";
  array(sunshine);
  json << '}';
  const std::string path = testing::TempDir() + "daily_temperature_split.json";
  kalmo_test::WriteTextFile(path, json.str());
  const std::vector<double> reference = Reference("split " + path);
  ASSERT_EQ(reference.size(), dates.size() * 2 * kCells);
  for (std::size_t k = 0; k < dates.size(); ++k)
    for (int i = 0; i < 2 * kCells; ++i) {
      const double expected = reference[k * 2 * kCells + static_cast<std::size_t>(i)];
      EXPECT_NEAR(shifts[k][static_cast<std::size_t>(i)], expected, 1e-9 * std::fabs(expected))
          << dates[k].first << "." << dates[k].second << (i < kCells ? " day" : " night")
          << ", cell " << i % kCells;
    }
}
