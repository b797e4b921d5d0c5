#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "application/defltuzr.h"
#include "set_up_control_file.h"
#include "test_support.h"

using kalmo_test::ThrownCode;

namespace {

// Thirty-five values of the one-line form; variant 2 may add RootDist and HReduDry.
const std::string kOneLine =
    "1 grass 0.2 50 51 52 53 54 55 56 57 58 59 60 61 110 170 250 280 "
    "1 2 3 4 0.1 0.2 0.3 0.4 0.5 0.6 0.7 0.8 0.2 0.3 0.4 0.5";

// The required keys of every block form with four fixpoints.
const std::string kRequired =
    "RootDist = 1.5; TReduWet = 0.9; HReduDry = 3.45; JulDays = 1 120 240 366;\n"
    "Albedo = 0.1 0.2 0.3 0.4; rsc = 40 50 60 70; LAI = 1 2 3 4; Z0 = 0.1 0.2 0.3 0.4;\n"
    "VCF = 0.5 0.6 0.7 0.8; RootDepth = 0.2 0.3 0.4 0.5; AltDep = 0 0 0 0;";

const std::string kDp1Keys =
    "F* = 150; DP1_t1_dorm = 30; DP1_T_Bf = 5; JDReset_TStart = 300; maxStartJDforDP1 = 200;";

std::string Block(int code, const std::string& keyword, const std::string& keys,
                  const std::string& required = kRequired) {
  return std::to_string(code) + " use" + std::to_string(code) + " { method = " + keyword + "; " +
         keys + " " + required + " }";
}

struct Reader {
  kalmo_test::CapturedLog captured;
  std::unique_ptr<defaultini> ini;
  int error = 0;
  explicit Reader(const std::string& table) {
    ini = std::make_unique<defaultini>(error, &captured.log(), "control", nullptr, 0,
                                       defaultini::kRichardsVariant, nullptr);
    ini->controlFile.OpenText("[other]\n1\n[landuse_table]\n" + table);
  }
  int Read(int variant = defaultini::kRichardsVariant) {
    return ThrownCode([&] { ini->ReadLanduseTable(variant); });
  }
  const LanduseRecord& operator[](int i) const { return ini->Tables().Landuse().at(i); }
  std::string console() const { return captured.console(); }
  bool Logged(const std::string& text) const { return console().find(text) != std::string::npos; }
};

int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (std::size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

}  // namespace

TEST(LanduseTable, OneLineAndMultiLineBlockMakeTheTable) {
  Reader r("2 land uses\n" + kOneLine + "\n7 forest { method = DynamicPhenology_1;\n" + kDp1Keys +
           "\n" + kRequired + "\n}\n[next]\n");
  ASSERT_EQ(r.Read(), 0) << r.console();
  ASSERT_EQ(r.ini->Tables().Landuse().size(), 3u);
  EXPECT_EQ(r[0].GetCode(), 2);
  EXPECT_EQ(r[1].GetMethod(), 1);
  EXPECT_EQ(r[1].GetName(), "grass");
  EXPECT_EQ(r[2].GetMethod(), 3);
  EXPECT_EQ(r[2].GetCode(), 7);
  EXPECT_EQ(r[2].GetName(), "forest");
  EXPECT_EQ(r[2].GetFStar(), 150);
  EXPECT_EQ(r[2].GetmaxStartJDforDP1(), 200);
  // The one-line land use comes first: its constructed reset day 1 counts,
  // and no land use names a write day.
  EXPECT_EQ(r[0].GetJDVegetationResetForBalance(), 1);
  EXPECT_EQ(r[0].GetJDVegetationWriteForBalance(), 365);
  EXPECT_EQ(r[2].GetTStart(), -1);
  EXPECT_EQ(r[2].GetOpenFixpoint(), -1);
}

TEST(LanduseTable, OneLineFormFillsMonthlyTablesAndFixpoints) {
  for (int variant : {defaultini::kTopmodelVariant, defaultini::kRichardsVariant}) {
    // The second land use, of code 2, with its root values.
    Reader r("2\n" + kOneLine + "\n2" + kOneLine.substr(1) + " 0.7 1.9 ignored words\n");
    ASSERT_EQ(r.Read(variant), 0);
    const LanduseRecord& a = r[1];
    EXPECT_EQ(a.GetFixpointCount(), 4);
    EXPECT_EQ(a.rsc.size(), 14u);
    EXPECT_EQ(a.rsc[0], 61);
    EXPECT_EQ(a.rsc[1], 50);
    EXPECT_EQ(a.rsc[12], 61);
    EXPECT_EQ(a.rsc[13], 50);
    EXPECT_EQ(a.rs_evaporation, a.rsc);
    EXPECT_EQ(a.JulDays, (std::vector<int>{280 - 366, 110, 170, 250, 280}));
    EXPECT_EQ(a.ShiftedJulDays, a.JulDays);
    EXPECT_EQ(a.Albedo, (std::vector<double>(5, 0.2)));
    EXPECT_EQ(a.LAI, (std::vector<double>{4, 1, 2, 3, 4}));
    EXPECT_EQ(a.RootDepth, (std::vector<double>{0.5, 0.2, 0.3, 0.4, 0.5}));
    EXPECT_EQ(a.AltDep, (std::vector<double>{-0.025, 0.025, 0.025, -0.025, -0.025}));
    EXPECT_EQ(a.GetTReduWet(), 0.95);
    EXPECT_EQ(a.GetRootDist(), 0);
    EXPECT_EQ(a.GetStopVegetationPeriodForBalance(), 1000);
    // Variant 2 reads the two trailing values; variant 1 ends after 35.
    const bool richards = variant == defaultini::kRichardsVariant;
    EXPECT_EQ(r[2].GetRootDist(), richards ? 0.7 : 0);
    EXPECT_EQ(r[2].GetHReduDry(), richards ? 1.9 : 0);
  }
}

// A word where RootDist or HReduDry stands on a one-line land use was
// passed over and left the value 0, a root distribution and a dryness
// threshold the user never gave. A line that ends before them still leaves
// them 0, and kalmovco, which reads neither, still ends the line after the
// root depths.
TEST(LanduseTable, OneLineRootValuesAreReadOrRefusedNeverAWordTakenForZero) {
  const int richards = defaultini::kRichardsVariant;
  struct Case {
    int variant;
    std::string after;    // what follows the root depths
    std::string refused;  // empty: read, with these values
    double rootDist, hReduDry;
  };
  for (const Case& c : std::vector<Case>{
           {richards, "", "", 0, 0},
           {richards, " 0.7", "", 0.7, 0},
           {richards, " 0.7 1.9 a remark", "", 0.7, 1.9},
           {richards, " x",
            "unreadable value in line 5, [landuse_table], land use 1, RootDist: x read, "
            "expected a number",
            0, 0},
           {richards, " 0.7 dry",
            "unreadable value in line 5, [landuse_table], land use 1, HReduDry: dry read, "
            "expected a number",
            0, 0},
           {richards, " 0,7 1.9", "land use 1, RootDist: 0,7 read, expected a number", 0, 0},
           {richards, " 0.7 1.9x", "land use 1, HReduDry: 1.9x read, expected a number", 0, 0},
           {defaultini::kTopmodelVariant, " x dry", "", 0, 0},
       }) {
    Reader r("1\n" + kOneLine + c.after + "\n");
    const int code = r.Read(c.variant);
    if (c.refused.empty()) {
      ASSERT_EQ(code, 0) << c.after << "\n" << r.console();
      EXPECT_EQ(r[1].GetRootDist(), c.rootDist) << c.after;
      EXPECT_EQ(r[1].GetHReduDry(), c.hReduDry) << c.after;
      continue;
    }
    EXPECT_EQ(code, 29) << c.after;
    EXPECT_TRUE(r.Logged(c.refused)) << c.after << "\n" << r.console();
    EXPECT_TRUE(r.Logged("landuse table code 1: some values could not be read")) << r.console();
  }
}

TEST(LanduseTable, OneLineFormGetsTheBlockDefaultsOfWhatItCannotGive) {
  Reader r("1\n" + kOneLine + "\n");
  ASSERT_EQ(r.Read(), 0) << r.console();
  const LanduseRecord& a = r[1];
  EXPECT_EQ(a.rs_interception, (std::vector<double>(14, 20.0)));
  EXPECT_EQ(a.SR_StemDiameter, (std::vector<double>(5, 0.01)));
  EXPECT_EQ(a.SR_ResidCovrg, (std::vector<double>(5, 0.01)));
  EXPECT_EQ(a.nFactor, (std::vector<double>(5, -9999.9)));
  EXPECT_EQ(a.GetNfFreezing(), -9999.9);
  EXPECT_EQ(a.GetNfThawing(), -9999.9);
  EXPECT_EQ(a.GetCultivation(), 3);
  EXPECT_EQ(a.GetCropDistX(), 0.3);
  EXPECT_EQ(a.GetKST(), 10.0);
  EXPECT_EQ(a.GetCWR(), 1.5);
  double c1, c2, c3;
  a.GetRoughCoeff2(c1, c2, c3);
  EXPECT_EQ(c1 + c2 + c3, 0.0198 + 0.712 + 0.142);
  int m = -1;
  std::span<const int> tillage;
  a.GetSoilTillage(m, tillage);
  EXPECT_EQ(m, 0);
  ASSERT_EQ(tillage.size(), 1u);
  EXPECT_EQ(tillage[0], -9999);
}

TEST(LanduseTable, BlockHeadDetection) {
  // Both keywords in the head: the method entry decides, not a keyword
  // inside the name (which made this a VariableDayCount land use).
  Reader both("1\n3 VariableDayCount_like_DynamicPhenology_1 { method = DynamicPhenology_1; " +
              kDp1Keys + " " + kRequired + " }\n");
  ASSERT_EQ(both.Read(), 0) << both.console();
  EXPECT_EQ(both[1].GetMethod(), 3);
  EXPECT_EQ(both[1].GetName(), "VariableDayCount_like_DynamicPhenology_1");

  // A block on one line reads no further line: the next land use follows.
  Reader oneLine("2\n" + Block(4, "VariableDayCount", "") + "\n" + kOneLine + "\n");
  ASSERT_EQ(oneLine.Read(), 0);
  EXPECT_EQ(oneLine[1].GetMethod(), 2);
  EXPECT_EQ(oneLine[2].GetMethod(), 1);

  // Code, name and '{' alone are no block head: the one-line form fails on the albedo.
  Reader head("1\n5 meadow {\n method = VariableDayCount; " + kRequired + " }\n");
  EXPECT_EQ(head.Read(), 29);
  EXPECT_TRUE(head.Logged("landuse table code 5: some values could not be read\n5 meadow {"));
}

TEST(LanduseTable, BlockDefaultsAndKeySearch) {
  Reader r("1\n" + Block(9, "VariableDayCount", "LimitReduWet = 0.2;") + "\n");
  ASSERT_EQ(r.Read(), 0) << r.console();
  const LanduseRecord& a = r[1];
  EXPECT_EQ(a.GetTReduWet(), 0.9);  // not LimitReduWet's value
  EXPECT_EQ(a.GetLimitReduWet(), 0.2);
  EXPECT_EQ(a.GetStartVegetationPeriodForBalance(), 0);
  EXPECT_EQ(a.GetStopVegetationPeriodForBalance(), 0);
  EXPECT_EQ(a.GetJDVegetationResetForBalance(), -1);
  EXPECT_EQ(a.GetIntercepCap(), -1);
  EXPECT_EQ(a.GetInternalParameterBits(), 255);
  EXPECT_EQ(a.GetInternalParameterMask(), "11111111");
  EXPECT_EQ(a.rs_interception, (std::vector<double>(5, 20.0)));
  EXPECT_EQ(a.rs_evaporation, (std::vector<double>(5, 200.0)));
  EXPECT_EQ(a.SR_rough_coeff1, (std::vector<double>{0, 0.0198, 0.712, 0.142}));
  EXPECT_EQ(a.nFactor, (std::vector<double>(5, -9999.9)));
  EXPECT_EQ(a.GetOpenFixpoint(), 0);
  EXPECT_EQ(a.GetJulDays(), (std::vector<int>{0, 1, 120, 240, 366}));
  EXPECT_EQ(a.LAI, (std::vector<double>{4, 1, 2, 3, 4}));

  // TReduWet missing: LimitReduWet must not be taken for it.
  std::string noWet = kRequired;
  noWet.replace(noWet.find("TReduWet = 0.9;"), 15, "LimitReduWet = 0.1;");
  Reader missing("1\n" + Block(9, "VariableDayCount", "", noWet) + "\n");
  EXPECT_EQ(missing.Read(), 29);
  EXPECT_TRUE(missing.Logged("landuse table code 9: some values could not be read\n{ method"));
}

TEST(LanduseTable, ScalarValueText) {
  // The first occurrence counts; a value runs to ';' or to the block's end;
  // a word after the number is a comment; an empty value and a key without
  // '=' read as 0.
  Reader r("1\n" +
           Block(2, "VariableDayCount",
                 "IntercepCap = 0.3; IntercepCap = 0.9; StressFactorDynPhen = ;"
                 " SR_CropDistX = 0.7 m; JDVegetationWriteForBalance = 200 (end of May);",
                 kRequired + " nf_thawing = 0.45; SR_K_ST") +
           "\n");
  ASSERT_EQ(r.Read(), 0) << r.console();
  EXPECT_EQ(r[1].GetIntercepCap(), 0.3);
  EXPECT_EQ(r[1].GetStressFactorDynPhen(), 0);
  EXPECT_EQ(r[1].GetKST(), 0);
  EXPECT_EQ(r[1].GetCropDistX(), 0.7);
  EXPECT_EQ(r[1].GetJDVegetationWriteForBalance(), 200);
  EXPECT_EQ(r[1].GetNfThawing(), 0.45);
}

// A word where a number stands is a read error naming the land use, the key
// and the word, followed by the general entry: single values read it as 0
// and ran on, lists were refused without saying which value.
TEST(LanduseTable, WordsWhereNumbersStandAreRefused) {
  struct Case {
    std::string keys, julDays, named;
  };
  const std::string head = "unreadable value in [landuse_table], land use 6, ";
  const std::string days = "1 120 240 366";
  for (const Case& c : std::vector<Case>{
           {"StressFactorDynPhen = none;", days, head + "StressFactorDynPhen: none read"},
           {"IntercepCap = full;", days, head + "IntercepCap: full read, expected a number"},
           {"SR_CropDistX = x0.3;", days, head + "SR_CropDistX: x0.3 read"},
           {"nf_freezing = low;", days, head + "nf_freezing: low read"},
           {"JDVegetationWriteForBalance = May;", days,
            head + "JDVegetationWriteForBalance: May read, expected a whole number"},
           {"StartVegetationPeriodForBalance = -;", days,
            head + "StartVegetationPeriodForBalance: - read"},
           {"rs_interception = 20 20 twenty 20;", days,
            head + "rs_interception: twenty read, expected a finite number"},
           {"SR_rough_coeff1 = 0.02 0,7 0.1;", days, head + "SR_rough_coeff1: 0,7 read"},
           {"SoilTillage = 100 2OO;", days,
            head + "SoilTillage: 2OO read, expected a whole number"},
           {"", "1 120.5 240 366", head + "JulDays: 120.5 read, expected a whole number"},
           {"", "1 120 240 36b", head + "JulDays: 36b read"},
           // nan is no number; a number beyond the doubles is refused as written.
           {"SR_C_WR = nan;", days,
            "unreadable value in [landuse_table], land use 6, SR_C_WR: nan read, expected a "
            "number"},
           {"TReduWet = 0,9;", days,
            "unreadable value in [landuse_table], land use 6, TReduWet: 0,9 read, expected a "
            "number"},
           {"TReduWet = 0 9;", days, "TReduWet: 0 9 read, expected a number"},
           {"LimitReduWet = 1e999;", days, "LimitReduWet: 1e999 read, expected a finite number"},
           {"JDVegetationResetForBalance = 3000000000;", days,
            "JDVegetationResetForBalance: 3000000000 read, expected a number in [-2147483648, "
            "2147483647]"},
       }) {
    SCOPED_TRACE(c.keys + c.julDays);
    std::string required = kRequired;
    required.replace(required.find(days), days.size(), c.julDays);
    Reader r("1\n" + Block(6, "VariableDayCount", c.keys, required) + "\n");
    EXPECT_EQ(r.Read(), 29);
    EXPECT_TRUE(r.Logged(c.named)) << r.console();
    EXPECT_TRUE(r.Logged("landuse table code 6: some values could not be read\n{")) << r.console();
  }
  // A named key of the phenology with a word for its value.
  Reader dp("1\n" +
            Block(6, "DynamicPhenology_1",
                  "F* = 150; DP1_t1_dorm = thirty; DP1_T_Bf = 5; JDReset_TStart = 300;"
                  " maxStartJDforDP1 = 200;") +
            "\n");
  EXPECT_EQ(dp.Read(), 29);
  EXPECT_TRUE(dp.Logged(head + "DP1_t1_dorm: thirty read, expected a whole number"))
      << dp.console();
}

TEST(LanduseTable, ListsOverSeveralLinesAndExtraValues) {
  const std::string keys =
      "RootDist = 1; TReduWet = 1; HReduDry = 1; JulDays = 1 120\n 240\n 366;\n"
      "Albedo = 0.1 0.2\n0.3 0.4; rsc = 1 2 3 4; LAI = 1 2 3 4 5; Z0 = 1 2 3 4; VCF = 0.1 0.2 0.3 "
      "0.4;"
      " RootDepth = 1 2 3 4; AltDep = 0 0 0 0; n-factor = 0.5 0.6 0.7 0.8 }";
  Reader r("1\n6 field { method = VariableDayCount;\n" + keys + "\n");
  ASSERT_EQ(r.Read(), 0) << r.console();
  EXPECT_EQ(r[1].GetFixpointCount(), 4);
  EXPECT_EQ(r[1].GetJulDays(), (std::vector<int>{0, 1, 120, 240, 366}));
  EXPECT_EQ(r[1].Albedo, (std::vector<double>{0.4, 0.1, 0.2, 0.3, 0.4}));
  EXPECT_EQ(r[1].LAI, (std::vector<double>{4, 1, 2, 3, 4}));
  EXPECT_EQ(r[1].nFactor, (std::vector<double>{0.8, 0.5, 0.6, 0.7, 0.8}));
}

TEST(LanduseTable, MaskCultivationAndTillage) {
  struct Case {
    std::string keys;
    int bits, cultivation, tillage;
  };
  for (const Case& c : std::vector<Case>{
           {"useInternalParameters = 10110000;", 176, 3, 0},
           {"useInternalParameters = 10000001; SR_cultivation = nonconserving;", 129, 2, 0},
           {"SR_cultivation = conserving; SoilTillage = 100 250;", 255, 1, 2},
           {"SR_cultivation = other; SoilTillage = 90;", 255, 3, 1}}) {
    SCOPED_TRACE(c.keys);
    Reader r("1\n" + Block(1, "VariableDayCount", c.keys) + "\n");
    ASSERT_EQ(r.Read(), 0) << r.console();
    EXPECT_EQ(r[1].GetInternalParameterBits(), c.bits);
    EXPECT_EQ(r[1].GetCultivation(), c.cultivation);
    int m = 0;
    std::span<const int> days;
    r[1].GetSoilTillage(m, days);
    EXPECT_EQ(m, c.tillage);
    if (m > 0) {
      EXPECT_EQ(days[0], days[m] - 366);
    }
  }
  // A mask is eight characters 0 and 1, one a parameter: a character of
  // another kind counted as 0 (or, before the first 0 or 1, was passed
  // over), and a shorter mask left the last parameters unused.
  for (const char* mask :
       {"yes", "11111112", "1111111x", "x10000001", "1111", "111111111", "1111 1111"}) {
    Reader r("1\n" +
             Block(1, "VariableDayCount", std::string("useInternalParameters = ") + mask + ";") +
             "\n");
    EXPECT_EQ(r.Read(), 29) << mask;
    EXPECT_TRUE(
        r.Logged("unreadable value in line 5, [landuse_table], land use 1, "
                 "useInternalParameters: " +
                 std::string(mask).substr(0, std::string(mask).find(' ')) +
                 " read, expected a mask of eight 0 and 1"))
        << r.console();
  }
  Reader bad("1\n" + Block(12, "VariableDayCount", "SR_cultivation = organic;") + "\n");
  EXPECT_EQ(bad.Read(), 29);
  EXPECT_TRUE(bad.Logged("no valid value for parameter \"SR_cultivation\" for land use 12\n"));
  EXPECT_TRUE(bad.Logged("landuse table code 12: some values could not be read"));
}

TEST(LanduseTable, PhenologyBlocks) {
  std::string open = kRequired;
  open.replace(open.find("1 120 240 366"), 13, "1 -1 200 366");
  Reader r("3\n" + Block(1, "DynamicPhenology_1", kDp1Keys, open) + "\n" +
           Block(2, "DynamicPhenology_2",
                 kDp1Keys + " DP2_t0_dorm = 1; DP2_t1_dorm = 2; DP2_T_Bf = 3; DP2_T_Bc = 4;"
                            " DP2_Par_a = 5; DP2_Par_b = 6;") +
           "\n" +
           Block(3, "DynamicPhenology_3",
                 "DP1_t1_dorm = 30; DP1_T_Bf = 5; JDReset_TStart = 300; maxStartJDforDP1 = 200;"
                 " ForcingThreshold = 0 50 0 0;") +
           "\n");
  ASSERT_EQ(r.Read(), 0) << r.console();
  EXPECT_EQ(r[1].GetOpenFixpoint(), 2);
  EXPECT_EQ(r[2].GetDP2_Offset_1(), -3.4);
  EXPECT_EQ(r[2].GetDP2_Offset_2(), 12);
  EXPECT_EQ(r[2].GetDP2_Par_b(), 6);
  EXPECT_TRUE(
      r.Logged("parameter \"DP2_Offset_1\" not found for land use 2; Using default of -3.4\n"));
  EXPECT_TRUE(
      r.Logged("parameter \"DP2_Offset_2\" not found for land use 2; Using default of 12\n"));
  EXPECT_EQ(r[3].GetForcingThreshold(2), 50);
  EXPECT_EQ(r[3].GetForcingThreshold(5), -1.0);
  EXPECT_EQ(r[1].GetForcingThreshold(1), -1.0);

  // A negative last fixpoint is never the open one.
  const std::string last =
      "RootDist = 1; TReduWet = 1; HReduDry = 1; JulDays = 1 100 -1; Albedo = 0.1 0.2 0.3;"
      " rsc = 1 2 3; LAI = 1 2 3; Z0 = 1 2 3; VCF = 0.1 0.2 0.3; RootDepth = 1 2 3; AltDep = 0 0 "
      "0;";
  Reader three("1\n" + Block(4, "DynamicPhenology_1", kDp1Keys, last) + "\n");
  ASSERT_EQ(three.Read(), 0);
  EXPECT_EQ(three[1].GetOpenFixpoint(), -1);
}

TEST(LanduseTable, PhenologyErrors) {
  struct Case {
    std::string keyword, keys, julDays, message, missing;
  };
  const std::string dp1 =
      "DP1_t1_dorm = 30; DP1_T_Bf = 5; JDReset_TStart = 300; maxStartJDforDP1 = 200;";
  for (const Case& c : std::vector<Case>{
           {"DynamicPhenology_1", dp1, "1 120 240 366",
            "parameter \"F*\" not found for land use 8\n", "F*"},
           {"DynamicPhenology_4", kDp1Keys + " DP4_t0_dorm = 1;", "1 120 240 366",
            "parameter \"DP4_t1_dorm\" not found for land use 8\n", "DP4_t1_dorm"},
           {"DynamicPhenology_3", dp1 + " ForcingThreshold = 0 0 0 0;", "2 120 240 366",
            "for Method DynamicPhenology_3 the first sample day (JulDay) must be 1 and not 2\n",
            ""},
           {"DynamicPhenology_3", dp1 + " ForcingThreshold = 0 0 0 0;", "1 120 240 365",
            "for Method DynamicPhenology_3 the last sample day (JulDay) must be 366 and not "
            "365\n",
            ""}}) {
    SCOPED_TRACE(c.message);
    std::string required = kRequired;
    required.replace(required.find("1 120 240 366"), 13, c.julDays);
    Reader r("1\n" + Block(8, c.keyword, c.keys, required) + "\n");
    EXPECT_EQ(r.Read(), 29);
    EXPECT_TRUE(r.Logged(c.message));
    // A key left out is named with the block's place (before, the code alone).
    if (!c.missing.empty()) {
      EXPECT_TRUE(r.Logged("land use 8: the key " + c.missing + " is missing"))
          << r.captured.console();
    }
    EXPECT_TRUE(r.Logged("landuse table code 8: some values could not be read\n{"));
    // The entry of its own, then the general entry.
    EXPECT_EQ(Count(r.captured.FinishXml(), "level=\"0\""), 2);
  }
}

TEST(LanduseTable, TableWideBalanceDays) {
  Reader r("3\n" + Block(1, "VariableDayCount", "") + "\n" +
           Block(2, "VariableDayCount", "JDVegetationWriteForBalance = 300;") + "\n" +
           Block(3, "VariableDayCount",
                 "JDVegetationResetForBalance = 90; JDVegetationWriteForBalance = 200;") +
           "\n");
  ASSERT_EQ(r.Read(), 0) << r.console();
  EXPECT_EQ(r[0].GetJDVegetationResetForBalance(), 90);
  EXPECT_EQ(r[0].GetJDVegetationWriteForBalance(), 300);
  Reader empty("0\n");
  ASSERT_EQ(empty.Read(), 0);
  EXPECT_EQ(empty[0].GetCode(), 0);
  EXPECT_EQ(empty[0].GetJDVegetationResetForBalance(), 1);
  EXPECT_EQ(empty[0].GetJDVegetationWriteForBalance(), 365);
}

TEST(LanduseTable, SectionAndCountErrors) {
  kalmo_test::CapturedLog captured;
  int error = 0;
  defaultini ini(error, &captured.log(), "control", nullptr, 0, 2, nullptr);
  ini.controlFile.OpenText("[soil_table]\n1\n");
  EXPECT_EQ(ThrownCode([&] { ini.ReadLanduseTable(2); }), 17);
  EXPECT_NE(captured.console().find("error in control file, [landuse_table]; (EOF)not found!"),
            std::string::npos);

  EXPECT_EQ(Reader("some land uses\n").Read(), 17);
  Reader negative("-2\n");
  EXPECT_EQ(negative.Read(), 29);
  EXPECT_TRUE(negative.Logged("the number of land uses must not be negative, not -2"));

  Reader shortTable("3\n" + kOneLine + "\n" + kOneLine + "\n");
  EXPECT_EQ(shortTable.Read(), 17);
  EXPECT_TRUE(shortTable.Logged("land use 3 of 3 in [landuse_table]; (EOF)not found!"));
  Reader openBlock("1\n5 open { method = VariableDayCount;\n" + kRequired + "\n");
  EXPECT_EQ(openBlock.Read(), 17);
  EXPECT_TRUE(openBlock.Logged("'}' of land use 1 of 1 in [landuse_table]; (EOF)not found!"));
  // A count above the entries read the next section's head as a land use of
  // the one-line form: "landuse table code 0: some values could not be read".
  Reader nextSection("3\n" + kOneLine + "\n" + kOneLine + "\n[soil_table]\n1\n");
  EXPECT_EQ(nextSection.Read(), 29);
  EXPECT_TRUE(nextSection.Logged(
      "[landuse_table]: the count of land uses (line 4) is 3, but the table holds 2: line 7 "
      "reads \"[soil_table]\", the head of the next section"))
      << nextSection.console();
  EXPECT_FALSE(nextSection.Logged("some values could not be read")) << nextSection.console();
}

// The table takes fixpoint days from -366 to 366, but the set-up moves them
// by each cell's altitude and needs them within -1 to 366: the refusal (152)
// said only "a Julian day of -366", not which land use, day and AltDep made
// it, nor at what elevation. The basin's cells lie at 511 m to 572 m.
TEST(LanduseTable, FixpointDaysMovedOutOfTheYearStopTheSetUpNamingHow) {
  struct Case {
    const char* julDays;
    const char* altDep;
    const char* message;  // none where the set-up passes
  };
  const Case cases[] = {
      {"-366 101 201 366", "0 0 0 0",
       "a Julian day of -366 for fix point 1 (JD should be between 1 and 366)\nland use 10 "
       "(forest), fixpoint 1: JulDays entry 1 (-366) + trunc(AltDep entry 1 (0) x ("},
      // trunc(0.01 x 111 m) moves 366 to 367 at the lowest cell already.
      {"1 101 201 366", "0 0 0 0.01",
       "a Julian day of 367 for fix point 4 (JD should be between 1 and 366)\nland use 10 "
       "(forest), fixpoint 4: JulDays entry 4 (366) + trunc(AltDep entry 4 (0.01) x ("},
      {"-1 101 201 366", "0 0 0 0", nullptr},
      // Moved by a day to the edge of the year, and a start left before 1.
      {"1 101 201 365", "-0.01 0 0 0.01", nullptr},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.julDays) + " / " + k.altDep);
    kalmo_test::TempDir dir;
    const std::string control = kalmo_test::WriteBasin(dir.path());
    std::string text = kalmo_test::ReadTextFile(control);
    const std::string forest = "JulDays = 1 101 201 366; LAI = 5 5 5 5;";
    text.replace(text.find(forest), forest.size(),
                 "JulDays = " + std::string(k.julDays) + "; LAI = 5 5 5 5;");
    const std::string altDep = "AltDep = 0 0 0 0; }";
    text.replace(text.find(altDep), altDep.size(), "AltDep = " + std::string(k.altDep) + "; }");
    kalmo_test::WriteTextFile(control, text);
    kalmo_test::SetUpReader run(control);
    EXPECT_EQ(run.Run(), k.message ? 152 : 0) << run.console();
    if (k.message) {
      EXPECT_TRUE(run.Logged(k.message)) << run.console();
      EXPECT_TRUE(run.Logged(" m - 400 m)) at the elevation ")) << run.console();
    }
  }
}

// A day that falls back would be taken between the wrong fixpoints; equal
// days are a step.
TEST(LanduseTable, FixpointDaysThatFallAreRefused) {
  std::string falling = kRequired;
  falling.replace(falling.find("1 120 240 366"), 13, "1 240 120 366");
  std::string oneLine = kOneLine;
  oneLine.replace(oneLine.find("110 170 250 280"), 15, "110 170 250 200");
  for (const auto& [entry, logged] : std::vector<std::pair<std::string, std::string>>{
           {Block(4, "VariableDayCount", "", falling),
            "land use 4, JulDays entry 3: 120 read, expected a day not before entry 2 (240): "
            "the fixpoint days must not fall"},
           {oneLine,
            "land use 1, JulDays entry 4: 200 read, expected a day not before entry 3 "
            "(250)"}}) {
    Reader r("1\n" + entry + "\n");
    EXPECT_EQ(r.Read(), 29) << entry;
    EXPECT_TRUE(r.Logged(logged)) << r.console();
  }
  std::string step = kRequired;
  step.replace(step.find("1 120 240 366"), 13, "1 120 120 366");
  Reader equal("1\n" + Block(4, "VariableDayCount", "", step) + "\n");
  EXPECT_EQ(equal.Read(), 0) << equal.console();
}

// A day outside the year or one that falls, in either form, is refused naming
// the control file, the line of the list, the entry, the day read and what a
// day must be.
TEST(LanduseTable, DaysRefusedNameTheFileLineEntryAndDay) {
  const auto with = [](std::string text, const std::string& old, const std::string& by) {
    return text.replace(text.find(old), old.size(), by);
  };
  const std::string days = "JulDays = 1 120 240 366;";
  // The block's lists on lines of their own: line 5 holds its head, line 7 JulDays.
  const auto block = [&](const std::string& keys, const std::string& julDays) {
    return "4 use4 { method = VariableDayCount; " + keys + "\n" +
           with(kRequired, days, "\n" + julDays + "\n") + " }";
  };
  const std::string year =
      "a day of the year, -366 to 366 (below 1: set by the start of "
      "vegetation)";
  struct Case {
    std::string entry, refusal;
  };
  for (const Case& c : std::vector<Case>{
           {with(kOneLine, "110 170 250 280", "110 170 250 400"),
            "line 5, [landuse_table], land use 1, JulDays entry 4: 400 read, expected " + year},
           {with(kOneLine, "110 170 250 280", "-367 170 250 280"),
            "line 5, [landuse_table], land use 1, JulDays entry 1: -367 read, expected " + year},
           {with(kOneLine, "110 170 250 280", "110 250 170 280"),
            "line 5, [landuse_table], land use 1, JulDays entry 3: 170 read, expected a day not "
            "before entry 2 (250): the fixpoint days must not fall"},
           {block("", "JulDays = 1 120 240 367;"),
            "line 7, [landuse_table], land use 4, JulDays entry 4: 367 read, expected " + year},
           {block("", "JulDays = 1 240 120 366;"),
            "line 7, [landuse_table], land use 4, JulDays entry 3: 120 read, expected a day not "
            "before entry 2 (240)"},
           {block("\nSoilTillage = 100 -400;", days),
            "line 6, [landuse_table], land use 4, SoilTillage entry 2: -400 read, expected " +
                year},
       }) {
    SCOPED_TRACE(c.entry);
    kalmo_test::TempDir dir;
    const std::string path = dir.file("basin.ctl");
    kalmo_test::WriteTextFile(path, "[other]\n1\n[landuse_table]\n1\n" + c.entry + "\n");
    Reader r("");
    ASSERT_TRUE(r.ini->controlFile.Open(path));
    EXPECT_EQ(r.Read(), 29);
    EXPECT_TRUE(r.Logged("impossible value in " + path + ", " + c.refusal)) << r.console();
  }
}

TEST(LanduseTable, UnreadableValuesAreReported) {
  struct Case {
    std::string entry, logged;
  };
  std::string longName = kOneLine;
  longName.replace(2, 5, std::string(200, 'n'));
  std::string fits = kOneLine;
  fits.replace(2, 5, std::string(199, 'n'));
  auto withList = [](const std::string& from, const std::string& to) {
    std::string keys = kRequired;
    keys.replace(keys.find(from), from.size(), to);
    return Block(4, "VariableDayCount", "", keys);
  };
  for (const Case& c : std::vector<Case>{
           {"", "landuse table code 1: some values could not be read\n"},
           {"grass 1 0.2", "landuse table code 0: some values could not be read\ngrass"},
           {"3 grass", "landuse table code 3: some values could not be read\n3 grass"},
           {kOneLine.substr(0, kOneLine.rfind(' ')), "landuse table code 1: some values"},
           {"1 grass 0.2 50 51 52 53 54 55 56 57 58 59 60 61 110 170.5 250 280 " +
                kOneLine.substr(kOneLine.find("1 2 3 4")),
            "landuse table code 1: some values"},
           {longName, "landuse table code 1: the name is longer than 199 characters: nnn"},
           {withList("LAI = 1 2 3 4", "LAI = 1 2 3"), "landuse table code 4: some values"},
           {withList("LAI = 1 2 3 4", "LAI = 1 2 x 4"), "landuse table code 4: some values"},
           {withList("JulDays = 1 120 240 366", "JulDays = 1,120,240,366"),
            "landuse table code 4: some values"},
           {withList("JulDays = 1 120 240 366", "JulDays = ;"),
            "landuse table code 4: some values"},
           {withList("RootDist = 1.5;", ""), "landuse table code 4: some values"},
           {Block(4, "VariableDayCount", "JDVegetationWriteForBalance = 99999999999;"),
            "landuse table code 4: some values"},
           {Block(4, "VariableDayCount", "SoilTillage = 100, 200;"),
            "landuse table code 4: some values"},
           {Block(4, "VariableDayCount", "rs_interception = 1 2;"),
            "landuse table code 4: some values"},
           {"{ method = VariableDayCount; " + kRequired + " }",
            "landuse table code 1: some values"},
       }) {
    SCOPED_TRACE(c.entry.substr(0, 60));
    Reader r("1\n" + c.entry + "\n");
    EXPECT_EQ(r.Read(), 29) << c.entry;
    EXPECT_TRUE(r.Logged(c.logged)) << r.console();
  }
  Reader ok("1\n" + fits + "\n");
  EXPECT_EQ(ok.Read(), 0);
  EXPECT_EQ(ok[1].GetName().size(), 199u);
}

// Shares of 0 to 1, days of the year and fixpoint indexes, in both forms:
// a reduction factor above 1 raised the transpiration at saturation, and a
// balance fixpoint beyond the fixpoints was read past their list.
TEST(LanduseTable, SharesDaysAndFixpointIndexesOutsideTheirRangesAreRefused) {
  const auto with = [](std::string keys, const std::string& old, const std::string& by) {
    const std::size_t at = keys.find(old);
    return keys.replace(at, old.size(), by);
  };
  const std::string share = "VCF = 0.5 0.6 0.7 0.8;";
  struct Case {
    std::string entry;
    std::string logged;  // empty: taken
  };
  const std::vector<Case> cases = {
      {Block(4, "VariableDayCount", "LimitReduWet = 1.01;"), "LimitReduWet: 1.01 read"},
      {Block(4, "VariableDayCount", "LimitReduWet = -0.01;"), "LimitReduWet: -0.01 read"},
      {Block(4, "VariableDayCount", "LimitReduWet = 1;"), ""},
      {Block(4, "VariableDayCount", "", with(kRequired, "TReduWet = 0.9", "TReduWet = 1.2")),
       "TReduWet: 1.2 read"},
      // The coverage is a share in both forms (its grids limited a 1.7,
      // or a 50 meant as a percent, to 1); the albedo is taken as given.
      {Block(4, "VariableDayCount", "", with(kRequired, share, "VCF = 0.5 0.6 1.7 0.8;")),
       "line 7, [landuse_table], land use 4, VCF entry 3: 1.7 read, expected a number in [0, 1]"},
      {Block(4, "VariableDayCount", "", with(kRequired, share, "VCF = 0 0.6 1 0.8;")), ""},
      {Block(4, "VariableDayCount", "", with(kRequired, "Albedo = 0.1", "Albedo = -0.1")), ""},
      {Block(4, "VariableDayCount", "SR_ResidCovrg = 0 0 2 0;"), "SR_ResidCovrg entry 3: 2 read"},
      {Block(4, "VariableDayCount", "StartVegetationPeriodForBalance = 4;"), ""},
      {Block(4, "VariableDayCount", "StartVegetationPeriodForBalance = 5;"),
       "StartVegetationPeriodForBalance: 5 read, expected a fixpoint index"},
      {Block(4, "VariableDayCount", "StopVegetationPeriodForBalance = -1;"),
       "StopVegetationPeriodForBalance: -1 read"},
      {Block(4, "VariableDayCount", "JDVegetationResetForBalance = 367;"),
       "JDVegetationResetForBalance: 367 read"},
      {Block(4, "VariableDayCount", "JDVegetationWriteForBalance = 0;"),
       "JDVegetationWriteForBalance: 0 read"},
      {with(kOneLine, "1 grass 0.2", "1 grass 1.2"), ""},
      // A one-line land use took any coverage without a word.
      {with(kOneLine, "0.5 0.6 0.7 0.8", "0.5 0.6 1.01 0.8"),
       "impossible value in line 5, [landuse_table], land use 1, VCF entry 3: 1.01 read, "
       "expected a number in [0, 1]"},
      {with(kOneLine, "0.5 0.6 0.7 0.8", "-0.1 0.6 0.7 0.8"),
       "line 5, [landuse_table], land use 1, VCF entry 1: -0.1 read"},
      {with(kOneLine, "0.5 0.6 0.7 0.8", "0.5 0.6 0.7 50"),
       "line 5, [landuse_table], land use 1, VCF entry 4: 50 read"},
      {with(kOneLine, "0.5 0.6 0.7 0.8", "0 0.6 0.7 1"), ""},
  };
  for (const Case& c : cases) {
    Reader r("1\n" + c.entry + "\n");
    EXPECT_EQ(r.Read(), c.logged.empty() ? 0 : 29) << c.entry << "\n" << r.console();
    if (!c.logged.empty()) {
      EXPECT_TRUE(r.Logged(c.logged)) << r.console();
    }
  }
}

// A key left out of a block, or a block's head without its method, ended
// in "some values could not be read" and the block's text alone, which
// holds every key but the one missing; a one-line land use that ran short
// or held a word did not say which value; a negative count named no line;
// a block without its '}' read the next sections as its keys. Each
// refusal now names the file's line, the land use, the key or value and
// what was expected, and the general entry follows where it did.
TEST(LanduseTable, RefusalsNameTheLineTheKeyAndWhatWasExpected) {
  const auto without = [](std::string text, const std::string& entry) {
    return text.erase(text.find(entry), entry.size());
  };
  std::string shortLine = kOneLine;
  shortLine.erase(shortLine.rfind(' '));
  std::string wordLine = kOneLine;
  wordLine.replace(wordLine.find(" 52 "), 4, " x ");
  struct Case {
    std::string table;
    std::string refused;
    bool general;  // the general entry follows
  };
  for (const Case& c : std::vector<Case>{
           {"1\n" + Block(5, "VariableDayCount", "", without(kRequired, "RootDist = 1.5; ")),
            "line 5, [landuse_table], land use 5: the key RootDist is missing", true},
           {"1\n" +
                Block(5, "VariableDayCount", "", without(kRequired, "Albedo = 0.1 0.2 0.3 0.4; ")),
            "line 5, [landuse_table], land use 5: the key Albedo is missing", true},
           {"1\n" +
                Block(5, "VariableDayCount", "", without(kRequired, "JulDays = 1 120 240 366;")),
            "line 5, [landuse_table], land use 5: the key JulDays is missing", true},
           {"1\n" + Block(5, "VariableDayCount", "",
                          without(kRequired, "JulDays = 1 120 240 366;") + " JulDays = ;"),
            "line 7, [landuse_table], land use 5, JulDays: no day read, expected one fixpoint day "
            "or more",
            true},
           {"1\n" + Block(5, "VariableDayCount", "useInternalParameters = all;"),
            "unreadable value in line 5, [landuse_table], land use 5, useInternalParameters: all "
            "read, expected a mask of eight 0 and 1",
            true},
           {"1\n5 use5 { " + kRequired + " }",
            "unreadable value in line 5, [landuse_table], land use 5, albedo: { read, expected a "
            "number; a block's head needs its entry method = VariableDayCount",
            true},
           {"1\n" + shortLine,
            "line 5, [landuse_table], land use 1: the line ended before RootDepth entry 4, "
            "expected the values of a land use of the one-line form",
            true},
           {"1\n" + wordLine,
            "unreadable value in line 5, [landuse_table], land use 1, rsc of month 3: x read, "
            "expected a number",
            true},
           {"-1\n",
            "must not be negative, not -1\ncontrol file, line 4, section [landuse_table], number "
            "of land uses: \"-1\" read, expected a whole number, 0 or more",
            false},
           {"1\n5 use5 { method = VariableDayCount; RootDist = 1;\n[soil_table]\n1\n3 a { x = 1; "
            "}\n",
            "line 5, [landuse_table], land use 1: the entry ended at line 6 before its closing "
            "'}': line 6 reads \"[soil_table]\", the head of the next section",
            false},
       }) {
    Reader r(c.table);
    EXPECT_EQ(r.Read(), 29) << c.table;
    EXPECT_TRUE(r.Logged(c.refused)) << c.table << "\n" << r.console();
    EXPECT_EQ(r.Logged("some values could not be read"), c.general) << c.table << "\n"
                                                                    << r.console();
  }
}
