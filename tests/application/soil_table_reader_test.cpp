#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "application/defltuzr.h"
#include "tables/multiple_horizons_block.h"
#include "test_support.h"

namespace {

struct Reader {
  kalmo_test::CapturedLog captured;
  int errorWord = -1;
  std::unique_ptr<defaultini> ini;
  explicit Reader(const std::string& control, int variant = defaultini::kRichardsVariant) {
    ini =
        std::make_unique<defaultini>(errorWord, &captured.log(), "", nullptr, 0, variant, nullptr);
    ini->controlFile.OpenText(control);
  }
  // The code thrown by reading the table, 0 when none.
  int Read() {
    try {
      ini->ReadSoilTable(ini->soilModelVariant);
    } catch (int code) {
      return code;
    }
    return 0;
  }
  const SoilTypeRecord& at(int i) const { return ini->Tables().Soil().at(i); }
  bool Logged(const std::string& text) const {
    return captured.console().find(text) != std::string::npos;
  }
};

std::string Table(const std::string& entries, int count = 1) {
  return "[other]\n1\n[soil_table]\n" + std::to_string(count) + " # soil types\n" + entries +
         "\n[next_section]\n";
}

// A block with the required keys; extra text goes before the closing brace.
std::string Block(const std::string& extra, int code = 3,
                  const std::string& layers = "layers = 2 3;") {
  return std::to_string(code) + " loam {method = MultipleHorizons;\n  " + layers +
         "\n  ksat = 1e-5 5e-6;\n  theta_sat = 0.45 0.40;\n  theta_res = 0.05 0.04;\n"
         "  alpha = 3.6 2.0;\n  Par_n = 1.56 1.4;\n  thickness = 0.1 0.2;\n" +
         extra + "}";
}

}  // namespace

TEST(SoilTableReader, EmptyTableAndMissingSection) {
  Reader empty(Table("", 0));
  EXPECT_EQ(empty.Read(), 0);
  ASSERT_EQ(empty.ini->Tables().Soil().size(), 1u);
  EXPECT_EQ(empty.at(0).code, 0);

  Reader missing("[landuse_table]\n0\n");
  EXPECT_EQ(missing.Read(), 17);
  EXPECT_TRUE(missing.Logged("[soil_table]; (EOF)not found!"));
}

TEST(SoilTableReader, OldFormatLine) {
  // code name FCap mSB ksat_topmodel suction method ts tr alpha n layers d maxratio kReduction
  Reader r(
      Table("17 sandyloam 20 40 2e-5 250 1 0.41 0.065 7.5 1.89 4 0.3 500 0.6\n"
            "18 clay 21 41 3e-6 260 1 0.38 0.068 0.8 1.09 4 0.3 400 0.5",
            2));
  ASSERT_EQ(r.Read(), 0);
  ASSERT_EQ(r.ini->Tables().Soil().size(), 3u);
  EXPECT_EQ(r.at(0).code, 2);
  const SoilTypeRecord& s = r.at(1);
  EXPECT_EQ(s.code, 17);
  EXPECT_EQ(s.name, "sandyloam");
  EXPECT_EQ(s.method, 1);
  EXPECT_DOUBLE_EQ(s.drainablePorosity, 0.2);
  EXPECT_EQ(s.suction, 250);
  EXPECT_EQ(s.layerCount, 4);
  EXPECT_EQ(s.maxratio, 500);
  const std::vector<double> thickness = {0.3, 0.05, 0.25, 0.3, 0.3};
  for (int l = 0; l <= 4; ++l) {
    EXPECT_DOUBLE_EQ(s.thickness[l], thickness[l]) << l;
    EXPECT_EQ(s.theta_sat[l], 0.41);
    EXPECT_EQ(s.theta_res[l], 0.065);
    EXPECT_EQ(s.alpha[l], 7.5);
    EXPECT_EQ(s.Par_m[l], 1.0 - 1.0 / 1.89);
    EXPECT_EQ(s.Par_tau[l], 0.5);
  }
  EXPECT_DOUBLE_EQ(s.totalDepth, 0.9);
  // ksat at the layers' centre depths 0.025, 0.15 and 0.45, 0.75 m.
  const double k0 = 2e-5, r6 = 0.6;
  EXPECT_DOUBLE_EQ(s.ksat[1], k0 * std::pow(r6, 0.025));
  EXPECT_DOUBLE_EQ(s.ksat[2], k0 * std::pow(r6, 0.15));
  EXPECT_DOUBLE_EQ(s.ksat[3], k0 * std::pow(r6, 0.45));
  EXPECT_DOUBLE_EQ(s.ksat[4], k0 * std::pow(r6, 0.75));
  EXPECT_EQ(s.ksat[0], s.ksat[1]);
  // The tables exist for layers 0..4; the freezing rows wait for the
  // frozen-soil model's first curve.
  ASSERT_EQ(s.retentionTheta.size(), 5u);
  EXPECT_EQ(s.retentionSize, 30);
  EXPECT_EQ(s.retentionTheta[4][30], 0.065);
  EXPECT_TRUE(s.unfrozenSaturation.empty());
  SoilTypeRecord frozen = s;
  frozen.BuildFreezingCurve(4, 1.22);
  ASSERT_EQ(frozen.unfrozenSaturation.size(), 5u);
  EXPECT_EQ(frozen.unfrozenSaturation[4].size(), 1001u);
  EXPECT_EQ(r.at(2).name, "clay");
}

TEST(SoilTableReader, OldFormatConductivityStopsFallingBelowTwoMetres) {
  Reader r(Table("1 deep 20 40 1e-5 250 1 0.41 0.065 7.5 1.89 8 0.5 500 0.5"));
  ASSERT_EQ(r.Read(), 0);
  const SoilTypeRecord& s = r.at(1);
  // Centres 0.75, 1.25, 1.75 m fall; 2.25 m and below keep the last value.
  for (int l = 3; l <= 5; ++l) EXPECT_DOUBLE_EQ(s.ksat[l], 1e-5 * std::pow(0.5, (l - 1.5) * 0.5));
  for (int l = 6; l <= 8; ++l) EXPECT_EQ(s.ksat[l], s.ksat[5]) << l;
}

TEST(SoilTableReader, TopmodelVariantReadsTheFirstSixValuesOnly) {
  Reader r(Table("4 peat 22.5 31 4e-6 120\n"
                 "5 sand 20 40 2e-5 250 7 whatever follows",
                 2),
           defaultini::kTopmodelVariant);
  ASSERT_EQ(r.Read(), 0);
  const SoilTypeRecord& s = r.at(1);
  EXPECT_EQ(s.code, 4);
  EXPECT_EQ(s.FCap, 22.5);
  EXPECT_EQ(s.mSB, 31);
  EXPECT_DOUBLE_EQ(s.drainablePorosity, 0.085);
  EXPECT_EQ(s.ksat_topmodel, 4e-6);
  EXPECT_EQ(s.suction, 120);
  EXPECT_EQ(s.layerCount, 0);
  EXPECT_TRUE(s.thickness.empty());
  EXPECT_EQ(r.at(2).method, 0);
}

TEST(SoilTableReader, OldFormatLineFailures) {
  struct Case {
    std::string line, message;
  };
  const std::string general = "soil table code 9: some values could not be read\n";
  for (const Case& c : {
           Case{"9 loam 20 40 1e-5 250 2 0.41 0.065 7.5 1.89 4 0.3 500 0.6",
                "soil type 9: only old method 1 (van-Genuchten Parameter) is supported in Kalmo "
                "newer than 6.4.\nUse the new soil type table format instead."},
           Case{"9 loam 20 40 1e-5 250 1 0.41 0.065 7.5 1.89 4 0.05 500 0.6",
                "\nerror soil type 9:\nthickness of single layers (here 0.05 m)\nhas to be at "
                "minimum twice as thick as the\nthickness of the top layer (here 0.05 m)"},
           // Fewer than two layers cannot give up the top layer.
           Case{"9 loam 20 40 1e-5 250 1 0.41 0.065 7.5 1.89 1 0.3 500 0.6",
                "soil type 9: an old-format soil line needs at least 2 layers (here 1)"},
           Case{"9 loam 20 40 1e-5 250 1 0.41 0.065 7.5 1.89 0 0.3 500 0.6", general},
           Case{"9 loam 20 40 1e-5 250 1 0.41 0.065 seven 1.89 4 0.3 500 0.6", general},
           Case{"9 loam 20 40 1e-5 250", general},  // the Richards program needs the layers
           Case{"9 loam 20 40 1e-5 250 1 0.41 0.065 7.5 1.89 4 0.3 500", general},
           Case{
               "9 " + std::string(200, 'n') + " 20 40 1e-5 250 1 0.41 0.065 7.5 1.89 4 0.3 500 0.6",
               general},
       }) {
    Reader r(Table(c.line));
    EXPECT_EQ(r.Read(), 30) << c.line;
    EXPECT_TRUE(r.Logged(c.message)) << c.line << "\n" << r.captured.console();
    EXPECT_TRUE(r.Logged(general + c.line)) << c.line;
  }
  // A name of 199 characters is whole.
  Reader longest(
      Table("9 " + std::string(199, 'n') + " 20 40 1e-5 250 1 0.41 0.065 7.5 1.89 4 0.3 500 0.6"));
  EXPECT_EQ(longest.Read(), 0);
  EXPECT_EQ(longest.at(1).name.size(), 199u);
}

TEST(SoilTableReader, BlockWithHorizons) {
  Reader r(
      Table(Block("  GrainSizeDist = 0.4 0.4 0.2;\n  SU_PAR03 = 7.5;\n"
                  "  ksat_topmodel = 2e-6;\n  KMinFrozenSoil = 1e-9;\n"
                  "  PMacroThresh = 36;\n  MacroCapacity = 72;\n  DryDensity = 1400 1600;\n"
                  "  Par_tau = 0.7;\n")));
  ASSERT_EQ(r.Read(), 0);
  const SoilTypeRecord& s = r.at(1);
  EXPECT_EQ(s.code, 3);
  EXPECT_EQ(s.name, "loam");
  EXPECT_EQ(s.method, 0);
  EXPECT_EQ(s.horizonCount, 2);
  EXPECT_EQ(s.layersPerHorizon, (std::vector<int>{5, 2, 3}));
  EXPECT_EQ(s.layerCount, 5);
  EXPECT_EQ(s.thickness, (std::vector<double>{0.1, 0.1, 0.1, 0.2, 0.2, 0.2}));
  EXPECT_DOUBLE_EQ(s.totalDepth, 0.8);
  // ksat from "ksat", not from "ksat_topmodel" after it (no recession: factor 1).
  EXPECT_EQ(s.ksat, (std::vector<double>{1e-5, 1e-5, 1e-5, 5e-6, 5e-6, 5e-6}));
  EXPECT_EQ(s.ksat_topmodel, 2e-6);
  EXPECT_EQ(s.theta_sat, (std::vector<double>{0.45, 0.45, 0.45, 0.40, 0.40, 0.40}));
  EXPECT_EQ(s.Par_m[4], 1.0 - 1.0 / 1.4);
  EXPECT_EQ(s.Par_tau, std::vector<double>(6, 0.7));  // used up: the last number goes on
  EXPECT_EQ(s.DryDensity, (std::vector<double>{1400, 1400, 1400, 1600, 1600, 1600}));
  EXPECT_EQ(s.DryHeatCapacity, std::vector<double>(6, -1.0));
  EXPECT_EQ(s.sand, 0.4);
  EXPECT_EQ(s.clay, 0.2);
  EXPECT_EQ(s.stones1, 0.0);
  EXPECT_EQ(s.SU_PAR[3], 7.5);
  EXPECT_EQ(s.SU_PAR[10], 0.0);
  EXPECT_EQ(s.KMinFrozenSoil, 1e-9);
  EXPECT_DOUBLE_EQ(s.logKMinFrozenSoil, std::log(1e-9));
  EXPECT_DOUBLE_EQ(s.PMacroThresh, 1e-5);
  EXPECT_DOUBLE_EQ(s.MacroCapacity, 2e-5);
  // Defaults of the absent keys.
  EXPECT_EQ(s.EvapMaxDepth, 0.1);
  EXPECT_EQ(s.ThicknessScaling, 1.0);
  EXPECT_EQ(s.CapacityRedu, 1.0);
  EXPECT_EQ(s.MacroDepth, 1.0);
  EXPECT_EQ(s.maxratio, 1000);
  EXPECT_EQ(s.FCap, 25);
  EXPECT_EQ(s.mSB, 35);
  EXPECT_DOUBLE_EQ(s.drainablePorosity, 0.1);
  EXPECT_EQ(s.suction, 300);
  EXPECT_EQ(s.MaxInterflowDepth, 2.0);
  EXPECT_EQ(s.k_recession, std::vector<double>(6, 1.0));
  // Tables per layer from the layer's own horizon.
  EXPECT_EQ(s.retentionTheta[4][0], 0.40);
  EXPECT_EQ(s.retentionTheta[2][30], 0.05);
  EXPECT_EQ(s.retentionTheta.size(), 6u);
  EXPECT_FALSE(r.Logged("will be scaled"));
}

TEST(SoilTableReader, BlockValueRules) {
  // Single values take the first occurrence, lists the last; an empty value
  // keeps the default; a list used up early repeats its last number; surplus
  // numbers are ignored, and so is a word after a single value.
  Reader r(
      Table(Block("  FCap = 20; FCap = 30;\n  theta_sat = 0.5 0.3 0.2;\n  mSB = ;\n"
                  "  maxratio = 400 mm;\n  k_recession = 0.9;\n  DryDensity = 1200 1500;\n"
                  "  MacroDepth=2.5;CapacityRedu =\t0.25 ;\n  KMinFrozenSoil = 0;\n")));
  ASSERT_EQ(r.Read(), 0) << r.captured.console();
  const SoilTypeRecord& s = r.at(1);
  EXPECT_EQ(s.FCap, 20);
  EXPECT_EQ(s.theta_sat, (std::vector<double>{0.5, 0.5, 0.5, 0.3, 0.3, 0.3}));
  EXPECT_EQ(s.mSB, 35);
  EXPECT_EQ(s.maxratio, 400);
  EXPECT_EQ(s.k_recession, std::vector<double>(6, 0.9));
  EXPECT_EQ(s.DryDensity, (std::vector<double>{1200, 1200, 1200, 1500, 1500, 1500}));
  EXPECT_EQ(s.MacroDepth, 2.5);
  EXPECT_EQ(s.CapacityRedu, 0.25);
  EXPECT_EQ(s.logKMinFrozenSoil, -27.631);
}

// A single value is read whole: a decimal comma gave its head (0 m), and a
// second number after it is the rest of one split by a blank.
TEST(SoilTableReader, SingleValuesAreReadWhole) {
  for (const char* value : {"0,8", "0 8", "0x1", "nan"}) {
    Reader r(Table(Block("  MacroDepth = " + std::string(value) + ";\n")));
    EXPECT_EQ(r.Read(), 29) << value;
    EXPECT_TRUE(r.Logged("unreadable value in [soil_table], soil type 3, MacroDepth: " +
                         std::string(value) + " read, expected a number"))
        << r.captured.console();
  }
}

// A word where a number stands is a read error naming the key and the word:
// it was read as 0, and ran on (ksat = abc) or was refused as a 0 read.
TEST(SoilTableReader, WordsWhereNumbersStandAreRefused) {
  const std::string head = "unreadable value in [soil_table], soil type 3, ";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {Block("").replace(Block("").find("1e-5 5e-6"), 9, "abc"), "ksat: abc"},
      {Block("").replace(Block("").find("0.45 0.40"), 9, "0.45 x 0.40"), "theta_sat: x"},
      {Block("maxratio = many;"), "maxratio: many"},
      {Block("k_recession = 0.9 x;"), "k_recession: x"},
      {Block("DryDensity = y 1500;"), "DryDensity: y"},
      {Block("GrainSizeDist = 0.3 abc 0.4;"), "GrainSizeDist: abc"},
      {Block("KMinFrozenSoil = low;"), "KMinFrozenSoil: low"},
  };
  for (const auto& [entry, what] : cases) {
    Reader r(Table(entry));
    EXPECT_EQ(r.Read(), 29) << entry << "\n" << r.captured.console();
    EXPECT_TRUE(r.Logged(head + what + " read, expected a number")) << entry << "\n"
                                                                    << r.captured.console();
  }
}

// A number that is not finite in a block names the key and the number as
// written: it was refused only with "some values could not be read", also
// where no key reads it (a number beyond the last horizon). An old one-line
// entry names its values by position.
// nan and inf are no numbers, refused as words; a number beyond the doubles
// is refused as an impossible value.
TEST(SoilTableReader, NumbersThatAreNotFiniteAreNamed) {
  const std::string head = "[soil_table], soil type ";
  // An old line's refusal names its line too.
  const std::string lineHead = "line 5, " + head;
  const std::string line = "17 sandyloam 20 40 2e-5 250 1 0.41 0.065 7.5 1.89 4 0.3 500 0.6";
  const auto lineWith = [&](const std::string& from, const std::string& to) {
    std::string l = line;
    return l.replace(l.find(from), from.size(), to);
  };
  struct Case {
    std::string entry;
    int variant, code;
    std::string message;
  };
  const int richards = defaultini::kRichardsVariant, topmodel = defaultini::kTopmodelVariant;
  for (const Case& c : std::vector<Case>{
           {Block("").replace(Block("").find("1e-5 5e-6"), 9, "nan 5e-6"), richards, 29,
            "unreadable value in " + head + "3, ksat: nan read, expected a number"},
           {Block("").replace(Block("").find("0.45 0.40"), 9, "0.45 inf"), richards, 29,
            "unreadable value in " + head + "3, theta_sat: inf read"},
           {Block("PMacroThresh = 1e999;"), richards, 29,
            "impossible value in " + head + "3, PMacroThresh: 1e999 read"},
           {Block("DryDensity = 1500 1500 -inf;"), richards, 29,
            "unreadable value in " + head + "3, DryDensity: -inf read"},
           {lineWith("0.065", "nan"), richards, 30,
            "unreadable value in " + lineHead + "17, theta_res: nan read, expected a number"},
           {lineWith("2e-5", "inf"), topmodel, 30,
            "unreadable value in " + lineHead + "17, ksat_topmodel: inf read"},
           {lineWith("0.41", "x0.41"), richards, 30,
            "unreadable value in " + lineHead + "17, theta_sat: x0.41 read, expected a number"},
           {lineWith(" 4 0.3", " four 0.3"), richards, 30,
            "unreadable value in " + lineHead +
                "17, number of layers: four read, expected a whole "
                "number"},
           {lineWith("500", "many"), richards, 30,
            "unreadable value in " + lineHead + "17, maxratio: many read"},
       }) {
    Reader r(Table(c.entry), c.variant);
    EXPECT_EQ(r.Read(), c.code) << c.entry << "\n" << r.captured.console();
    EXPECT_TRUE(r.Logged(c.message)) << c.entry << "\n" << r.captured.console();
  }
}

TEST(SoilTableReader, ThicknessScalingAndEvaporationDepth) {
  Reader r(Table(Block("  ThicknessScaling = 2;\n")));
  ASSERT_EQ(r.Read(), 0);
  const SoilTypeRecord& s = r.at(1);
  EXPECT_EQ(s.thickness, (std::vector<double>{0.2, 0.2, 0.2, 0.4, 0.4, 0.4}));
  EXPECT_DOUBLE_EQ(s.totalDepth, 1.6);
  EXPECT_EQ(s.EvapMaxDepth, 0.1);  // the first thickness as read
  EXPECT_TRUE(r.Logged("Soil layers for landuse 3 will be scaled by a factor of 2"));

  Reader given(Table(Block("  ThicknessScaling = 3; EvapMaxDepth = 0.15;\n")));
  ASSERT_EQ(given.Read(), 0);
  EXPECT_EQ(given.at(1).EvapMaxDepth, 0.15);  // not scaled either
  EXPECT_DOUBLE_EQ(given.at(1).thickness[5], 0.6);
}

TEST(SoilTableReader, ConductivityRecessionWithDepth) {
  Reader r(
      Table("3 loam { method = MultipleHorizons; layers = 10; ksat = 1e-5; thickness = 0.3;"
            " theta_sat = 0.4; theta_res = 0.05; alpha = 2; Par_n = 1.5; k_recession = 0.5;}"));
  ASSERT_EQ(r.Read(), 0) << r.captured.console();
  const SoilTypeRecord& s = r.at(1);
  ASSERT_EQ(s.layerCount, 10);
  // Centres 0.15 .. 1.95 m decrease, 2.25 m and deeper keep their ksat.
  for (int l = 1; l <= 7; ++l)
    EXPECT_NEAR(s.ksat[l], 1e-5 * std::pow(0.5, 0.15 + 0.3 * (l - 1)), 1e-18) << l;
  for (int l = 8; l <= 10; ++l) EXPECT_EQ(s.ksat[l], 1e-5) << l;

  // The depth within a horizon starts again at each horizon's top.
  Reader two(Table(Block("  k_recession = 0.5 0.25;\n  MaxInterflowDepth = 5;\n")));
  ASSERT_EQ(two.Read(), 0);
  const SoilTypeRecord& t = two.at(1);
  EXPECT_DOUBLE_EQ(t.ksat[2], 1e-5 * std::pow(0.5, 0.15));
  EXPECT_DOUBLE_EQ(t.ksat[3], 5e-6 * std::pow(0.25, 0.1));
  EXPECT_DOUBLE_EQ(t.ksat[5], 5e-6 * std::pow(0.25, 0.5));
  // The retention tables do not follow.
  EXPECT_EQ(t.retentionTheta[5], t.retentionTheta[4]);
}

TEST(SoilTableReader, GrainSizeChecks) {
  struct Case {
    std::string values, message;
  };
  for (const Case& c : {
           Case{"0.4 0.4 0.3",
                "Grainsize distribution: sum of all fractions (sand, silt, clay, stones1..4) must "
                "be 1.0\n soil type: 3\n{"},
           Case{"0 0.5 0.5",
                "Grainsize distribution: fraction of sand must be > 0 \nsoil type: 3\n{"},
           Case{"0.5 0.6 0.1 -0.2",
                "Grainsize distribution: all grain size fractions must be >= 0 (sand must be "
                ">0)\nsoil type: 3\n{"},
       }) {
    Reader r(Table(Block("  GrainSizeDist = " + c.values + ";\n")));
    EXPECT_EQ(r.Read(), 29) << c.values;
    EXPECT_TRUE(r.Logged(c.message)) << r.captured.console();
    EXPECT_TRUE(r.Logged("Soil table code 3: some values could not be read\n{method")) << c.values;
  }
  // An eighth number has no fraction: refused, not passed over.
  Reader eight(Table(Block("  GrainSizeDist = 0.3 0.2 0.1 0.1 0.1 0.1 0.1 0.1;\n")));
  EXPECT_EQ(eight.Read(), 29);
  EXPECT_TRUE(
      eight.Logged("GrainSizeDist: \"0.3 0.2 0.1 0.1 0.1 0.1 0.1 0.1\" read, expected at "
                   "most 7 numbers"))
      << eight.captured.console();
  // Seven fractions, and the defaults when fewer are given.
  Reader seven(Table(Block("  GrainSizeDist = 0.3 0.2 0.1 0.1 0.1 0.1 0.1;\n")));
  ASSERT_EQ(seven.Read(), 0);
  EXPECT_EQ(seven.at(1).stones4, 0.1);
  Reader two(Table(Block("  GrainSizeDist = 0.3333 0.3333;\n")));
  ASSERT_EQ(two.Read(), 0);
  EXPECT_EQ(two.at(1).clay, 0.3334);
}

TEST(SoilTableReader, BlockFailures) {
  struct Case {
    std::string entry, message;
    int code;
    // What the general entry adds: the soil type, the key, what it holds.
    std::string reason = "";
  };
  const std::string general = "Soil table code 3: some values could not be read\n";
  const std::string where = "\n[soil_table], soil type 3: ";
  const auto at = [&](const std::string& reason) { return where + reason; };
  const std::string layers =
      " read, expected the number of layers of each horizon, whole numbers >= 0 and at least "
      "one layer in all";
  const std::string required =
      " is missing; the keys every block gives: layers, ksat, theta_sat, theta_res, alpha, "
      "Par_n, thickness";
  for (const Case& c : {
           Case{
               "3 loam { method = vanGenuchten; layers = 2; }",
               "soil table definition method unknown 3 loam { method = vanGenuchten; layers = 2; }",
               29},
           Case{Block("", 3, ""), general + "{method", 29, at("the key layers" + required)},
           Case{Block("", 3, "layers = 2 -1;"), general, 29, at("layers: \"2 -1\"" + layers)},
           Case{Block("", 3, "layers = 0 0;"), general, 29, at("layers: \"0 0\"" + layers)},
           Case{Block("", 3, "layers = two;"), general, 29, at("layers: \"two\"" + layers)},
           Case{Block("  Par_m = ;\n"), general, 29,
                at("Par_m: \"\" read, expected one number per horizon, or no entry for the "
                   "default")},
           Case{"3 loam {method = MultipleHorizons; layers = 1; ksat_topmodel = 1;"
                " theta_sat = 0.4; alpha = 1; Par_n = 1.5; thickness = 0.1; theta_res = 0.05;}",
                general, 29, at("the key ksat" + required)},  // "ksat" only inside "ksat_topmodel"
           Case{"3 " + std::string(200, 'x') + " {method = MultipleHorizons; }", "some values", 29,
                at("its head \"3 " + std::string(200, 'x') +
                   "\" read, expected the soil type's code and name before the '{'")},
           // The head's word is named with its line and what was expected.
           Case{"three loam {method = MultipleHorizons; }", "some values", 29,
                "line 5, [soil_table], soil type 1, code: three read, expected a whole-number "
                "code, then a name, before the block's '{'"},
           // A key misspelt: named with the key it resembles.
           Case{"3 loam {method = MultipleHorizons; layers = 1; k_sat = 1e-5; theta_sat = 0.4;"
                " alpha = 1; Par_n = 1.5; thickness = 0.1; theta_res = 0.05;}",
                "unknown key in [soil_table], soil type 3: \"k_sat\" read, expected one of the ",
                29, "known keys; did you mean ksat"},
       }) {
    Reader r(Table(c.entry));
    EXPECT_EQ(r.Read(), c.code) << c.entry;
    EXPECT_TRUE(r.Logged(c.message)) << c.entry << "\n" << r.captured.console();
    EXPECT_TRUE(r.Logged(c.reason)) << c.entry << "\n" << r.captured.console();
  }
}

TEST(SoilTableReader, EntryLayout) {
  // One-line blocks, blocks opened by "method" or "{" alone, blank lines
  // between entries, a layers list over two lines, old and new forms mixed.
  const std::string oneLine =
      "5 silt {method = MultipleHorizons; layers = 5; ksat = 2e-6; theta_sat = 0.5; theta_res = "
      "0.1; alpha = 1.6; Par_n = 1.37; thickness = 0.16;}";
  const std::string oldLine = "6 loam 20 40 1e-5 250 1 0.41 0.065 7.5 1.89 5 0.2 500 0.6";
  Reader r(
      Table(oneLine + "\n\n   \n" + oldLine + "\n" + Block("", 7, "layers =\n    2\n    3;"), 3));
  ASSERT_EQ(r.Read(), 0) << r.captured.console();
  EXPECT_EQ(r.at(1).code, 5);
  EXPECT_DOUBLE_EQ(r.at(1).totalDepth, 0.8);
  EXPECT_EQ(r.at(2).code, 6);
  EXPECT_EQ(r.at(3).code, 7);
  EXPECT_EQ(r.at(3).horizonCount, 2);
  // The next section is not touched.
  std::string token;
  r.ini->controlFile.ReadToken(token);
  EXPECT_EQ(token, "[next_section]");

  EXPECT_TRUE(MultipleHorizonsBlock::IsBlockHead("4 x method"));
  EXPECT_TRUE(
      MultipleHorizonsBlock::IsBlockHead("4 x"
                                         "{"));
  EXPECT_FALSE(MultipleHorizonsBlock::IsBlockHead(oldLine));
}

TEST(SoilTableReader, TableFailures) {
  // Unequal layer counts.
  Reader unequal(Table(Block("", 21, "layers = 4 6;") + "\n" + Block("", 22, "layers = 4 8;"), 2));
  EXPECT_EQ(unequal.Read(), 30);
  EXPECT_TRUE(unequal.Logged(
      "the numbers of soil layers has to be equal for all soil types\n(here: soil type 22: 12 "
      "layers, but soil type 21: 10 layers)\n\n"));
  // The text ends inside the table or inside a block.
  Reader shortTable("[soil_table]\n2\n1 a 20 40 1e-5 250 1 0.41 0.065 7.5 1.89 4 0.3 500 0.6\n");
  EXPECT_EQ(shortTable.Read(), 17);
  EXPECT_TRUE(shortTable.Logged("soil type 2 of 2 in [soil_table]; (EOF)not found!"));
  // A count above the entries read the next section's head as a soil type:
  // "soil table code 3: some values could not be read\n[next_section]".
  Reader nextSection(Table(Block("", 21) + "\n" + Block("", 22), 3));
  EXPECT_EQ(nextSection.Read(), 30);
  EXPECT_TRUE(nextSection.Logged(
      "[soil_table]: the count of soil types (line 4) is 3, but the table holds 2: line 23 "
      "reads \"[next_section]\", the head of the next section"))
      << nextSection.captured.console();
  EXPECT_FALSE(nextSection.Logged("some values could not be read"))
      << nextSection.captured.console();
  Reader openBlock("[soil_table]\n1\n3 loam {method = MultipleHorizons;\nlayers = 2;\n");
  EXPECT_EQ(openBlock.Read(), 17);
  EXPECT_TRUE(openBlock.Logged("its closing \"}\"; (EOF)not found!"));
  // The count.
  Reader negative("[soil_table]\n-2\n");
  EXPECT_EQ(negative.Read(), 29);
  EXPECT_TRUE(negative.Logged("the number of soil types must not be negative (here -2)"));
  Reader unreadable("[soil_table]\nmany\n");
  EXPECT_EQ(unreadable.Read(), 17);
}

// Values that describe no soil stop the table with the entry's code (29 for
// a block, 30 for a line) and a message naming the soil type, the key with
// its layer and the value.
TEST(SoilTableReader, ImpossibleValuesAreRefused) {
  struct Case {
    std::string entry;
    int variant;
    int code;
    std::string message;
  };
  const std::string line = "17 sandyloam 20 40 2e-5 250 1 ";
  // Each refusal names the entry's line, FCap, mSB and suction of kalmovco
  // too.
  const std::string head = "impossible value in line 5, [soil_table], soil type ";
  const int richards = defaultini::kRichardsVariant, topmodel = defaultini::kTopmodelVariant;
  const std::vector<Case> cases = {
      {Block(""), richards, 0, ""},
      {Block("ThicknessScaling = 0;"), richards, 29,
       head + "3, ThicknessScaling: 0 read, expected a number > 0"},
      {Block("").replace(Block("").find("0.1 0.2"), 7, "0.1 -0.2"), richards, 29,
       head + "3, thickness of layer 3: -0.2 read, expected a number > 0"},
      {Block("").replace(Block("").find("1e-5 5e-6"), 9, "1e-5 -5e-6"), richards, 29,
       head + "3, ksat of layer 3: -5e-06 read, expected a number >= 0"},
      // Two layers' conductivities multiplied overflowed: the example's
      // tables nan from 1.35e154 m/s on, with exit code 0.
      {Block("").replace(Block("").find("1e-5 5e-6"), 9, "1e-5 1e155"), richards, 29,
       head + "3, ksat of layer 3: 1e+155 read, expected a number <= 1.340780793e+154"},
      {Block("").replace(Block("").find("1e-5 5e-6"), 9, "1e-5 1e154"), richards, 0, ""},
      {Block("").replace(Block("").find("0.05 0.04"), 9, "-0.01 0.04"), richards, 29,
       head + "3, theta_res of layer 1: -0.01 read, expected a number in [0, 1)"},
      {Block("").replace(Block("").find("0.45 0.40"), 9, "0.45 0.04"), richards, 29,
       head + "3, theta_sat of layer 3: 0.04 read, expected a number in (0.04, 1]"},
      {Block("").replace(Block("").find("0.45 0.40"), 9, "1.2 0.40"), richards, 29,
       head + "3, theta_sat of layer 1: 1.2 read, expected a number in (0.05, 1]"},
      {Block("").replace(Block("").find("3.6 2.0"), 7, "0 2.0"), richards, 29,
       head + "3, alpha of layer 1: 0 read, expected a number > 0"},
      {Block("").replace(Block("").find("1.56 1.4"), 8, "1.56 1"), richards, 29,
       head + "3, Par_n of layer 3: 1 read, expected a number > 1"},
      {Block("Par_m = 0 0.2;"), richards, 29,
       head + "3, Par_m of layer 1: 0 read, expected a number > 0"},
      {Block("k_recession = 1 -0.5;"), richards, 29,
       head + "3, k_recession of layer 3: -0.5 read, expected a number >= 0"},
      {Block("EvapMaxDepth = -0.1;"), richards, 29,
       head + "3, EvapMaxDepth: -0.1 read, expected a number >= 0"},
      {Block("MacroCapacity = -3;"), richards, 29,
       head + "3, MacroCapacity: -3 read, expected a number >= 0"},
      {Block("CapacityRedu = -0.5;"), richards, 29,
       head + "3, CapacityRedu: -0.5 read, expected a number >= 0"},
      {line + "0.41 0.065 7.5 1.89 4 0.3 500 0.6", richards, 0, ""},
      {line + "0.41 0.41 7.5 1.89 4 0.3 500 0.6", richards, 30,
       head + "17, theta_sat of layer 1: 0.41 read, expected a number in (0.41, 1]"},
      {line + "0.41 0.065 7.5 0.9 4 0.3 500 0.6", richards, 30,
       head + "17, Par_n of layer 1: 0.9 read, expected a number > 1"},
      {line + "0.41 0.065 7.5 1.89 4 0.3 500 -0.6", richards, 30,
       head + "17, k reduction: -0.6 read, expected a number >= 0"},
      {"17 sandyloam 20 40 -2e-5 250 1 0.41 0.065 7.5 1.89 4 0.3 500 0.6", richards, 30,
       head + "17, ksat_topmodel: -2e-5 read, expected a number >= 0"},
      {"4 peat 22.5 31 -4e-6 120", topmodel, 30,
       head + "4, ksat_topmodel: -4e-6 read, expected a number >= 0"},
      {"4 peat 22.5 31 4e-6 120", topmodel, 0, ""},
      {"4 peat 22.5 21 4e-6 120", topmodel, 30,
       head + "4, mSB: 21 read, expected a number >= 22.5"},
      {"4 peat -1 21 4e-6 120", topmodel, 30, head + "4, FCap: -1 read, expected a number >= 0"},
      {"4 peat 22.5 31 4e-6 -120", topmodel, 30,
       head + "4, suction: -120 read, expected a number >= 0"},
  };
  for (const Case& k : cases) {
    Reader r(Table(k.entry), k.variant);
    EXPECT_EQ(r.Read(), k.code) << k.entry << "\n" << r.captured.console();
    EXPECT_TRUE(r.Logged(k.message)) << k.entry << "\n" << r.captured.console();
  }
}

// An old line's refusals of its number of layers and its thickness named
// neither the line nor the value's name, a line that ran short ended in
// "some values could not be read" alone (a count left out read a block's
// later lines so), a negative count named no line, and a block without its
// '}' read the next sections as its keys: each now names the line, the
// soil type, the value and what was expected.
TEST(SoilTableReader, RefusalsNameTheLineTheValueAndWhatWasExpected) {
  const std::string line = "17 sandyloam 20 40 2e-5 250 ";
  const std::string place = "line 5, [soil_table], soil type 17";
  std::string open = Block("");
  open.pop_back();
  struct Case {
    std::string control;
    int code;
    std::string refused;
  };
  for (const Case& c : std::vector<Case>{
           {Table(line + "1 0.41 0.065 7.5 1.89 1 0.3 500 0.6"), 30,
            "needs at least 2 layers (here 1), since its top layer of 0.05 m is split off the "
            "first "
            "layer\n" +
                place + ", number of layers: 1 read, expected 2 to 1000"},
           {Table(line + "1 0.41 0.065 7.5 1.89 1001 0.3 500 0.6"), 30,
            "1001 layers, more than the 1000 a soil type may have\n" + place +
                ", number of layers: 1001 read, expected 2 to 1000"},
           {Table(line + "1 0.41 0.065 7.5 1.89 4 0.09 500 0.6"), 30,
            "thickness of the top layer (here 0.05 m)\n" + place +
                ", layer thickness: 0.09 read, expected 0.1 or more"},
           {Table(line + "2 0.41 0.065 7.5 1.89 4 0.3 500 0.6"), 30,
            "Use the new soil type table format instead.\n" + place +
                ", method: 2 read, expected 1"},
           {Table(line + "1 0.41"), 30,
            place + ": the line ended before theta_res, expected its values code, name, FCap"},
           {Table("17 " + std::string(200, 'n') + " 20 40 2e-5 250"), 30,
            place + ", name: \"" + std::string(200, 'n') +
                "\" read, expected at most 199 characters"},
           {"[soil_table]\n" + Block("") + "\n[next_section]\n", 30,
            "unreadable value in line 3, [soil_table], soil type 1, code: layers read, expected a "
            "whole number"},
           {"[soil_table]\n-1\n", 29,
            "must not be negative (here -1)\ncontrol file, line 2, section [soil_table], number of "
            "soil types: \"-1\" read, expected a whole number, 0 or more"},
           {Table(open), 29,
            "line 5, [soil_table], soil type 1: the entry ended at line 14 before its closing '}': "
            "line 14 reads \"[next_section]\", the head of the next section"},
       }) {
    Reader r(c.control);
    EXPECT_EQ(r.Read(), c.code) << c.control;
    EXPECT_TRUE(r.Logged(c.refused)) << c.control << "\n" << r.captured.console();
  }
}
