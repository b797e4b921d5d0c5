// Silting-up: the per-cell quantities by hand, the section reader's edge
// cases and mended faults, and whole steps on a small basin: method 2 by
// hand, the water balance of every cell, method 3 restating method 2, and
// the run-time failures of method 3.
#include "surface/siltingup.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <array>
#include <cmath>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "framework/grid_registry.h"
#include "framework/modelobject.h"
#include "registry_lookup.h"
#include "test_support.h"
#include "vertical_module_fixture.h"

namespace {

using kalmo_test::ModuleSettings;
using kalmo_test::ThrownCode;

constexpr siltingup::SiltingParameters kDefaults{65, 12.2, 0.52, -0.64, 0.013, -1.03, 0.7, -0.19};

TEST(SiltingUp, RainEnergyByIntensity) {
  const struct {
    double p, energy;
  } cases[] = {{0, 0}, {0.05, 0}, {1, 11.89}, {10, 20.62}, {76.2, 28.33}, {500, 28.33}};
  for (const auto& c : cases) EXPECT_NEAR(siltingup::RainEnergy(c.p), c.energy, 1e-12) << c.p;
}

TEST(SiltingUp, TimeSinceTillage) {
  const std::vector<int> days = {250 - 366, 100, 250};
  const std::vector<int> none = {-9999};
  const struct {
    int h;
    double tsbb;
  } cases[] = {{100, 0.3}, {101, 1}, {50, 166}, {99, 215}, {250, 0.3}, {300, 50}};
  for (const auto& c : cases) EXPECT_EQ(siltingup::TimeSinceTillage(c.h, 2, days), c.tsbb) << c.h;
  EXPECT_EQ(siltingup::TimeSinceTillage(100, 0, none), 0);
}

SoilTypeRecord Soil(double sand, double silt, double clay) {
  SoilTypeRecord s;
  s.sand = sand;
  s.silt = silt;
  s.clay = clay;
  return s;
}

TEST(SiltingUp, GrainDiameterAndCapacityByHand) {
  const SoilTypeRecord soil = Soil(0.6, 0.3, 0.1);
  const double dg = siltingup::GeometricMeanDiameter(soil);
  // The classes' geometric means: clay 0.04-2, silt 2-63, sand 63-2000 micrometres.
  const double byClasses =
      std::exp(0.6 * std::log(std::sqrt(63.0 * 2000)) + 0.3 * std::log(std::sqrt(2.0 * 63)) +
               0.1 * std::log(std::sqrt(0.04 * 2)));
  EXPECT_NEAR(dg / byClasses, 1, 1e-4);
  EXPECT_DOUBLE_EQ(siltingup::GeometricMeanDiameter(Soil(1, 0, 0)),
                   std::pow(10, 0.5 * 5.100385157531412));
  const double iinf = siltingup::FinalCapacity(kDefaults, 61.70512616848113, 0.6);
  EXPECT_NEAR(iinf, 7.573734516512842, 1e-12);
  EXPECT_NEAR(siltingup::Disposition(kDefaults, 61.70512616848113, 0.6, 126), 0.0013696261272480598,
              1e-15);
  EXPECT_EQ(siltingup::Disposition(kDefaults, 61.7, 0.6, 0), 0);
  EXPECT_NEAR(siltingup::StepCapacity(65, iinf, 0.0013696261272480598, 164.96, 60),
              53.386751279260686, 1e-10);
  // Half an hour holds half the capacity of an hour.
  EXPECT_NEAR(siltingup::StepCapacity(65, iinf, 0.001, 10, 30),
              siltingup::StepCapacity(65, iinf, 0.001, 10, 60) / 2, 1e-12);
}

// --- the section reader ---------------------------------------------------

const std::string kOutputs =
    "qdsu.stat 0\nsdisp.asc\n0\nrp.asc\n0\nekin.asc\n0\ntsbb.asc\n0\nqdsu.asc\n0\n";

struct SectionReader {
  kalmo_test::CapturedLog captured;
  std::unique_ptr<modelobject> reader;
  std::vector<ZoneRecord> zones = std::vector<ZoneRecord>(9);
  std::vector<int> codeMap = std::vector<int>(9);
  SiltingUpSettings settings;

  explicit SectionReader(const std::string& text) {
    ModelObjectArgs args;
    args.log = &captured.log();
    reader = std::make_unique<modelobject>(args);
    reader->name = "SiltingUpModel";
    reader->controlFile.OpenText(text);
    for (int i = 1; i <= 8; ++i) {
      zones[static_cast<std::size_t>(i)].zonenwert = i;
      codeMap[static_cast<std::size_t>(i)] = i;
    }
  }
  int Read() {
    return ThrownCode([&] {
      settings = ReadSiltingUpSettings(*reader, {8, 8, zones.data(), &codeMap});
    });
  }
  bool Logged(const std::string& text) const {
    return captured.console().find(text) != std::string::npos;
  }
};

TEST(SiltingUp, MethodLineAndSdispLine) {
  const struct {
    std::string head;
    int method, computedAs;
    std::string sdispFile;
  } cases[] = {
      {"2\nsdisp.stat 0\n", 2, 2, "sdisp.stat"},
      {"2   # the method\nsdisp.stat 0\n", 2, 2, "sdisp.stat"},
      {"sdisp.stat 0\n", 1, 1, "sdisp.stat"},
      // A file name beginning with digits is the SDISP line, not method 2020.
      {"2020sdisp.stat 1024\n", 1, 1, "2020sdisp.stat"},
      {"4\nsdisp.stat 0\n", 4, 1, "sdisp.stat"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.head);
    std::string text = c.head + kOutputs + "1 3 8\n0.4 0.5 0.6\n0 read\n";
    if (c.method == 2) text += "60\n12\n0.5\n-0.6\n0.01\n-1\n0.7\n-0.2\n";
    SectionReader r(text);
    ASSERT_EQ(r.Read(), 0) << r.captured.console();
    EXPECT_EQ(r.settings.method, c.method);
    EXPECT_EQ(r.settings.Method(), c.computedAs);
    EXPECT_EQ(r.settings.sdispStatistics.file, c.sdispFile);
    EXPECT_EQ(r.settings.outputs[kQdsuGrid].file, "qdsu.asc");
    EXPECT_EQ(r.settings.par[0], c.method == 2 ? 60 : 65);
    EXPECT_EQ(r.settings.par[7], c.method == 2 ? -0.2 : -0.19);
  }
}

TEST(SiltingUp, MinimumRainPauseBySubbasinGroups) {
  SectionReader r("sdisp.stat 0\n" + kOutputs + "1 3 8\n0.4 0.5 0.6\n1 read\n");
  ASSERT_EQ(r.Read(), 0) << r.captured.console();
  EXPECT_EQ(r.settings.minRainPause,
            (std::vector<double>{0, 0.4, 0.4, 0.5, 0.5, 0.5, 0.5, 0.5, 0.6}));
  EXPECT_EQ(r.settings.readGrids, 1);
}

// The table keeps the rules of the soil models' tables, and each refusal
// names the line (the codes line is line 13), what was read and what the
// table expects.
TEST(SiltingUp, BadSubbasinTablesAreRefused) {
  const struct {
    std::string codes, logged, facts;
  } cases[] = {
      // The code line ends early: 0.4 read as code 0; a number is read whole.
      {"1 3\n0.4 0.5 0.6\n", "error reading code[3] for SiltingUpModel",
       ", line 14: \"0.4\" read, expected a subbasin code"},
      {"1 3 8\n0.4 x\n", "error reading RainPause[3] for SiltingUpModel (minimum rainpause)",
       ", line 14: \"x\" read, expected a number of days"},
      {"x\n", "error reading code[0] for SiltingUpModel",
       ", line 13: \"x\" read, expected a subbasin code"},
      {"1 9 8\n", "error! there is no code 9", ", line 13: the codes line reads \"1 9\""},
      {"3 8\n0.4 0.5\n",
       "error! the first code (3) of the table in SiltingUpModel is not the smallest subbasin "
       "code (1)",
       ", line 13: the codes line reads \"3\""},
      {"1 5 3 8\n0.4 0.5 0.6 0.7\n",
       "error! the codes line \"1 5 3 8\" of SiltingUpModel does not list rising codes",
       ", line 13: expected subbasin codes"},
      // A code after the largest was passed over as a comment.
      {"1 8 9\n0.4 0.5\n",
       "error! there is no code 9 (from ) for a subbasin in SiltingUpModel: the largest "
       "subbasin code of the zone grid is 8",
       ", line 13: the codes line reads \"1 8 9\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.codes);
    SectionReader r("sdisp.stat 0\n" + kOutputs + c.codes + "0 read\n");
    EXPECT_EQ(r.Read(), 10);
    EXPECT_TRUE(r.Logged(c.logged)) << r.captured.console();
    EXPECT_TRUE(r.Logged("parameters of subbasin 1 will be assigned!")) << r.captured.console();
    EXPECT_TRUE(r.Logged(c.facts)) << r.captured.console();
  }
}

TEST(SiltingUp, ExpressionsBlock) {
  const struct {
    std::string block;
    int code;
    std::vector<std::string> statements;
  } cases[] = {
      {"SiltingUpExpressions { V = X; }\n", 0, {"V=X"}},
      {"SiltingUpExpressions {Z=1;;}\n", 0, {"Z=1", ""}},
      {"comment\nSiltingUpExpressions\n\n{\n Z = A *\n B ; W=2;\n V=3; rest }\n",
       0,
       {"Z=A*B", "W=2", "V=3"}},
      {"SiltingUpExpressions\nx\n{ Z=1; }\n", 400, {}},
      {"SiltingUpExpressions { Z=1;\n", 401, {}},
      // Without its "}" the block would run on into the next sections.
      {"SiltingUpExpressions { Z=1;\n[landuse_table]\n1\n7 forest { method = x; }\n", 401, {}},
      {"  SiltingUpExpressions { Z=1; }\n", 402, {}},
      {"SiltingUpExpressions { no statement }\n\nSiltingUpExpressions { Z=1; }\n", 402, {}},
      {"SiltingUpExpressions { no statement }\nSiltingUpExpressions { Z=2; }\n", 0, {"Z=2"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.block);
    SectionReader r("3\nsdisp.stat 0\n" + kOutputs + "1 8\n0.4 0.6\n0 read\n" + c.block);
    EXPECT_EQ(r.Read(), c.code) << r.captured.console();
    if (c.code == 0) {
      EXPECT_EQ(r.settings.statements, c.statements);
    }
  }
}

// A refused block names the file the user wrote (a "$set" line above the
// copy's lines), the line, the text read there and what was expected.
TEST(SiltingUp, ExpressionsBlockRefusalsNameFileLineAndText) {
  const std::pair<std::string, std::string> cases[] = {
      {"SiltingUpExpressions\nx\n{ Z=1; }\n",
       "run.ctl, line 19, [SiltingUpModel], SiltingUpExpressions: \"SiltingUpExpressions\" read, "
       "expected \"{\" on its line or after blank lines"},
      {"SiltingUpExpressions { Z=1;\n",
       "run.ctl, line 19, [SiltingUpModel], SiltingUpExpressions: \"SiltingUpExpressions { Z=1;\" "
       "read, expected a \"}\" that closes the block before the end of the file"},
      {"SiltingUpExpressions { Z=1;\n\n[landuse_table]\n1\n",
       "run.ctl, line 21, [SiltingUpModel], SiltingUpExpressions: \"[landuse_table]\" read, "
       "expected a \"}\" that closes the block before the next section"},
      // The search ends at the first empty line.
      {"SiltingUpExpressions { no statement }\n\nSiltingUpExpressions { Z=1; }\n",
       "run.ctl, line 20, [SiltingUpModel], SiltingUpExpressions: \"\" read, expected a line "
       "\"SiltingUpExpressions = { ...; }\" before the first empty line"},
  };
  for (const auto& [block, facts] : cases) {
    kalmo_test::TempDir dir;
    const std::string text =
        "[SiltingUpModel]\n3\nsdisp.stat 0\n" + kOutputs + "1 8\n0.4 0.6\n0 read\n" + block;
    kalmo_test::WriteTextFile(dir.file("run.ctl"), "$set $unused = 1\n" + text);
    kalmo_test::WriteTextFile(dir.file("run.ctl.$$$"), text);
    SectionReader r("");
    ASSERT_TRUE(r.reader->controlFile.Open(dir.file("run.ctl.$$$")));
    r.reader->SeekSection("[SiltingUpModel]", true);
    EXPECT_NE(r.Read(), 0) << block;
    EXPECT_TRUE(r.Logged(facts)) << facts << "\n" << r.captured.console();
  }
}

// --- whole steps -----------------------------------------------------------

const std::string kRequired =
    "RootDist = 1.5; TReduWet = 0.9; HReduDry = 3.45; JulDays = 1 120 240 366;"
    " Albedo = 0.1 0.2 0.3 0.4; rsc = 40 50 60 70; LAI = 1 2 3 4; Z0 = 0.1 0.2 0.3 0.4;"
    " VCF = 0.5 0.6 0.7 0.8; RootDepth = 0.2 0.3 0.4 0.5; AltDep = 0 0 0 0;";

// Method 2 as statements: the conditions as 0/1 factors, the parameters
// from SU_PAR01..08.
const std::string kMethod2Statements =
    "SiltingUpExpressions {\n"
    "  Z = (O>0)*E*(100*L)^F*K^G*(O+(O<=0))^H;\n"
    "  W = (P>0.05)*(P<76.2)*(11.89+8.73*LOG10(P+(P<=0.05))) + (P>=76.2)*28.33;\n"
    "  V = (B*K^C*(100*L)^D + (A-B*K^C*(100*L)^D)*EXP(-Z*Q))*R/60;\n}\n";

std::string Section(const std::string& method, const std::string& extra = {}) {
  return "[SiltingUpModel]\n1 switch\n60 interval\n" + method + "sdisp.stat 0\n" + kOutputs +
         "1 3\n0.5 2\n0 read\n" + extra;
}

// Enough rows for a team of threads.
const std::vector<std::string> kSixRows = {"11122233", "11122233", ".1122333",
                                           "..122333", "11223333", "1122233."};

// Zones 1, 2, 3 on "12..", "1223", ".333"; land use 1 (odd columns) tilled
// on days 100 and 250, land use 2 never; soil 1 in columns 1 and 2.
struct Basin {
  ModuleSettings s;
  std::vector<SoilTypeRecord> soils = {SoilTypeRecord(), Soil(0.6, 0.3, 0.1), Soil(0.2, 0.5, 0.3),
                                       Soil(0.3, 0.3, 0.2)};
  std::unique_ptr<siltingupclass> module;
  int errorWord = 0;

  explicit Basin(const std::string& section,
                 const std::vector<std::string>& zones = kalmo_test::kModuleZoneRows,
                 const std::string& residue = "0.1")
      : s(zones) {
    s.Control(section);
    soils[3].stones1 = 0.2;
    const std::string required = kRequired + " SR_ResidCovrg = " + residue + " " + residue + " " +
                                 residue + " " + residue + ";";
    Give("[elevation_model]", [](int, int) { return 400.0; });
    defaultini& d = *s.reader.d;
    d.controlFile.OpenText(
        "[landuse_table]\n3\n1 field { method = VariableDayCount; "
        "SoilTillage = 100 250; " +
        required + " }\n2 meadow { method = VariableDayCount; " + required +
        " }\n3 crop { method = VariableDayCount; SoilTillage = 20 200 300; " + required + " }\n");
    d.ReadLanduseTable(defaultini::kRichardsVariant);
    s.args.landuseTable = &d.Tables().Landuse();
    const double par[] = {0, 65, 12.2, 0.52, -0.64, 0.013, -1.03, 0.7, -0.19};
    for (SoilTypeRecord& soil : soils)
      for (int k = 1; k <= 8; ++k) soil.SU_PAR[static_cast<std::size_t>(k)] = par[k];
    s.args.soilTypeTable = &soils;
    Give("landuse1", [](int, int c) { return c % 2 == 1 ? 1.0 : 2.0; });
    Give("vegetation_coverage_degree1", [](int r, int) { return 0.1 * r; });
    Give("soil_types", [](int, int c) { return c <= 2 ? 1.0 : 2.0; });
    Give("SurfStorSiltingUp", [](int, int) { return 0.0; });
    Give("precipitation", [](int, int) { return 0.0; });
  }
  void Give(const std::string& name, const kalmo_test::CellValue& value) {
    s.reader.Give(name, name + ".asc", value);
  }
  int Build() {
    module = std::make_unique<siltingupclass>(errorWord, s.args);
    if (errorWord == 0) module->SelectInputWater(false);
    return errorWord;
  }
  Grid operator()(const std::string& name) { return s.Get(name); }
  ~Basin() {
    if (module) module->Cleanup();
  }
};

TEST(SiltingUp, SetUpRefusals) {
  {
    Basin b(Section(""));
    b.Give("GlacierCodes", [](int, int) { return 0.0; });
    EXPECT_EQ(b.Build(), 2);
    EXPECT_NE(b.s.Console().find("Silting-Up module cannot be used when glacier model is active"),
              std::string::npos);
  }
  {
    Basin b(Section(""));
    b.s.reader.Entry("SurfStorSiltingUp").internalName = "elsewhere";
    EXPECT_EQ(b.Build(), 33);
  }
  {
    Basin b(Section(""));
    b.s.FillRegistry();
    EXPECT_EQ(b.Build(), 12);
    EXPECT_NE(b.s.Console().find("no free grid left, allowed number of grids is (contact the "
                                 "author)1000!"),
              std::string::npos);
  }
}

TEST(SiltingUp, RegistersItsGrids) {
  Basin b(Section("2\n", "60\n12\n0.5\n-0.6\n0.01\n-1\n0.7\n-0.2\n"));
  ASSERT_EQ(b.Build(), 0) << b.s.Console();
  const char* names[] = {"SiltingUpDisposition",  "RainPause",
                         "KineticEnergy",         "TimeSinceLastSoilTillage",
                         "DirectRunoffSiltingUp", "NewDirectRunoffSiltingUp"};
  for (const char* name : names) EXPECT_NE(b(name), nullptr) << name;
  EXPECT_EQ(b.module->Settings().par[0], 60);
  EXPECT_EQ(b(names[1])[1][3], kNodata);
  EXPECT_EQ(b(names[1])[1][1], 0);
}

// Row 2, column 1: land use 1 (tilled), soil 1, cover 0.2, zone 1.
TEST(SiltingUp, Method2StepByHand) {
  Basin b(Section("2\n", "65\n12.2\n0.52\n-0.64\n0.013\n-1.03\n0.7\n-0.19\n"));
  ASSERT_EQ(b.Build(), 0) << b.s.Console();
  b("precipitation")[2][1] = 10;
  b.module->RunStep(12, 10, 1, 2001);          // day 10: 10 - (250 - 366) = 126 days after tillage
  const double sdisp = 0.0013696329955852076;  // Dg 61.70556822036381
  const double ke = (1 - (0.2 + 0.1)) * 10 * 20.62;
  EXPECT_EQ(b("TimeSinceLastSoilTillage")[2][1], 126);
  EXPECT_NEAR(b("SiltingUpDisposition")[2][1], sdisp, 1e-15);
  EXPECT_NEAR(b("KineticEnergy")[2][1], ke, 1e-10);
  EXPECT_EQ(b("RainPause")[2][1], 0);
  EXPECT_EQ(b("DirectRunoffSiltingUp")[2][1], 0);
  // Dry cells: the pause grows by a step, the untilled use has no TSBB.
  EXPECT_NEAR(b("RainPause")[1][1], 1.0 / 24, 1e-15);
  EXPECT_EQ(b("TimeSinceLastSoilTillage")[2][2], 0);
  // 200 mm in an hour exceed the capacity; without tillage nothing runs off.
  b("precipitation")[2][1] = 200;
  b("precipitation")[2][2] = 200;
  b.module->RunStep(13, 10, 1, 2001);
  EXPECT_GT(b("DirectRunoffSiltingUp")[2][1], 100);
  EXPECT_NEAR(b("DirectRunoffSiltingUp")[2][1] + b("precipitation")[2][1], 200, 1e-12);
  EXPECT_EQ(b("DirectRunoffSiltingUp")[2][2], 0);
  EXPECT_EQ(b("precipitation")[2][2], 200);
}

// Every computed cell closes: water after + QDSU = water before + storage.
// Method 3 restating method 2 gives method 2's grids.
TEST(SiltingUp, BalanceAndMethod3RestatesMethod2) {
  Basin two(Section("2\n", "65\n12.2\n0.52\n-0.64\n0.013\n-1.03\n0.7\n-0.19\n"));
  Basin three(Section("3\n", kMethod2Statements));
  ASSERT_EQ(two.Build(), 0) << two.s.Console();
  ASSERT_EQ(three.Build(), 0) << three.s.Console();
  unsigned seed = 7;
  const char* grids[] = {"SiltingUpDisposition",  "RainPause",
                         "KineticEnergy",         "TimeSinceLastSoilTillage",
                         "DirectRunoffSiltingUp", "precipitation"};
  for (int step = 0; step < 48; ++step) {
    std::vector<double> water;
    for (int r = 1; r <= 3; ++r)
      for (int c = 1; c <= 4; ++c) {
        seed = seed * 1103515245u + 12345u;
        water.push_back((seed >> 16) % 4 == 0 ? 0.0 : ((seed >> 8) % 1000) * 0.1);
        for (Basin* b : {&two, &three}) {
          (*b)("precipitation")[r][c] = water.back();
          (*b)("SurfStorSiltingUp")[r][c] = (seed >> 4) % 3;
        }
      }
    two.module->RunStep(step % 24, 10 + step / 24, 1, 2001);
    three.module->RunStep(step % 24, 10 + step / 24, 1, 2001);
    std::size_t i = 0;
    for (int r = 1; r <= 3; ++r)
      for (int c = 1; c <= 4; ++c, ++i) {
        if (!two.s.reader.Valid(r, c)) continue;
        // No surface routing: the storage is not carried in, and none is
        // left, as all the water went on as input or runoff.
        EXPECT_NEAR(two("precipitation")[r][c] + two("DirectRunoffSiltingUp")[r][c], water[i],
                    1e-12 * (1 + water[i]));
        EXPECT_EQ(two("SurfStorSiltingUp")[r][c], 0) << r << " " << c << " step " << step;
        for (const char* g : grids)
          EXPECT_NEAR(three(g)[r][c], two(g)[r][c], 1e-12 * (1 + std::fabs(two(g)[r][c])))
              << g << " " << r << " " << c << " step " << step;
      }
  }
}

TEST(SiltingUp, Method3Variables) {
  const struct {
    std::string statements;
    double runoff;  // of 10 mm on row 2, column 1
  } cases[] = {
      // Without "V=" the capacity stays 0: all water of a tilled cell runs off.
      {"SiltingUpExpressions { Z=1; W=2; }\n", 10},
      // Q before "V=" is the sum of the step before (0), after it the new sum.
      {"SiltingUpExpressions { Z=0; W=Q+1; V=10-Q/7; }\n", 10 - (10 - 0.7 * 10 * 1 / 7)},
      {"SiltingUpExpressions { Z=0; W=1; V=-5; }\n", 10},
      {"SiltingUpExpressions { Z=0; W=0; V=100*(O>0)*(R=60)*(A=65)*(M=0.1); }\n", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.statements);
    Basin b(Section("3\n", c.statements));
    ASSERT_EQ(b.Build(), 0) << b.s.Console();
    b("precipitation")[2][1] = 10;
    b.module->RunStep(12, 10, 1, 2001);
    EXPECT_NEAR(b("DirectRunoffSiltingUp")[2][1], c.runoff, 1e-12);
  }
}

// The statement that assigns V is found by its variable whole: a helper
// "DV" before it took its place (by the "V=" it holds), so that it ran after
// the step's energy sum and V saw that sum through it.
TEST(SiltingUp, Method3CapacityStatementIsTheOneThatAssignsV) {
  // DV takes the sum of the step before (0): V = 10 and nothing of 10 mm on
  // row 2, column 1 runs off; with DV taken for the boundary, 1 mm did.
  Basin b(Section("3\n", "SiltingUpExpressions { Z=0; W=Q+1; DV=Q; V=10-DV/7; }\n"));
  ASSERT_EQ(b.Build(), 0) << b.s.Console();
  b("precipitation")[2][1] = 10;
  b.module->RunStep(12, 10, 1, 2001);
  EXPECT_NEAR(b("DirectRunoffSiltingUp")[2][1], 0, 1e-12);
}

// A statement whose variable no later statement reads and no result takes
// is a misspelt result or a value kept aside ("Zz" left the disposition at
// 0): refused at set-up with 403.
TEST(SiltingUp, Method3AssignmentsNothingReadsAreRefused) {
  const struct {
    std::string statements, logged;
  } cases[] = {
      {"SiltingUpExpressions { Zz=E*K; W=0; V=10; }\n",
       ", [SiltingUpModel], SiltingUpExpressions: the statement Zz=E*K assigns Zz, which no "
       "later statement reads and no result is (Z or W before the statement that assigns V)"},
      {"SiltingUpExpressions { Z=0; W=0; V=10; Vold=2; }\n",
       "the statement Vold=2 assigns Vold, which no later statement reads and no result is (V)"},
      // Z after the statement that assigns V is no result any more.
      {"SiltingUpExpressions { W=0; V=10; Z=1; }\n", "the statement Z=1 assigns Z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.statements);
    Basin b(Section("3\n", c.statements));
    EXPECT_EQ(b.Build(), 403);
    EXPECT_NE(b.s.Console().find(c.logged), std::string::npos) << b.s.Console();
  }
  // Helpers that later statements read, and results in either case, pass.
  Basin b(Section("3\n", "SiltingUpExpressions { h=E*K; z=h; w=0; v=10; }\n"));
  EXPECT_EQ(b.Build(), 0) << b.s.Console();
}

// A failing statement or a value that is not finite ends the run with one
// FATAL entry and 403, whatever the thread count; the entry names the file
// the user wrote (a "$set" line above the copy's lines), the statement's
// line and the statement.
TEST(SiltingUp, Method3FailuresEndTheRun) {
  const struct {
    std::string statements, logged, facts;
  } cases[] = {
      {"SiltingUpExpressions { Z=0;\n  Z = FOO(1); }\n",
       "in instance SiltingUpModel\nexpression Z=FOO(1) could not be parsed correctly. Parser "
       "message: Error: Unknown function FOO (col 9)",
       "run.ctl, line 22, [SiltingUpModel], SiltingUpExpressions: \"Z=FOO(1)\" read, expected a "
       "statement the parser reads"},
      {"SiltingUpExpressions { Z=0; W=0; V=SQRT(-1); }\n", "expression V=SQRT(-1) gave V = ",
       "run.ctl, line 21, [SiltingUpModel], SiltingUpExpressions: \"V=SQRT(-1)\" read, expected "
       "a statement whose value is a finite number on every cell"},
      {"SiltingUpExpressions\n{\n Z=1/0;\n W=0; V=1; }\n", "expression Z=1/0 gave Z = inf",
       "run.ctl, line 23, [SiltingUpModel], SiltingUpExpressions: \"Z=1/0\" read"},
  };
  for (const auto& c : cases)
    for (int threads : {1, 4}) {
      SCOPED_TRACE(c.statements + std::to_string(threads));
      Basin b(Section("3\n", c.statements), kSixRows);
      b.s.ControlWithSymbol(Section("3\n", c.statements));
      ASSERT_EQ(b.Build(), 0) << b.s.Console();
      omp_set_num_threads(threads);
      EXPECT_EQ(ThrownCode([&] { b.module->RunStep(12, 10, 1, 2001); }), 403);
      omp_set_num_threads(2);
      const std::string console = b.s.Console();
      EXPECT_NE(console.find(c.logged), std::string::npos) << console;
      EXPECT_NE(console.find(c.facts), std::string::npos) << c.facts << "\n" << console;
      std::size_t entries = 0;
      for (std::size_t p = console.find("\nin instance SiltingUpModel\n"); p != std::string::npos;
           p = console.find("\nin instance SiltingUpModel\n", p + 1))
        ++entries;
      EXPECT_EQ(entries, 1u) << console;
    }
}

// Method 2, and method 4 computing as 1 with the defaults, over 100 hourly
// steps of random rain and surface storage on a basin of three soils and
// two tilled land uses, against numpy: the soil takes all the water that
// runs off, the stored water with the rain, and the table's grid counts the
// rain's alone.
class SiltingUpNumpy : public ::testing::TestWithParam<int> {};

TEST_P(SiltingUpNumpy, MethodsOneAndTwoAsNumpy) {
  const std::vector<std::string>& zones = kSixRows;
  const bool two = GetParam() == 2;
  Basin b(two ? Section("2\n", "60\n11\n0.5\n-0.6\n0.012\n-1\n0.75\n-0.2\n") : Section("4\n"),
          zones, "0");
  b.Give("SurfaceRoutingWeights", [](int, int) { return 1.0; });
  const auto field = [](int r, int c) { return (r * 3 + c) % 2 == 0; };
  const auto soil = [](int r, int c) { return 1 + (r + c) % 3; };
  const auto vegetation = [](int r, int c) { return 0.1 * ((r * c) % 10); };
  for (int r = 1; r <= 6; ++r)
    for (int c = 1; c <= 8; ++c) {
      b("landuse1")[r][c] = field(r, c) ? 1 : 3;
      b("soil_types")[r][c] = soil(r, c);
      b("vegetation_coverage_degree1")[r][c] = vegetation(r, c);
    }
  ASSERT_EQ(b.Build(), 0) << b.s.Console();
  std::ostringstream json;
  json.precision(17);
  json << "{\"minutes\": 60, \"par\": "
       << (two ? "[60, 11, 0.5, -0.6, 0.012, -1, 0.75, -0.2]"
               : "[65, 12.2, 0.52, -0.64, 0.013, -1.03, 0.7, -0.19]")
       << ", \"cells\": [";
  std::vector<std::pair<int, int>> cells;
  const double pause[] = {0, 0.5, 0.5, 2};
  for (int r = 1; r <= 6; ++r)
    for (int c = 1; c <= 8; ++c) {
      if (!b.s.reader.Valid(r, c)) continue;
      const SoilTypeRecord& s = b.soils[static_cast<std::size_t>(soil(r, c))];
      json << (cells.empty() ? "" : ", ") << "{\"sand\": " << s.sand << ", \"silt\": " << s.silt
           << ", \"clay\": " << s.clay << ", \"stones\": [" << s.stones1
           << ", 0, 0, 0], \"tillage\": "
           << (field(r, c) ? "[-116, 100, 250]" : "[-66, 20, 200, 300]")
           << ", \"cover\": " << vegetation(r, c) << ", \"minpause\": "
           << pause[zones[static_cast<std::size_t>(r - 1)][static_cast<std::size_t>(c - 1)] - '0']
           << "}";
      cells.emplace_back(r, c);
    }
  json << "], \"steps\": [";
  std::mt19937 random(11);
  std::vector<std::array<double, 7>> results;
  for (int step = 0; step < 100; ++step) {
    const int day = 9 + (step + 1) / 24, hour = (step + 1) % 24;
    json << (step ? ", " : "") << "{\"doy\": " << LanduseRecord::DayOfYear(day, 4, 2001)
         << ", \"rain\": [";
    std::ostringstream storage;
    storage.precision(17);
    for (std::size_t k = 0; k < cells.size(); ++k) {
      const auto [r, c] = cells[k];
      const double rain =
          random() % 3 == 0 ? 0.0 : std::ldexp(static_cast<double>(random() % 4096), -6);
      const double stored =
          random() % 2 == 0 ? 0.0 : std::ldexp(static_cast<double>(random() % 512), -7);
      b("precipitation")[r][c] = rain;
      b("SurfStorSiltingUp")[r][c] = stored;
      json << (k ? ", " : "") << rain;
      storage << (k ? ", " : "") << stored;
    }
    json << "], \"storage\": [" << storage.str() << "]}";
    b.module->RunStep(hour, day, 4, 2001);
    for (const auto& [r, c] : cells)
      results.push_back({b.module->Result(kSdispGrid)[r][c], b.module->Result(kRainPauseGrid)[r][c],
                         b.module->Result(kEkinGrid)[r][c], b.module->Result(kTsbbGrid)[r][c],
                         b.module->Result(kQdsuGrid)[r][c], b("DirectRunoffSiltingUp")[r][c],
                         b("precipitation")[r][c]});
  }
  json << "]}";
  kalmo_test::TempDir dir;
  std::ofstream(dir.file("case.json")) << json.str();
  int status = 0;
  std::istringstream lines(
      kalmo_test::RunPython("siltingup_reference.py", dir.file("case.json"), &status));
  ASSERT_EQ(status, 0);
  const char* names[] = {"SDISP", "RP", "KE", "TSBB", "NEW", "QDSU", "IW"};
  double runoff = 0, again = 0;
  for (std::size_t i = 0; i < results.size(); ++i) {
    std::string line;
    ASSERT_TRUE(std::getline(lines, line)) << i;
    std::istringstream values(line);
    for (std::size_t k = 0; k < 7; ++k) {
      std::string hex;
      values >> hex;
      const double expected = std::strtod(hex.c_str(), nullptr);
      EXPECT_NEAR(results[i][k], expected, 1e-12 * std::max(1.0, std::fabs(expected)))
          << names[k] << " step " << i / cells.size() << " cell " << i % cells.size();
    }
    runoff += results[i][4];
    again += results[i][5] - results[i][4];
  }
  EXPECT_GT(runoff, 0);
  // Stored water ran off again: the two grids differ.
  EXPECT_GT(again, 1);
}

INSTANTIATE_TEST_SUITE_P(SiltingUp, SiltingUpNumpy, ::testing::Values(2, 4));

// Member cells of a response unit take their master's values; a member
// without a unit number is skipped, with one WARNING.
TEST(SiltingUp, ResponseUnitMembersCopyTheirMaster) {
  std::vector<HRURecord> units = {{}, {1, "a", 2, 1}};
  Basin b(Section("2\n", "65\n12.2\n0.52\n-0.64\n0.013\n-1.03\n0.7\n-0.19\n"));
  b.s.args.base.hruSwitch = 1;
  b.s.args.base.hruList = &units;
  b.Give("HydrologicResponseUnits", [](int r, int c) { return r == 2 && c == 3 ? kNodata : 1.0; });
  b.Give("MasterHydrologicResponseUnits",
         [](int r, int c) { return r == 2 && (c == 2 || c == 3) ? kNodata : 1.0; });
  ASSERT_EQ(b.Build(), 0) << b.s.Console();
  b("precipitation")[2][1] = 30;
  b("precipitation")[2][3] = 5;
  for (int hour = 1; hour <= 2; ++hour) b.module->RunStep(hour, 10, 1, 2001);
  for (const char* g :
       {"SiltingUpDisposition", "RainPause", "KineticEnergy", "TimeSinceLastSoilTillage",
        "DirectRunoffSiltingUp", "precipitation", "SurfStorSiltingUp"})
    EXPECT_EQ(b(g)[2][2], b(g)[2][1]) << g;
  EXPECT_GT(b("DirectRunoffSiltingUp")[2][2], 0);
  // The skipped cell keeps its water and its start values.
  EXPECT_EQ(b("precipitation")[2][3], 5);
  EXPECT_EQ(b("KineticEnergy")[2][3], 0);
  const std::string console = b.s.Console();
  const std::size_t warning = console.find("SiltingUpModel: 1 cells carry no hydrologic response");
  EXPECT_NE(warning, std::string::npos) << console;
  EXPECT_EQ(console.find("cells carry no", warning + 40), std::string::npos);
}

// 1 and 4 threads under a dynamic schedule give the same grids.
TEST(SiltingUp, OneAndFourThreadsAlike) {
  const std::vector<std::string>& zones = kSixRows;
  for (const std::string& method : {std::string("2\n"), std::string("3\n")}) {
    const std::string section =
        Section(method, method == "2\n" ? "65\n12.2\n0.52\n-0.64\n0.013\n-1.03\n0.7\n-0.19\n"
                                        : kMethod2Statements);
    Basin one(section, zones), four(section, zones);
    ASSERT_EQ(one.Build(), 0) << one.s.Console();
    ASSERT_EQ(four.Build(), 0) << four.s.Console();
    omp_set_schedule(omp_sched_dynamic, 1);
    for (int step = 1; step <= 6; ++step) {
      for (Basin* b : {&one, &four})
        for (int r = 1; r <= 6; ++r)
          for (int c = 1; c <= 8; ++c) (*b)("precipitation")[r][c] = (r * step + c) % 7 * 3.5;
      omp_set_num_threads(1);
      one.module->RunStep(step, 10, 1, 2001);
      omp_set_num_threads(4);
      four.module->RunStep(step, 10, 1, 2001);
      for (SiltingUpGrid g : {kSdispGrid, kRainPauseGrid, kEkinGrid, kTsbbGrid, kQdsuGrid})
        for (int r = 1; r <= 6; ++r)
          for (int c = 1; c <= 8; ++c)
            ASSERT_EQ(one.module->Result(g)[r][c], four.module->Result(g)[r][c]) << g;
    }
    omp_set_num_threads(2);
    omp_set_schedule(omp_sched_static, 0);
  }
}

TracerRecord Tracer(bool evaporating, double maxConc = 1e9) {
  TracerRecord r;
  r.id = evaporating ? "eva" : "con";
  r.evaporating = evaporating ? 1 : 0;
  r.max_conc = maxConc;
  r.half_time = -9999;
  r.path = "";
  r.statext = "txt";
  r.gridext = "grd";
  return r;
}

// A conservative tracer keeps its mass: what came in with the water is
// stored or left with QDSU, at no more than max_conc; an evaporating one
// leaves at the surface water's concentration.
TEST(SiltingUp, TracersKeepTheirMass) {
  for (double maxConc : {1e9, 0.5}) {
    Basin b(Section("3\n", "SiltingUpExpressions { Z=0; W=0; V=2; }\n"));
    b.Give("SurfaceRoutingWeights", [](int, int) { return 1.0; });
    b.Give("concflux_tracer_1_input", [](int, int) { return 0.0; });
    b.Give("concflux_tracer_2_snow_model", [](int, int) { return 0.0; });
    ASSERT_EQ(b.Build(), 0) << b.s.Console();
    TracerTable tracers{TracerRecord{}, Tracer(false, maxConc), Tracer(true)};
    int errorWord = 1;
    b.module->InitTracers(errorWord, 2, &tracers, nullptr, 0);
    ASSERT_EQ(errorWord, 0) << b.s.Console();
    Grid cin1 = b("concflux_tracer_1_input"), cin2 = b("concflux_tracer_2_snow_model");
    Grid stored = b("concstor_tracer_1_SiltingUpModel"),
         out = b("concflux_tracer_1_SiltingUpModel");
    Grid out2 = b("concflux_tracer_2_SiltingUpModel");
    std::mt19937 random(3);
    std::uniform_real_distribution<double> unit(0, 1);
    double in = 0, left = 0, mixed = 0;
    for (int step = 0; step < 24; ++step) {
      b("precipitation")[2][1] = 10 * unit(random);
      b("SurfStorSiltingUp")[2][1] = unit(random);
      cin1[2][1] = unit(random);
      cin2[2][1] = 3;
      in += b("precipitation")[2][1] * cin1[2][1];
      const double water = b("precipitation")[2][1], surface = b("SurfStorSiltingUp")[2][1];
      if (water > 0) mixed = (3 * water + mixed * surface) / (surface + water);
      b.module->RunStep(step + 1, 10, 1, 2001);
      const double runoff = b("DirectRunoffSiltingUp")[2][1];
      left += runoff * out[2][1];
      EXPECT_LE(out[2][1], maxConc + 1e-15);
      if (runoff > 0) {
        EXPECT_NEAR(out2[2][1], mixed, 1e-12);
      }
    }
    EXPECT_GT(left, 0);
    EXPECT_NEAR(in, left + stored[2][1], 1e-12 * in) << maxConc;
    b.module->FreeTracers();
  }
}

TEST(SiltingUp, TracerInputMustExist) {
  Basin b(Section(""));
  ASSERT_EQ(b.Build(), 0);
  TracerTable tracers{TracerRecord{}, Tracer(false)};
  int errorWord = 0;
  b.module->InitTracers(errorWord, 1, &tracers, nullptr, 0);
  EXPECT_EQ(errorWord, 33);
  b.module->FreeTracers();
}

}  // namespace

// A, B or E below 0 gave a capacity below 0: every dry step of a tilled
// cell ran off as much as the capacity lacked, the soil's input went below
// 0 (the example with A = -1 ran off 9.6 mm a day through dry days).
TEST(SiltingUp, Method2FactorsBelowZeroAreRefused) {
  const std::string line = "impossible value in control file, line ";
  const struct {
    std::string parameters;
    int code;
    std::string logged;
  } cases[] = {
      {"-1\n12\n0.5\n-0.6\n0.01\n-1\n0.7\n-0.2\n", 17,
       line + "17, section [SiltingUpModel], parameter A for method 2 (I_0): -1 read, expected a "
              "number >= 0"},
      {"60\n-12\n0.5\n-0.6\n0.01\n-1\n0.7\n-0.2\n", 17,
       line + "18, section [SiltingUpModel], parameter B for method 2 (I_inf): -12 read, expected "
              "a number >= 0"},
      {"60\n12\n0.5\n-0.6\n-0.01\n-1\n0.7\n-0.2\n", 17,
       line + "21, section [SiltingUpModel], parameter E for method 2 (C_v): -0.01 read, expected "
              "a number >= 0"},
      // Exponents of either sign, and factors of 0.
      {"0\n0\n-0.5\n0.6\n0\n1\n-0.7\n0.2\n", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.parameters);
    SectionReader r("2\nsdisp.stat 0\n" + kOutputs + "1 3 8\n0.4 0.5 0.6\n0 read\n" + c.parameters);
    EXPECT_EQ(r.Read(), c.code) << r.captured.console();
    if (c.code != 0) {
      EXPECT_TRUE(r.Logged(c.logged)) << r.captured.console();
    }
  }
}
