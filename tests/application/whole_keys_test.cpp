// The keys of the control file's blocks and key lines are matched whole: a
// key that holds a known one (kept aside as "ksat_old", or "old_FCap"), or
// that is misspelt, was read as the known key or passed over; it is refused,
// naming the control file, the block, the key and the known keys like it.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "application/defltuzr.h"
#include "groundwater/groundwater_settings.h"
#include "routing/rule_table.h"
#include "tables/soil_type_record.h"
#include "test_support.h"
#include "unsatzon/heat_transfer_settings.h"
#include "unsatzon/layered_snow_settings.h"
#include "unsatzon/unsatzon_tuning.h"

namespace {

using kalmo_test::ThrownCode;

// A soil block with the required keys; extra entries go before its '}'.
std::string SoilBlock(const std::string& extra) {
  return "3 loam { method = MultipleHorizons; layers = 2 3; ksat = 1e-5 5e-6;\n"
         "  theta_sat = 0.45 0.40; theta_res = 0.05 0.04; alpha = 3.6 2.0; Par_n = 1.56 1.4;\n"
         "  thickness = 0.1 0.2; " +
         extra + " }";
}

std::string LanduseBlock(const std::string& extra) {
  return "9 meadow { method = VariableDayCount; RootDist = 1.5; TReduWet = 0.9; "
         "HReduDry = 3.45; JulDays = 1 120 240 366; Albedo = 0.1 0.2 0.3 0.4; "
         "rsc = 40 50 60 70; Z0 = 0.1 0.2 0.3 0.4; VCF = 0.5 0.6 0.7 0.8; "
         "RootDepth = 0.2 0.3 0.4 0.5; AltDep = 0 0 0 0; " +
         extra + " }";
}

// The expanded copy of a control file, as every reader reads it, and a
// control-file reader on it.
struct Probe {
  kalmo_test::CapturedLog captured;
  kalmo_test::TempDir dir;
  int error = 0;
  std::unique_ptr<defaultini> ini;
  explicit Probe(const std::string& text) {
    kalmo_test::WriteTextFile(dir.file("basin.ctl.$$$"), text);
    ini = std::make_unique<defaultini>(error, &captured.log(), dir.file("basin.ctl.$$$"), nullptr,
                                       0, defaultini::kRichardsVariant, nullptr);
    EXPECT_TRUE(ini->controlFile.Open(dir.file("basin.ctl.$$$")));
  }
  DiagnosticsLog& log() { return captured.log(); }
};

struct KeyCase {
  const char* name;
  std::string text;  // the control file
  std::function<void(Probe&)> read;
  int code;
  std::string message;  // after "<lead><dir>/basin.ctl, "
};

// Each case's reader ends with its code and logs its message.
void ExpectCases(const std::vector<KeyCase>& cases, const std::string& lead) {
  for (const KeyCase& c : cases) {
    Probe p(c.text);
    EXPECT_EQ(ThrownCode([&] { c.read(p); }), c.code) << c.name << "\n" << p.captured.console();
    const std::string expected = lead + p.dir.file("basin.ctl") + ", " + c.message;
    EXPECT_NE(p.captured.console().find(expected), std::string::npos) << c.name << "\n"
                                                                      << p.captured.console();
  }
}

void ReadSoil(Probe& p) { p.ini->ReadSoilTable(defaultini::kRichardsVariant); }
void ReadLanduse(Probe& p) { p.ini->ReadLanduseTable(defaultini::kRichardsVariant); }
void ReadMultilayer(Probe& p) { p.ini->ReadMultilayerLanduse(defaultini::kRichardsVariant); }
void ReadSnowType(Probe& p) {
  SoilTypeRecord type(1);
  std::string text, line;
  while (p.ini->controlFile.ReadLine(line)) text += line + "\n";
  type.ParseMultipleHorizons(p.log(), text, "[LayeredSnowProperties], snow type",
                             p.ini->controlFile.Path());
}
void ReadTuning(Probe& p) { ReadUnsatzonTuning(*p.ini); }
void ReadGroundwater(Probe& p) {
  GroundwaterSettings settings;
  ReadGroundwaterTuning(*p.ini, settings);
}
void ReadRules(Probe& p) {
  RuleTable table;
  table.Read(p.log(), p.ini->controlFile, "[abstraction_rule_reservoir_1]");
}

const std::string kRules = "[abstraction_rule_reservoir_1]\n2 1 182\n0 0 0\n1000 1 2\n";

}  // namespace

TEST(WholeKeys, KeysThatHoldOrMisspellAKnownKeyAreRefusedInEveryReader) {
  const std::vector<KeyCase> cases = {
      // Read as ksat (the last "ksat" of the block): the example's daily
      // runoff peak x2.6.
      {"soil, kept value after ksat", "[soil_table]\n1\n" + SoilBlock("ksat_old = 9e-5 9e-5;"),
       ReadSoil, 29,
       "[soil_table], soil type 3: \"ksat_old\" read, expected one of the 39 known keys; did you "
       "mean ksat?"},
      // Read as FCap, whose first occurrence stood inside it.
      {"soil, a key holding FCap before it",
       "[soil_table]\n1\n" + SoilBlock("old_FCap = 30; FCap = 20;"), ReadSoil, 29,
       "[soil_table], soil type 3: \"old_FCap\" read, expected one of the 39 known keys; did you "
       "mean FCap?"},
      // Passed over: no macropores.
      {"soil, misspelt key", "[soil_table]\n1\n" + SoilBlock("MacroCapacitiy = 4;"), ReadSoil, 29,
       "[soil_table], soil type 3: \"MacroCapacitiy\" read, expected one of the 39 known keys; did "
       "you mean MacroCapacity?"},
      {"snow type, kept value after DryDensity",
       SoilBlock("DryDensity = 150; DryDensity_old = 400;") + "\n", ReadSnowType, 29,
       "[LayeredSnowProperties], snow type 3: \"DryDensity_old\" read, expected one of the 39 "
       "known keys; did you mean DryDensity?"},
      {"land use, a key holding LAI before it",
       "[landuse_table]\n1\n" + LanduseBlock("oldLAI = 9 9 9 9; LAI = 1 2 3 4;") + "\n",
       ReadLanduse, 29,
       "[landuse_table], land use 9: \"oldLAI\" read, expected one of the 58 known keys; did you "
       "mean LAI?"},
      // Read as IntercepCap, which it holds.
      {"land use, misspelt key",
       "[landuse_table]\n1\n" + LanduseBlock("LAI = 1 2 3 4; IntercepCapp = 2;") + "\n",
       ReadLanduse, 29,
       "[landuse_table], land use 9: \"IntercepCapp\" read, expected one of the 58 known keys; did "
       "you mean IntercepCap?"},
      {"multilayer land use, a key holding k_extinct",
       "[multilayer_landuse]\n1\n1 canopy { Landuse_Layers = 9, 10; k_extinct_old = 0.9; "
       "k_extinct = 0.3; }\n",
       ReadMultilayer, 110,
       "[multilayer_landuse], entry 1: \"k_extinct_old\" read, expected Landuse_Layers, k_extinct "
       "or LAI_scale; did you mean k_extinct?"},
      {"[unsatzon_tuning], a key holding max_error",
       "[unsatzon_tuning]\nmax_error_old = 1e-3\nmax_error = 1e-5\n", ReadTuning, 17,
       "[unsatzon_tuning]: \"max_error_old\" read, expected max_error or max_iterations; did you "
       "mean max_error?"},
      {"[unsatzon_tuning], misspelt key", "[unsatzon_tuning]\nmax_iteration = 50\n", ReadTuning, 17,
       "[unsatzon_tuning]: \"max_iteration\" read, expected max_error or max_iterations; did you "
       "mean max_iterations?"},
      {"[groundwater_tuning], a key holding frozenDepthScaling",
       "[groundwater_tuning]\nfrozenDepthScaling_old = 0.3\n", ReadGroundwater, 17,
       "[groundwater_tuning]: \"frozenDepthScaling_old\" read, expected frozenDepthScaling; did "
       "you mean frozenDepthScaling?"},
      {"rule table, misspelt key", kRules + "Weekdays = 12345 12345\n", ReadRules, 17,
       "[abstraction_rule_reservoir_1]: \"Weekdays\" read, expected TargetCap, WeekDays, "
       "start_hour, stop_hour or TableIndex; did you mean WeekDays?"},
      {"rule table, a key holding TargetCap", kRules + "TargetCap2 = 1 1\n", ReadRules, 17,
       "[abstraction_rule_reservoir_1]: \"TargetCap2\" read, expected TargetCap, WeekDays, "
       "start_hour, stop_hour or TableIndex; did you mean TargetCap?"},
  };
  ExpectCases(cases, "unknown key in ");
}

// Known keys keep their rules: a per-horizon list given twice counts at its
// last entry, a single value at its first; a key line given twice at its
// last line, and the lines of [unsatzon_tuning] end at the next section.
// A rule table's row beyond the count of its first line was passed over;
// other lines without "=" are free text.
TEST(WholeKeys, ARuleRowBeyondTheHeadersCountIsRefused) {
  Probe row(kRules + "2000 3 4\nfree text\n");
  EXPECT_EQ(ThrownCode([&] { ReadRules(row); }), 17);
  EXPECT_NE(row.captured.console().find("section [abstraction_rule_reservoir_1]: the line \"2000 "
                                        "3 4\" after the 2 rows its first line counts is a row "
                                        "too many"),
            std::string::npos)
      << row.captured.console();
  Probe text(kRules + "free text\nWeekDays = 12345 67\n");
  EXPECT_EQ(ThrownCode([&] { ReadRules(text); }), 0) << text.captured.console();
}

TEST(WholeKeys, AKeyGivenTwiceKeepsItsRule) {
  Probe soil("[soil_table]\n1\n" + SoilBlock("ksat = 2e-5 4e-6; FCap = 20; FCap = 30;") + "\n");
  ASSERT_EQ(ThrownCode([&] { ReadSoil(soil); }), 0) << soil.captured.console();
  const SoilTypeRecord& s = soil.ini->Tables().Soil().at(1);
  EXPECT_EQ(s.ksat[1], 2e-5);
  EXPECT_EQ(s.ksat[4], 4e-6);
  EXPECT_EQ(s.FCap, 20);

  Probe tuning(
      "[unsatzon_tuning]\nmax_error = 1e-3\nmax_error = 2e-3\n[heat_transfer]\n"
      "max_iterations = 7\n");
  UnsatzonTuning t;
  ASSERT_EQ(ThrownCode([&] { t = ReadUnsatzonTuning(*tuning.ini); }), 0)
      << tuning.captured.console();
  EXPECT_EQ(t.maxError, 2e-3);
  EXPECT_EQ(t.maxIterations, 100);
}

namespace {

// The reader of [LayeredSnowProperties], which opens the copy by its path.
void ReadSnowTable(Probe& p) { ReadSnowTypes(*p.ini, HeatTransferSettings{}); }

struct RepeatCase {
  const char* name;
  std::string text;  // the control file
  std::function<void(Probe&)> read;
  std::vector<std::string> messages;  // after "<dir>/basin.ctl, "
};

}  // namespace

// A key given twice was read at one of its entries without a word (a land
// use's LAI at the first, a soil's ksat at the last): each reader keeps its
// rule and names the key, both lines and the one taken.
TEST(WholeKeys, AKeyGivenTwiceIsNamedWithItsLinesAndTheOneTaken) {
  const std::string taken = ", is taken and the other passed over";
  const std::vector<RepeatCase> cases = {
      {"land use",
       "[landuse_table]\n1\n" + LanduseBlock("LAI = 1 2 3 4;\n LAI = 5 6 7 8;") + "\n",
       ReadLanduse,
       {"key \"LAI\" given twice in {}, [landuse_table], land use 9 (lines 3 and 4): the "
        "first, of line 3" +
        taken}},
      {"soil",
       "[soil_table]\n1\n" + SoilBlock("ksat = 2e-5 4e-6; FCap = 20;\n FCap = 30;") + "\n",
       ReadSoil,
       {"key \"ksat\" given twice in {}, [soil_table], soil type 3 (lines 3 and 5): the last, of "
        "line 5" +
            taken,
        "key \"FCap\" given twice in {}, [soil_table], soil type 3 (lines 5 and 6): the first, of "
        "line 5" +
            taken}},
      {"snow type",
       "[LayeredSnowProperties]\n1\n" + SoilBlock("DryDensity = 150;\n DryDensity = 200;") + "\n",
       ReadSnowTable,
       {"key \"DryDensity\" given twice in {}, [LayeredSnowProperties], snow type 3 (lines 5 and "
        "6): the last, of line 6" +
        taken}},
      {"multilayer land use",
       "[multilayer_landuse]\n1\n1 canopy { Landuse_Layers = 9, 10; k_extinct = 0.5;\n"
       " k_extinct = 0.3; }\n",
       ReadMultilayer,
       {"key \"k_extinct\" given twice in {}, [multilayer_landuse], entry 1 (lines 3 and 4): the "
        "first, of line 3" +
        taken}},
      {"[unsatzon_tuning]",
       "[unsatzon_tuning]\nmax_error = 1e-3\nmax_error = 2e-3\n",
       ReadTuning,
       {"key \"max_error\" given twice in {}, [unsatzon_tuning] (lines 2 and 3): the last, of line "
        "3" +
        taken}},
      {"[groundwater_tuning]",
       "[groundwater_tuning]\nfrozenDepthScaling = 0.3\nfrozenDepthScaling = 0.5\n",
       ReadGroundwater,
       {"key \"frozenDepthScaling\" given twice in {}, [groundwater_tuning] (lines 2 and 3): the "
        "last, of line 3" +
        taken}},
      {"rule table",
       kRules + "TargetCap = 1 1\nWeekDays = 1 1\nTargetCap = 2 2\n",
       ReadRules,
       {"key \"TargetCap\" given twice in {}, [abstraction_rule_reservoir_1] (lines 5 and 7): the "
        "last, of line 7" +
        taken}},
  };
  for (const RepeatCase& c : cases) {
    Probe p(c.text);
    EXPECT_EQ(ThrownCode([&] { c.read(p); }), 0) << c.name << "\n" << p.captured.console();
    for (std::string message : c.messages) {
      message.replace(message.find("{}"), 2, p.dir.file("basin.ctl"));
      EXPECT_NE(p.captured.console().find(message), std::string::npos) << c.name << "\n"
                                                                       << p.captured.console();
    }
  }
}

// Values beyond a list's count were passed over without a word, and a list
// that ran short ended in "some values could not be read" alone: the key
// and the count are named.
TEST(WholeKeys, AListWithMoreOrFewerValuesThanItsCountIsNamed) {
  const std::string landuse = "[landuse_table]\n1\n";
  const std::vector<KeyCase> cases = {
      {"LAI of five values", landuse + LanduseBlock("LAI = 1 2 3 4 5;") + "\n", ReadLanduse, 0,
       "line 3, [landuse_table], land use 9, LAI: 4 values read (one per fixpoint of JulDays), "
       "the rest passed over: \"5\""},
      {"LAI of three values", landuse + LanduseBlock("LAI = 1 2 3;") + "\n", ReadLanduse, 29,
       "line 3, [landuse_table], land use 9, LAI: \"1 2 3\" read, expected 4 numbers (one per "
       "fixpoint of JulDays)"},
      {"roughness coefficients",
       landuse + LanduseBlock("LAI = 1 2 3 4; SR_rough_coeff1 = 1 2 3 4;"), ReadLanduse, 0,
       "line 3, [landuse_table], land use 9, SR_rough_coeff1: 3 values read (three roughness "
       "coefficients), the rest passed over: \"4\""},
      {"ksat of three horizons", "[soil_table]\n1\n" + SoilBlock("ksat = 2e-5 4e-6 3e-6;") + "\n",
       ReadSoil, 0,
       "line 5, [soil_table], soil type 3, ksat: 2 values read (one per horizon of layers), the "
       "rest passed over: \"3e-6\""},
      // Seven fractions at most: an eighth number is refused (the reference
      // gives 3 to 7), not passed over.
      {"grain sizes",
       "[soil_table]\n1\n" + SoilBlock("GrainSizeDist = 0.4 0.4 0.2 0 0 0 0 0.1;") + "\n", ReadSoil,
       29,
       "line 5, [soil_table], soil type 3, GrainSizeDist: \"0.4 0.4 0.2 0 0 0 0 0.1\" read, "
       "expected at most 7 numbers (sand, silt, clay and four stone fractions)"},
      {"rule row of four numbers", "[abstraction_rule_reservoir_1]\n2 1 182\n0 0 0 5\n1000 1 2\n",
       ReadRules, 0,
       "line 3, [abstraction_rule_reservoir_1], row 1: 3 values read (a threshold and one value "
       "for each of the 2 columns of the first line; 1 such row in the table), the rest passed "
       "over: \"5\""},
      {"rule key line of three entries", kRules + "TargetCap = 1 1 1\n", ReadRules, 0,
       "line 5, [abstraction_rule_reservoir_1], TargetCap: 2 values read (one entry for each "
       "column of the first line), the rest passed over: \"1\""},
  };
  ExpectCases(cases, "");
}
