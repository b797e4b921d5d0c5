// The TOPMODEL soil model's set-up: [soil_model] line by line, the subbasin
// table and its conversions, the grids it takes and registers, the
// flow-time zones and the initial deficits, lakes, glaciers and the input
// water grid.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "framework/grid_registry.h"
#include "topmodel_basin.h"

namespace {

using kalmo_test::InfiltrationSection;
using kalmo_test::SoilSection;
using kalmo_test::TopmodelBasin;

TEST(TopmodelSoil, EveryLineOfTheSectionNamesItsPromptWhenItCannotBeRead) {
  const char* prompts[] = {
      "Methode fuer ",
      "Name des Saettigungsdefizit-Grids fuer ",
      "Writegrid Saettigungsdefizit in ",
      "Name des SUZ-Grids fuer ",
      "Writegrid Drainage in ",
      "Name des SIF-Grids fuer ",
      "Writegrid Drainage in ",
      "Name des SBia-Grids fuer ",
      "Writegrid SBia-Grid in ",
      "Name des nFKia-Grids fuer ",
      "Writegrid nFKia-Grid in ",
      "Name des SSP-Grids fuer ",
      "Writegrid SSP-Grid in ",
      "Name des QD-Grids fuer ",
      "Writegrid QD-Grid in ",
      "Name des QI-Grids fuer ",
      "Writegrid QI-Grid in ",
      "Name des Peakflow-Grids fuer ",
      "Name des QDstatfiles fuer ",
      "Name des QIstatfiles fuer ",
      "Name des QBstatfiles fuer ",
      "Name des QBstatfiles fuer ",
      "Name des Qgstatfiles fuer ",
      "Name des SBstatfiles fuer ",
      "Name des SUZstatfiles fuer ",
      "Name des SIFstatfiles fuer ",
      "Name des SDstatfiles fuer ",
  };
  for (std::size_t k = 0; k < std::size(prompts); ++k) {
    TopmodelBasin b;
    // The section ends before line k + 1.
    EXPECT_EQ(b.Make(SoilSection().Text(k)), 17) << k;
    EXPECT_TRUE(b.Logged(std::string("error in control file, ") + prompts[k])) << k;
  }
  TopmodelBasin b;
  SoilSection s;
  s.readMode = "x";
  EXPECT_EQ(b.Make(s), 17);
  EXPECT_TRUE(b.Logged("read control parameter for storage grids for "));
  // A mode no module knows started the soil cold and routing and snow warm.
  for (const char* mode : {"7", "-1", "5"}) {
    TopmodelBasin unknown;
    SoilSection section;
    section.readMode = mode;
    EXPECT_EQ(unknown.Make(section), 17) << mode;
    EXPECT_TRUE(unknown.Logged(
        "impossible value in control file " + unknown.setting.args.base.controlFilePath +
        ", line 46, section [soil_model], read control parameter for storage grids: " + mode +
        " read, expected a read mode from 0 to 4"))
        << unknown.Console();
  }
}

TEST(TopmodelSoil, SwitchZeroReadsNothingAndHandsOutNothing) {
  TopmodelBasin b;
  const int used = b.setting.UsedEntries();
  EXPECT_EQ(b.Make("[soil_model]\n0 off\n60\nnot a method\n" + InfiltrationSection{"0"}.Text()), 0)
      << b.Console();
  EXPECT_EQ(b.model->GetStateFileName(), nullptr);
  EXPECT_EQ(b.model->GetTotalRunoff(), nullptr);
  EXPECT_EQ(b.setting.UsedEntries(), used);
}

TEST(TopmodelSoil, OnlySwitchOneHandsOutTheTotalRunoff) {
  for (const char* on : {"1", "2"}) {
    TopmodelBasin b;
    SoilSection s;
    s.moduleSwitch = on;
    ASSERT_EQ(b.Make(s), 0) << b.Console();
    ASSERT_NE(b.model->GetStateFileName(), nullptr);
    EXPECT_EQ(*b.model->GetStateFileName(), "state.txt");
    EXPECT_EQ(b.model->GetTotalRunoff() != nullptr, std::string(on) == "1");
  }
}

// Subbasins 1..8.
const std::vector<std::string> kEight = {"1234", "5678"};

TEST(TopmodelSoil, ListedCodesGiveTheirColumnsByTheGroupRule) {
  struct Case {
    std::string codes;
    std::string mRow;
    std::size_t columns;
    std::vector<double> m;  // per subbasin, mm
  };
  const Case cases[] = {
      {"1 8", "0.01 0.08", 2, {10, 10, 10, 10, 10, 10, 10, 80}},
      {"1 3 8", "0.01 0.03 0.08", 3, {10, 10, 30, 30, 30, 30, 30, 80}},
      // The smallest code keeps its own column when the list skips it.
      {"3 8", "0.01 0.03 0.08", 3, {10, 10, 30, 30, 30, 30, 30, 80}},
      {"1 2 3 4 5 6 7 8",
       "0.01 0.02 0.03 0.04 0.05 0.06 0.07 0.08",
       8,
       {10, 20, 30, 40, 50, 60, 70, 80}},
  };
  for (const Case& k : cases) {
    TopmodelBasin b(kEight);
    SoilSection s;
    s.codes = k.codes;
    for (std::string& row : s.rows) {
      row.clear();
      for (std::size_t c = 0; c < k.columns; ++c) row += "1 ";
    }
    s.rows[0] = k.mRow;
    ASSERT_EQ(b.Make(s), 0) << k.codes << b.Console();
    const std::vector<double>& m = b.model->Parameters().m;
    EXPECT_EQ(std::vector<double>(m.begin() + 1, m.end()), k.m) << k.codes;
  }
}

TEST(TopmodelSoil, CodesLinesOutsideTheGroupRuleAreError10) {
  struct Case {
    std::string codes;
    std::string text;
  };
  const Case cases[] = {
      {"0 8", "error! there is no code 0 (from "},
      {"1 9", "error! there is no code 9 (from "},
      {"1 x", "error reading code[1] for soil_model"},
      {"2 8",
       "error! the codes line \"2 8 codes\" of soil_model leaves the smallest subbasin code 1 "
       "without values"},
      {"1 3 3 8", "error! the codes line \"1 3 3 8 codes\" of soil_model does not list rising"},
      {"1 5 3 8", "error! the codes line \"1 5 3 8 codes\" of soil_model does not list rising"},
      // Reading stops at the largest code; the codes after it fall.
      {"8 7 6 1", "error! the codes line \"8 7 6 1 codes\" of soil_model does not list rising"},
      {"1 8 9", "for a subbasin in soil_model: the largest subbasin code of the zone grid is 8"},
  };
  for (const Case& k : cases) {
    TopmodelBasin b(kEight);
    SoilSection s;
    s.codes = k.codes;
    EXPECT_EQ(b.Make(s), 10) << k.codes;
    EXPECT_TRUE(b.Logged(k.text)) << k.codes << b.Console();
    EXPECT_TRUE(b.Logged("the \nparameters of subbasin 1 will be assigned!")) << k.codes;
  }
  TopmodelBasin b;
  SoilSection s;
  s.rows[4] = "5 4 x";
  EXPECT_EQ(b.Make(s), 10);
  EXPECT_TRUE(b.Logged("error reading SHmax[3] for soil_model\npossible error")) << b.Console();
}

// A line left out shifts the next lines' values into its place: a table
// name or the statistics line before the codes line made the codes line a
// table's name and the first row the codes ("error reading code[0]"), a row
// of the table made the read mode a row, and neither refusal named the
// section. Each now names the section and the line where the shift shows.
TEST(TopmodelSoil, ALineLeftOutIsRefusedWhereTheShiftShows) {
  const std::string sdTable =
      ", line 30, [soil_model], Name des SDstatfiles fuer: \"1 2 3 codes\" read, expected a "
      "file name, not a line of numbers";
  struct Case {
    std::string left;  // the line left out
    int code;
    std::string facts;
  };
  const Case cases[] = {
      {"peak.asc peakflow\n", 17, sdTable},
      {"qd.txt 0 table\n", 17, sdTable},
      {"sd.txt 0 table\n", 17, sdTable},
      {"0.03 0.02 0.04 row\n", 10, ", line 45, [soil_model]: \"read\" read, expected a number"},
  };
  for (const Case& k : cases) {
    TopmodelBasin b;
    std::string text = SoilSection{}.Text();
    text.erase(text.find(k.left), k.left.size());
    EXPECT_EQ(b.Make(text + InfiltrationSection{}.Text()), k.code) << k.left;
    EXPECT_TRUE(b.Logged(k.facts)) << k.left << b.Console();
  }
}

TEST(TopmodelSoil, ParametersAreConvertedToTheStep) {
  struct Case {
    std::string interval;
    int row;
    std::string value;
    double expected;
    std::vector<double> TopmodelSubbasins::*field;
  };
  const Case cases[] = {
      {"60", 0, "0.03", 30, &TopmodelSubbasins::m},
      {"60", 3, "0.0005", 60, &TopmodelSubbasins::kQd},
      {"60", 3, "2", 120, &TopmodelSubbasins::kQd},
      {"60", 6, "0.0005", 60, &TopmodelSubbasins::kQbb},
      {"60", 5, "2", std::exp(-0.5), &TopmodelSubbasins::qiKeep},
      {"60", 5, "0", std::exp(-1.0), &TopmodelSubbasins::qiKeep},
      {"60", 7, "0.1", 0.1, &TopmodelSubbasins::alpha},
      {"15", 7, "0.1", 0.025, &TopmodelSubbasins::alpha},
      {"15", 11, "10", 10 * std::pow(0.25, 0.6), &TopmodelSubbasins::pgrenz},
      {"60", 12, "0.4", 0.4, &TopmodelSubbasins::rrueck},
  };
  for (const Case& k : cases) {
    TopmodelBasin b;
    SoilSection s;
    s.interval = k.interval;
    InfiltrationSection i;
    i.interval = k.interval;
    s.rows[static_cast<std::size_t>(k.row)] = k.value + " 1 1";
    ASSERT_EQ(b.Make(s, i), 0) << b.Console();
    EXPECT_NEAR((b.model->Parameters().*k.field)[1], k.expected, 1e-12) << k.row << " " << k.value;
  }
  EXPECT_NEAR(10 * std::pow(0.25, 0.6), 4.353, 5e-4);
  for (const char* m : {"0", "-0.01"}) {
    TopmodelBasin b;
    SoilSection s;
    s.rows[0] = std::string("0.03 ") + m + " 0.03";
    EXPECT_EQ(b.Make(s), 1);
    EXPECT_TRUE(b.Logged(std::string("recession parameter m for subbasin 2 is negative! (") +
                         (m[0] == '0' ? "0)" : "-0.01)")))
        << b.Console();
    // 0 is no negative number: the entry says what m must be, and where.
    EXPECT_TRUE(b.Logged(std::string(", [soil_model]: \"") + m + "\" read, expected a number > 0"))
        << b.Console();
  }
}

// A subbasin value or parameter grid cell that cannot describe a basin stops
// the set-up with the table's code (10) or the grid's (22, that of every
// grid's value), naming the value and the subbasin or cell; the bounds
// themselves and the recession constants below 0.001 h, which take 60
// minutes, pass.
TEST(TopmodelSoil, ImpossibleSubbasinValuesAndParameterGridsAreRefused) {
  struct Case {
    std::size_t row;
    std::string values;
    int code;
    std::string text;
  };
  const std::string head = "impossible value in the per-subbasin table of soil_model, ";
  const Case cases[] = {
      {1, "1e-6 0 1e-6", 10, head + "Tkorr[2]: 0 read, expected a number in (0, "},
      {1, "-1e-6 2e-6 1e-6", 10, head + "Tkorr[1]: -1e-6 read, expected a number in (0, "},
      // 6e7 * dt * Tkorr overflowed: the base flow was infinite, the tables nan.
      {1, "1e-6 1e300 1e-6", 10, head + "Tkorr[2]: 1e300 read, expected a number in (0, "},
      {2, "1 0.5 -2", 10, head + "Kkorr[3]: -2 read, expected a number in [0, 1000000]"},
      // Beyond these bounds the flows grew past the largest double: alpha
      // 1e308 and SDini 1e308 wrote inf into every table, the grids and the
      // state file with exit code 0 (alpha 1e6 routed 386 mm/h against 0.52).
      {0, "0.03 1e308 0.03", 10, head + "m[2]: 1e308 read, expected a number <= 1000"},
      {0, "0.03 1000 0.03", 0, ""},
      {2, "1 1e308 1", 10, head + "Kkorr[2]: 1e308 read, expected a number in [0, 1000000]"},
      {7, "0.01 1e308 0.01", 10, head + "alpha[2]: 1e308 read, expected a number in [0, 1000]"},
      {7, "0.01 1e6 0.01", 10, head + "alpha[2]: 1e6 read, expected a number in [0, 1000]"},
      {7, "0.01 1000 0.01", 0, ""},
      {8, "0.01 1e308 0.01", 10, head + "QBBini[2]: 1e308 read, expected a number in [0, 1000]"},
      {9, "1 1e308 0.5", 10, head + "SUZini[2]: 1e308 read, expected a number in [0, 10000]"},
      {10, "0.2 1e308 0.1", 10, head + "SDini[2]: 1e308 read, expected a number in [0, 1000]"},
      {10, "0.2 1000 0.1", 0, ""},
      {11, "5 1e308 6", 10, head + "Pgrenz[2]: 1e308 read, expected a number in [0, 10000]"},
      {3, "2 -1 3", 10, head + "k_ELS_QD[2]: -1 read, expected a number >= 0"},
      {3, "2 0 0.0005", 0, ""},
      {4, "5 -4 6", 10, head + "SHmax[2]: -4 read, expected a number >= 0"},
      {4, "5 0 6", 0, ""},
      {5, "-3 2 4", 10, head + "k_ELS_QI[1]: -3 read, expected a number >= 0"},
      {6, "10 12 -8", 10, head + "k_ELS_QBB[3]: -8 read, expected a number >= 0"},
      {7, "0.01 -0.02 0.01", 10, head + "alpha[2]: -0.02 read, expected a number in [0, 1000]"},
      {8, "-0.01 0.02 0.03", 10, head + "QBBini[1]: -0.01 read, expected a number in [0, 1000]"},
      {9, "1 -2 0.5", 10, head + "SUZini[2]: -2 read, expected a number in [0, 10000]"},
      // The base flow of a start ten field capacities above the ground gave
      // the example 6.5e21 mm of runoff in two days.
      {10, "0.2 -10 0.1", 10, head + "SDini[2]: -10 read, expected a number in [0, 1000]"},
      {10, "0 0.3 0.1", 0, ""},
      {11, "5 4 -6", 10, head + "Pgrenz[3]: -6 read, expected a number in [0, 10000]"},
      {12, "0 -0.5 0", 10, head + "Rrueck[2]: -0.5 read, expected a number in [0, 1]"},
      // The return flow Rrueck * SIF / SHmax * SIF took more than SIF held
      // (1e300 ran every table of the example to nan with exit code 0).
      {12, "0 1.5 0", 10, head + "Rrueck[2]: 1.5 read, expected a number in [0, 1]"},
      {12, "0 1 0", 0, ""},
      {13, "0.5 1.5 0.3", 10, head + "QDsnow[2]: 1.5 read, expected a number in [0, 1]"},
      {13, "-0.1 0.4 0.3", 10, head + "QDsnow[1]: -0.1 read, expected a number in [0, 1]"},
      {13, "0 1 0.3", 0, ""},
  };
  for (const Case& k : cases) {
    TopmodelBasin b;
    SoilSection s;
    s.rows[k.row] = k.values;
    EXPECT_EQ(b.Make(s), k.code) << k.values << "\n" << b.Console();
    if (!k.text.empty()) {
      EXPECT_TRUE(b.Logged(k.text)) << k.values << "\n" << b.Console();
    }
  }
  struct GridCase {
    const char* grid;
    double value;
    std::string text;
  };
  const GridCase grids[] = {
      {"hydraulic_conductivity", -2e-5,
       "impossible value in grid k.asc (hydraulic_conductivity), row 2, column 3: -2e-05 read, "
       "expected a number >= 0"},
      {"topographic_faktor", std::nan(""),
       "impossible value in grid ti.asc (topographic_faktor), row 2, column 3: nan read, expected "
       "a topographic index ln(a / tan(beta)) in [-744.44, 709.78]"},
      // A huge index ran on into nan tables through exp(-lambda) and m * (TI - lambda).
      {"topographic_faktor", 1e300,
       "impossible value in grid ti.asc (topographic_faktor), row 2, column 3: 1e+300 read, "
       "expected a topographic index ln(a / tan(beta)) in [-744.44, 709.78]"},
      {"topographic_faktor", -1e300,
       "impossible value in grid ti.asc (topographic_faktor), row 2, column 3: -1e+300 read, "
       "expected a topographic index ln(a / tan(beta)) in [-744.44, 709.78]"},
      // The relative fill of the root zone: a nan ran on into nan tables.
      {"soil_storage", std::nan(""),
       "impossible value in grid sb.asc (soil_storage), row 2, column 3: nan read, expected a "
       "number in [0, 1]"},
      {"soil_storage", 1.5,
       "impossible value in grid sb.asc (soil_storage), row 2, column 3: 1.5 read, expected a "
       "number in [0, 1]"},
  };
  for (const GridCase& k : grids) {
    TopmodelBasin b;
    b.Get(k.grid)[2][3] = k.value;
    EXPECT_EQ(b.Make(SoilSection()), 22) << k.grid << "\n" << b.Console();
    EXPECT_TRUE(b.Logged(k.text)) << k.grid << "\n" << b.Console();
  }
}

// With the return flow on (Rrueck above 0, SHmax above 0.001) the start of
// the interflow storage must lie within SHmax: SUZini 20 of SHmax 10 with
// Rrueck 1 drove the example's interflow storage below 0 in its first step
// and its total runoff to 1e204 mm by the next day, with exit code 0.
TEST(TopmodelSoil, AnInterflowStartAboveSHmaxIsRefusedWithTheReturnFlowOn) {
  struct Case {
    std::string shmax, suzIni, rrueck;
    int code;
  };
  const Case cases[] = {
      {"5 4 6", "1 5 0.5", "0 0.5 0", 10},
      {"5 4 6", "1 4 0.5", "0 1 0", 0},        // at SHmax
      {"5 4 6", "1 5 0.5", "0 0 0", 0},        // runs off in the first step
      {"5 0.001 6", "1 5 0.5", "0 0.5 0", 0},  // return flow off
  };
  for (const Case& k : cases) {
    TopmodelBasin b;
    SoilSection s;
    s.rows[4] = k.shmax;
    s.rows[9] = k.suzIni;
    s.rows[12] = k.rrueck;
    EXPECT_EQ(b.Make(s), k.code) << k.shmax << " / " << k.suzIni << "\n" << b.Console();
  }
  TopmodelBasin b;
  SoilSection s;
  s.rows[9] = "1 5 0.5";
  s.rows[12] = "0 0.5 0";
  ASSERT_EQ(b.Make(s), 10);
  EXPECT_TRUE(
      b.Logged("impossible value in the per-subbasin table of soil_model, SUZini[2] with "
               "Rrueck 0.5 and SHmax 4: 5 read, expected a number in [0, 4]"))
      << b.Console();
}

TEST(TopmodelSoil, RequiredGridsAreError33) {
  for (const char* name :
       {"hydraulic_conductivity", "topographic_faktor", "soil_storage", "available_soil_moisture",
        "root_depth1", "soil_types", "zonegrid_soilmodel"}) {
    TopmodelBasin b;
    b.setting.reader.Entry(name).internalName = std::string(name) + "_hidden";
    EXPECT_EQ(b.Make(SoilSection()), 33) << name;
    EXPECT_TRUE(b.Logged(name)) << name;
  }
}

TEST(TopmodelSoil, RegisteredGridsWithTheirStartValues) {
  TopmodelBasin b;
  ASSERT_EQ(b.Make(SoilSection()), 0) << b.Console();
  const char* names[] = {"saturation_deficite",
                         "unsaturated_zone_storage",
                         "interflow_storage",
                         "inaktive_soil_moisture",
                         "inaktive_field_capacity",
                         "saturated_soil_partition",
                         "soil_storage_old",
                         "directflow",
                         "interflow",
                         "peakflow",
                         "infiltration_excess",
                         "infiltration_saturation"};
  for (const char* name : names) EXPECT_NE(b.Get(name), nullptr) << name;
  EXPECT_EQ(b.setting.reader.Entry("soil_storage_old").fileName, "$$sbold_grid$$");
  EXPECT_EQ(b.setting.reader.Entry("peakflow").unitsDigit, 3);
  // SIF = SUZini, SD from SDini x nFK through the mean and the topography.
  const double sdIni[] = {0, 20, 30, 10}, suzIni[] = {0, 1, 2, 0.5};
  const Grid zones = b.Get("zonegrid_soilmodel");
  const auto& q = b.model->Runoff();
  for (int r = 1; r <= 3; ++r)
    for (int c = 1; c <= 4; ++c) {
      const int u = static_cast<int>(zones[r][c]);
      EXPECT_EQ(b.Get("interflow_storage")[r][c], suzIni[u]);
      EXPECT_EQ(b.Get("unsaturated_zone_storage")[r][c], 0);
      EXPECT_EQ(b.Get("inaktive_soil_moisture")[r][c], 1);
      EXPECT_EQ(b.Get("inaktive_field_capacity")[r][c], 0);
      EXPECT_EQ(b.Get("saturated_soil_partition")[r][c], 0);
      EXPECT_EQ(b.Get("soil_storage_old")[r][c], 0.5);
      EXPECT_EQ(b.Get("peakflow")[r][c], 0);
      // The set-up's grid keeps the table's 2e-5 m/s, which it writes; the
      // soil model steps with its own copy in mm per step.
      EXPECT_NEAR(b.Get("hydraulic_conductivity")[r][c], 2e-5, 1e-18);
      EXPECT_NEAR(q.sdMean[static_cast<std::size_t>(u)], sdIni[u], 1e-12);
      EXPECT_NEAR(b.Get("saturation_deficite")[r][c], sdIni[u] - b.Get("topographic_faktor")[r][c],
                  1e-12);
    }
}

TEST(TopmodelSoil, AFullRegistryIsError12) {
  TopmodelBasin b;
  // Named entries up to 999 but for five: the sixth grid finds none.
  for (int k = b.setting.reader.d->FirstFreeGridEntry(); k <= GridRegistry::kLastEntry - 5; ++k) {
    b.setting.reader.table[k].hasInternalName = true;
    b.setting.reader.table[k].internalName = "taken" + std::to_string(k);
  }
  EXPECT_EQ(b.Make(SoilSection()), 12);
  EXPECT_TRUE(b.Logged("no free grid left in memory at position 1000")) << b.Console();
}

TEST(TopmodelSoil, FlowTimesBecomeZonesAndTheirWeights) {
  TopmodelBasin b({"111111"});
  // 0 s at the outlet, no flow time and a negative one go to zone 1; 3600 s
  // is one step, 3601 s two, 7300 s three.
  const double times[] = {0, 3600, 3601, 7300, kNodata, -5};
  b.setting.reader.Give("flow_times", "fzt.asc", [&](int, int c) { return times[c - 1]; });
  SoilSection s;
  s.codes = "1";
  for (std::string& row : s.rows) row = row.substr(0, row.find(' '));
  ASSERT_EQ(b.Make(s), 0) << b.Console();
  const Grid z = b.Get("flow_times");
  EXPECT_EQ((std::vector<double>{z[1][1], z[1][2], z[1][3], z[1][4], z[1][5], z[1][6]}),
            (std::vector<double>{1, 1, 2, 3, 1, 1}));
  const std::vector<ZoneRecord>& zones = b.model->FlowTimeZones(1);
  ASSERT_EQ(zones.size(), 4u);
  // Cumulative weights from the last zone down, per-zone shares.
  EXPECT_EQ(zones[1].RelCellSum, 6);
  EXPECT_EQ(zones[2].RelCellSum, 2);
  EXPECT_EQ(zones[3].RelCellSum, 1);
  EXPECT_DOUBLE_EQ(zones[1].rel, 4.0 / 6);
  EXPECT_DOUBLE_EQ(zones[3].rel, 1.0 / 6);
  EXPECT_TRUE(b.Logged("3 cells of subbasin 1 have a flow time of 0 or less or none"))
      << b.Console();
  EXPECT_TRUE(b.Logged("looking for longest flow travel time."));
  EXPECT_EQ(b.ModellLog(), "Fliesszeitverteilung:\nTG\t   1\t(  3\tZonen):\t0.667\t0.167\t0.167\n");
}

TEST(TopmodelSoil, WithoutFlowTimesEverySubbasinHasOneZone) {
  TopmodelBasin b;
  ASSERT_EQ(b.Make(SoilSection()), 0);
  EXPECT_TRUE(b.Logged("There was no flow travel time grid for surface runoff read in"));
  EXPECT_EQ(b.ModellLog(),
            "Fliesszeitverteilung wird nicht berechnet (kein FZT-Grid eingelesen)\n");
  EXPECT_EQ(b.model->FlowTimeZones(2).size(), 2u);
  EXPECT_EQ(b.model->FlowTimeZones(2)[1].rel, 1);
}

TEST(TopmodelSoil, FlowTimeAndSoilZoneFaults) {
  struct Case {
    const char* grid;
    double value;  // at cell (2, 2), subbasin 2
    int code;
    const char* text;
  };
  const Case cases[] = {
      {"flow_times", 7300, 61,
       "the first time zone of subbasin 2 has no cells!\nfzt.asc, subbasin 2: zone k holds the "
       "cells whose flow time to the outlet lies above k-1 and up to k model steps of "},
      // A flow time beyond any basin crashed the zones' allocation.
      {"flow_times", 1e300, 22,
       "impossible value in grid fzt.asc (flow_times), row 2, column 2: 1e+300 read, expected a "
       "flow time in seconds of at most one year (31536000)"},
      {"flow_times", std::nan(""), 22, "(flow_times), row 2, column 2: nan read"},
      {"RelCellArea", 0, 6,
       "all cells in flow time grid fzt.asc, sub basin 2 are NODATA!\nfzt.asc: the cells of "
       "subbasin 2 add up to a weight of 0"},
      {"zonegrid_soilmodel", kNodata, 6,
       "cell (row 2, column 2) of the zone grid holds the zone 2 but \"zonegrid_soilmodel\" "
       "holds -9999"},
      // A hole in the index dragged subbasin 2's mean index toward -9999 and
      // its base flow to 1e20 mm; one in the fill ran the cell at -9999.
      {"topographic_faktor", kNodata, 25,
       "In ti.asc is a hole at x/y = 2/2: soil_model needs a topographic index at every cell of "
       "its subbasins"},
      {"soil_storage", kNodata, 25,
       "In sb.asc is a hole at x/y = 2/2: soil_model needs a relative fill of the root zone at "
       "every cell of its subbasins"},
  };
  for (const Case& k : cases) {
    TopmodelBasin b({"1111", "1211"});
    b.setting.reader.Give("flow_times", "fzt.asc", b.OnValid(60));
    if (std::string(k.grid) == "RelCellArea")
      b.setting.reader.Give("RelCellArea", "w.asc", b.OnValid(1));
    b.setting.reader.Get(k.grid)[2][2] = k.value;
    SoilSection s;
    s.codes = "1 2";
    for (std::string& row : s.rows) row = row.substr(0, row.rfind(' '));
    EXPECT_EQ(b.Make(s), k.code) << k.grid;
    EXPECT_TRUE(b.Logged(k.text)) << k.grid << b.Console();
  }
}

TEST(TopmodelSoil, InputWaterGridByFlagAndKeptOnceChosen) {
  struct Case {
    std::vector<std::string> present;
    int flag;
    std::string chosen;
  };
  const Case cases[] = {
      {{"throughfall0", "snowcover_outflow"}, 1, "snowcover_outflow"},
      {{"throughfall0", "snowcover_outflow"}, 0, "throughfall0"},
      {{"snowcover_outflow"}, 0, "snowcover_outflow"},
      {{"throughfall0"}, 1, "throughfall0"},
      {{}, 1, "precipitation"},
  };
  for (const Case& k : cases) {
    TopmodelBasin b;
    for (const std::string& name : k.present) b.setting.reader.Give(name, name, b.OnValid(0));
    ASSERT_EQ(b.Make(SoilSection()), 0);
    b.model->SelectInputWater(k.flag);
    EXPECT_EQ(b.model->Cells().input, b.Get(k.chosen)) << k.chosen;
    b.model->SelectInputWater(1 - k.flag);
    EXPECT_EQ(b.model->Cells().input, b.Get(k.chosen)) << k.chosen;
  }
  TopmodelBasin b;
  b.setting.reader.Entry("precipitation").internalName = "rain";
  ASSERT_EQ(b.Make(SoilSection()), 0);
  EXPECT_EQ(kalmo_test::ThrownCode([&] { b.model->SelectInputWater(0); }), 33);
}

TEST(TopmodelSoil, LakeSection) {
  struct Case {
    std::string section;
    int code;
    double elevation, maxPond;  // at the lake cell (1, 1) after set-up
    double given = 2;           // "max_ponding_storage" as read, m
  };
  const Case cases[] = {
      {"[lake_model]\n1\n1\n", 0, 500, 2000},
      {"[lake_model]\n1\n2\n", 0, 498, 2000},
      {"[lake_model]\n0\n", 0, 500, 2},
      {"[lake_model]\n1\n3\n", 211, 500, 2},
      // Less than no water.
      {"[lake_model]\n1\n1\n", 22, 500, -1, -1},
  };
  for (const Case& k : cases) {
    TopmodelBasin b;
    b.setting.reader.Give("lake_codes", "lakes.asc",
                          [](int r, int c) { return r == 1 && c == 1 ? 1.0 : kNodata; });
    b.setting.reader.Give("ponding_storage_top", "pond.asc", b.OnValid(0));
    b.setting.reader.Give("max_ponding_storage", "maxpond.asc", b.OnValid(k.given));
    EXPECT_EQ(b.Make(SoilSection(), InfiltrationSection(), k.section), k.code) << k.section;
    EXPECT_EQ(b.Get("[elevation_model]")[1][1], k.elevation) << k.section;
    EXPECT_EQ(b.Get("max_ponding_storage")[1][1], k.maxPond) << k.section;
    // The method refused names its line and the word read.
    if (k.code == 211) {
      EXPECT_TRUE(b.Logged(", [lake_model], initialization method: \"3\" read, expected 1 or 2"))
          << b.Console();
    }
    if (k.code == 22) {
      EXPECT_TRUE(
          b.Logged("impossible value in grid maxpond.asc (max_ponding_storage), row 1, "
                   "column 1: -1 read, expected a number >= 0"))
          << b.Console();
    }
  }
  TopmodelBasin b;
  ASSERT_EQ(b.Make(SoilSection()), 0);
  EXPECT_TRUE(
      b.Logged("--> no LAKE-grid was found in soil_model\nLake modelling is "
               "switched off for soil_model"));
}

TEST(TopmodelSoil, GlacierFlagsAndStabilityGridsAllOrNone) {
  TopmodelBasin b;
  b.setting.reader.Give("ice_firn", "ice.asc",
                        [](int r, int c) { return r == 3 && c == 4 ? 1.0 : kNodata; });
  const char* stability[] = {"root_cohesion",           "soil_cohesion", "wet_soil_density",
                             "internal_friction_angle", "soil_depth",    "soil_stability_index"};
  for (const char* name : stability) b.setting.reader.Give(name, name, b.OnValid(1));
  ASSERT_EQ(b.Make(SoilSection()), 0);
  EXPECT_EQ(b.model->Runoff().glacier, (std::vector<int>{0, 0, 0, 1}));
  EXPECT_FALSE(b.model->StabilityOn());
  b.Drop();
  b.setting.reader.Give("slope_angle", "slope.asc", b.OnValid(10));
  ASSERT_EQ(b.Make(SoilSection()), 0);
  EXPECT_TRUE(b.model->StabilityOn());
}

}  // namespace

namespace {

TEST(TopmodelSoil, StatisticsTablesWithTheirHeaders) {
  for (const char* method : {"1", "2"}) {
    TopmodelBasin b;
    SoilSection s;
    s.method = method;
    s.tableCode = 2001;
    ASSERT_EQ(b.Make(s), 0) << b.Console();
    b.model->SelectInputWater(0);
    b.Fill("precipitation", [](int, int) { return 3.0; });
    b.Step();
    b.model->FlushStatistics();
    const std::string dir = b.setting.reader.outputDirectory;
    const std::pair<const char*, const char*> tables[] = {
        {"qd.txt", "gebildeter Direktabfluss in mm je Zone (QD)"},
        {"qi.txt", "gebildeter Interflow in mm je Zone (Summe aus QBB, QB und QI)"},
        {"qb.txt", "gebildeter schneller Basisabfluss in mm je Zone (Summe aus QBB und QB)"},
        {"qg.txt", "gebildeter Gesamtabfluss in mm je Zone (Summe aus QBB, QB, QI und QD)"},
        {"sb.txt", "Bodenspeicher in 1/1 je Zone "},
        {"suz.txt", "Drainspeicher in mm je Zone "},
        {"sif.txt", "Interflowspeicher in mm je Zone "},
        {"sd.txt", "Saettigungsdefizit in mm je Zone  "}};
    for (const auto& [file, header] : tables)
      EXPECT_NE(kalmo_test::ReadTextFile(dir + file).find(header), std::string::npos) << file;
    EXPECT_EQ(kalmo_test::FileExists(dir + "qbb.txt"), std::string(method) == "2");
    // The total runoff row holds Qg of the three subbasins before its total.
    const std::vector<double> row = kalmo_test::LastTableRow(dir + "qg.txt");
    ASSERT_GE(row.size(), 7u);
    for (int u = 1; u <= 3; ++u)
      EXPECT_NEAR(row[row.size() - 5 + static_cast<std::size_t>(u)],
                  b.model->GetTotalRunoff()[0][u], 1e-5);
  }
}

}  // namespace

namespace {

TEST(TopmodelSoil, TextLogThatCannotBeOpenedIsError5) {
  TopmodelBasin b;
  // A directory of that name cannot be appended to.
  ASSERT_TRUE(std::filesystem::create_directory(b.setting.reader.out.file("modell.log")));
  EXPECT_EQ(b.Make(SoilSection()), 5);
  EXPECT_TRUE(b.Logged("logdatei laesst sich nicht oeffnen")) << b.Console();
}

}  // namespace
