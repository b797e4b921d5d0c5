// The unsaturated zone's sections: [unsatzon_model] line by line with its
// per-subbasin table, [heat_transfer], [unsatzon_tuning], and the wiring
// values a switched-on model hands out.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "hand_over_probe.h"
#include "registry_lookup.h"
#include "submodel_setting.h"
#include "unsatzon/unsatzon.h"
#include "unsatzon_basin.h"

namespace {

using kalmo_test::Offered;
using kalmo_test::ReadTextFile;
using kalmo_test::SubModelSetting;
using kalmo_test::ThrownCode;

// Subbasins 1..8 in two rows.
const std::vector<std::string> kEightSubbasins = {"1234", "5678"};

// Builds the text of a valid control file section, so that a test changes one field and leaves the
// other lines in place. The refusals checked below name line numbers, so a line added to or taken
// out of Text() shifts the numbers the tests expect.
struct Section {
  std::string moduleSwitch = "1";
  std::string method = "2";
  std::string surface = "0";
  std::string pond = "0", drainage = "0", clay = "0";
  std::string controlPoint = "0 0";
  std::string codes = "1 8";
  // One string per row of the per-subbasin table, one value per listed code. The rows stand in the
  // order kelsqd, kelsqi, channel network density, kelsqlat, QB-Red.Faktor and
  // SnowRunoff_fraction, which is why the tests replace a row by its index 0 to 5.
  std::vector<std::string> values = {"2 3", "20 30", "0.5 0.6", "4 5", "0.9 0.8", "0.1 0.2"};
  std::string readMode = "0";
  std::string iniGwLevel = "2";
  std::string stateFile = "state.txt";
  // Text() appends these four lines for method 3 alone, after the state file's line. With another
  // method a change here has no effect.
  std::string dynamicLines = "30 minimum step\nsub.txt 1001 stat\nsub.asc\n1 code\n";

  std::string Text() const {
    std::ostringstream t;
    t << "[unsatzon_model]\n"
      << moduleSwitch << " switch\n60 interval\n"
      << method << " method\n"
      << surface << " surface\n"
      << pond << " pond\n"
      << drainage << " drainage\n"
      << clay << " clay\n1e-8 ksat clay\n"
      << iniGwLevel << " ini_gw_level\n";
    for (int k = 10; k <= 25; ++k) t << "stat" << k << ".txt 1001 table\n";
    for (int k = 26; k <= 73; k += 2) t << "grid" << k << ".asc name\n" << k % 10 << " code\n";
    t << controlPoint << " control point\n";
    for (int k = 75; k <= 80; ++k) t << "point" << k << ".txt point\n";
    t << codes << " codes\n";
    for (const std::string& row : values) t << row << " row\n";
    t << readMode << " read mode\n" << stateFile << " state file\n";
    if (method == "3") t << dynamicLines;
    return t.str();
  }
};

// Holds the basin, the soil table and one model at a time. A test gives any extra grids to the
// reader, calls Make() with a control file text, compares the code it returns, and then looks at
// the model, its registered grids or the console. The console keeps the text of earlier Make()
// calls, so a check after a loop can look for a message of any pass.
class UnsaturatedZoneSetup : public ::testing::Test {
 protected:
  UnsaturatedZoneSetup() : setting(kEightSubbasins) {
    const std::vector<std::string> rows = kEightSubbasins;
    setting.reader.Give("[elevation_model]", "dem.asc", [](int, int) { return 500.0; });
    // The grid calls this with rows and columns counted from 1, while the strings count from 0.
    // Row 2, column 3 is rows[1][2], the character '7', and so subbasin 7. Each subbasin is
    // therefore exactly one cell.
    setting.reader.Give("zonegrid_soilmodel", "subbasins.asc", [rows](int r, int c) {
      return static_cast<double>(rows[r - 1][c - 1] - '0');
    });
    kalmo_test::GiveUnsatzonGrids(setting.reader);
    // The setting holds a pointer to the table, so a test may assign to soils or change a record
    // in it, and the next Make() works with the new values. soils is declared before setting and
    // so is destroyed after it.
    setting.args.soilTypeTable = &soils;
  }
  // Drop() runs here, while setting and its registry are still alive, because Cleanup() takes the
  // model's grids out of that registry.
  ~UnsaturatedZoneSetup() override { Drop(); }
  // Builds the model over the control file; the code it reports.
  int Make(const std::string& controlText, const IrrigationTable* irrigation = nullptr) {
    // The former model has to go first: its grids are registered under the same names that the
    // next model registers.
    Drop();
    setting.WriteControlFile(controlText);
    // None of the expected codes is -1, so a constructor that reported nothing would fail the
    // comparison rather than pass with the code of the model before it.
    errorWord = -1;
    model = std::make_unique<unsatzonmodellklasse>(
        errorWord, UnsatzonArgs{setting.args, nullptr, 0}, irrigation);
    return errorWord;
  }
  // The model's grids leave the registry with it.
  void Drop() {
    // Cleanup() must come before the reset, as it needs the live model. The test for null lets
    // Drop() run before the first Make() and twice in a row.
    if (model) model->Cleanup();
    model.reset();
  }
  Grid Get(const std::string& name) { return setting.reader.Get(name); }
  // Writes the state files of a cold start for read modes 1 and 3; the
  // geodetic head of level 4 at (1, 1) is spoiled to 7.
  void StoreState() {
    // An ASSERT in a helper ends the helper alone, not the test that called it. If this start
    // fails, the caller goes on without the files, and its own checks then report it as well.
    ASSERT_EQ(Make(Section().Text()), 0) << setting.Console();
    Stack geodetic = GetStack("geodetic_heads");
    // Stack is a handle to the registered levels, not a copy, so this changes the stack of the
    // running model. The value comes after the cold start and before the files are written, so it
    // reaches grid36.asc and shows later whether a warm start believes that file.
    geodetic[1][1][4] = 7;
    model->WriteStack("grid32.asc", GetStack("theta"), 10, true, true);
    model->WriteStack("grid34.asc", GetStack("hydraulic_heads"), 10, true, true);
    model->WriteStack("grid36.asc", geodetic, 10, true, true);
    // One level short of the profile of 10. The file is not named in the control file; the stack
    // test moves it over grid32.asc to provoke the refusal of a wrong level count.
    model->WriteStack("short.asc", GetStack("theta"), 9, true, true);
    const std::pair<const char*, const char*> stored[] = {{"groundwater_distance", "grid40.asc"},
                                                          {"Theta_in_GWLEVEL", "grid42.asc"},
                                                          {"groundwater_level", "grid46.asc"},
                                                          {"baseflow", "grid58.asc"}};
    for (const auto& [name, file] : stored) model->WriteGridAsIs(file, Get(name), true, true);
  }
  Stack GetStack(const std::string& name) {
    // An index above 0 means the name was found. An unknown name gives nullptr, so a test that
    // indexes the result relies on a Make() that succeeded.
    const int e = RegistryIndex(*setting.reader.d, name, true);
    return e > 0 ? setting.reader.table[e].stack : nullptr;
  }
  bool Logged(const std::string& text) const {
    return setting.Console().find(text) != std::string::npos;
  }
  // Per-subbasin arrays are indexed by the subbasin code, so element 0 belongs to no subbasin and
  // is left out of the comparison. The array must hold at least that element, as begin() + 1 on an
  // empty vector is undefined.
  std::vector<double> Row(const std::vector<double>& values) const {
    return {values.begin() + 1, values.end()};
  }

  SoilTypeTable soils = kalmo_test::LoamTable({10});
  SubModelSetting setting;
  int errorWord = -1;
  // Declared last and so destroyed first, before the setting it was built from.
  std::unique_ptr<unsatzonmodellklasse> model;
};

// A listed code hands its column to itself and to the codes after it, up to the next listed one.
// With "1 3 8", subbasins 1 and 2 take column 1, 3 to 7 take column 2 and 8 takes column 3. A
// kelsqd of 3 h in the second column thus appears as 180 minutes in subbasins 3 to 7.
TEST_F(UnsaturatedZoneSetup, ListedCodesGiveTheirColumnsToTheSubbasinsAfterThem) {
  struct Case {
    std::string codes;
    std::vector<std::string> values;
    std::vector<double> kelsqd, qbRed;
  };
  const Case cases[] = {
      {"1 8",
       {"1 2", "1 2", "0 0", "1 1", "0.1 0.8", "0 0"},
       {60, 60, 60, 60, 60, 60, 60, 120},
       {0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.8}},
      {"1 3 8",
       {"1 3 2", "1 1 1", "0 0 0", "1 1 1", "0.1 0.3 0.8", "0 0 0"},
       {60, 60, 180, 180, 180, 180, 180, 120},
       {0.1, 0.1, 0.3, 0.3, 0.3, 0.3, 0.3, 0.8}},
  };
  for (const Case& k : cases) {
    Section s;
    s.codes = k.codes;
    s.values = k.values;
    ASSERT_EQ(Make(s.Text()), 0) << setting.Console();
    const SubbasinParameters& p = model->Settings().subbasins;
    EXPECT_EQ(Row(p.kelsqd), k.kelsqd) << k.codes;
    EXPECT_EQ(Row(p.qbRedFactor), k.qbRed) << k.codes;
    // The codes array is filled for all eight subbasins, also for those the codes line leaves out.
    EXPECT_EQ(Row(p.codes), (std::vector<double>{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(p.kelsqd[0], 0);
  }
}

// Columns are handed on to higher codes alone, so with a table that begins at 2 or 3 subbasin 1
// would have no values. The message names the first code read and the smallest one of the grid.
TEST_F(UnsaturatedZoneSetup, ATableThatDoesNotBeginWithTheSmallestCodeStops) {
  for (const std::string codes : {"2 8", "3 8"}) {
    Section s;
    s.codes = codes;
    EXPECT_EQ(Make(s.Text()), 10) << codes;
    const std::string first = codes.substr(0, 1);
    EXPECT_TRUE(Logged("\n-----------------error------------\nerror! the first code (" + first +
                       ") of the table in unsatzon_model is not the smallest subbasin code (1)"
                       "\npossible error by using the same parameters\nfor groups of subbasins:"))
        << setting.Console();
  }
}

TEST_F(UnsaturatedZoneSetup, BadCodesAndValuesStopWith10) {
  struct Case {
    std::string codes;
    // An index into Section::values. With -1 the codes line is the only thing changed, and the
    // cast to an unsigned index happens only after the test for 0 or more.
    int row;  // value row replaced, -1 none
    std::string text;
    std::string message;
  };
  const Case cases[] = {
      {"1 9", -1, "", "error! there is no code 9 (from "},
      {"1 0", -1, "", "error! there is no code 0 (from "},
      // A code beyond the largest: before, a one-cell basin's table was
      // refused as not rising.
      {"1 8 9", -1, "",
       "for a subbasin in unsatzon_model: the largest subbasin code of the zone grid is 8"},
      {"1 x", -1, "", "error reading code[1] for unsatzon_model\npossible error"},
      {"1 8", 0, "2 x", "error reading kelsqd[8] for unsatzon_model\npossible error"},
      {"1 8", 1, "x", "error reading kelsqi[1] for unsatzon_model"},
      {"1 8", 2, "1", "error reading channel network density[8] for unsatzon_model"},
      {"1 8", 3, "1 x", "error reading kelsqlat[8]"},
      {"1 8", 4, "x", "error reading QB-Red.Faktor[1] for unsatzon_model\npossible error"},
      {"1 8", 5, "1 y", "error reading SnowRunoff_fraction[8]"},
      {"1 8", 3, "0 4", "error! kelsqlat[1] for unsatzon_model is 0"},
  };
  for (const Case& k : cases) {
    Section s;
    s.codes = k.codes;
    if (k.row >= 0) s.values[static_cast<std::size_t>(k.row)] = k.text;
    EXPECT_EQ(Make(s.Text()), 10) << k.message;
    EXPECT_TRUE(Logged(k.message)) << setting.Console();
  }
  // These two look at the console after the last case. The first text comes from a case in the
  // middle of the table, and it is found because the console keeps what earlier models wrote.
  EXPECT_TRUE(Logged("QB-Red.Faktor[1] for unsatzon_model\npossible error"));
  EXPECT_TRUE(Logged("parameters of subbasin 1 will be assigned!\n"));
}

// Each refusal of the table names the control file as the user wrote it (not
// the expanded copy), the line and the section, what was read there and what
// was expected.
TEST_F(UnsaturatedZoneSetup, TableRefusalsNameTheFileLineValueAndExpectedCodes) {
  // The closing words shared by the refusals of a codes line. They list the basin's codes, so the
  // user can correct the line without opening the zone grid.
  const std::string expected =
      "expected subbasin codes of the zone grid rising from the smallest (1) to the largest "
      "(8); the basin's 8 subbasin codes are 1, 2, 3, 4, 5, 6, 7, 8";
  struct Case {
    std::string codes;
    int row;  // value row replaced, -1 none
    std::string text;
    std::string facts;
  };
  // The codes line is line 82 of the file, the value rows follow it.
  const Case cases[] = {
      {"1 9", -1, "",
       "/run.ctl, line 82, [unsatzon_model]: the codes line reads \"1 9\"; " + expected},
      // A codes line that stops short took the next line's 0.4 as code 0:
      // a number is read whole.
      {"1 3\n0.4 0.5", -1, "",
       "/run.ctl, line 83, [unsatzon_model]: \"0.4\" read, expected a subbasin code"},
      {"1 8 9", -1, "",
       "/run.ctl, line 82, [unsatzon_model]: the codes line reads \"1 8 9\"; " + expected},
      {"3 8", -1, "",
       "/run.ctl, line 82, [unsatzon_model]: the codes line reads \"3\"; " + expected},
      {"1 5 3 8", -1, "", "/run.ctl, line 82, [unsatzon_model]: " + expected},
      {"1 x", -1, "", "/run.ctl, line 82, [unsatzon_model]: \"x\" read, expected a subbasin code"},
      {"1 8", 0, "2 x", "/run.ctl, line 83, [unsatzon_model]: \"x\" read, expected a number"},
      // A row that stops short took the next line's first value: with one
      // row fewer the refusal named the snow runoff row at the end of the
      // table, with its values on the next line it passed.
      {"1 8", 0, "10\n3",
       "error reading kelsqd[8] for unsatzon_model\npossible error by using the same "
       "parameters\nfor groups of subbasins:"},
      {"1 8", 0, "10\n3",
       "/run.ctl, line 83, [unsatzon_model]: the kelsqd line \"10\" ends after 1 value, expected "
       "2, one for each "
       "code of the codes line"},
      {"1 8", 4, "x", "/run.ctl, line 87, [unsatzon_model]: \"x\" read, expected a number"},
      // A kelsqlat of 0 named the subbasin alone.
      {"1 8", 3, "4 0",
       "error! kelsqlat[8] for unsatzon_model is 0; give a positive value, or a negative one for "
       "a baseflow that does not depend on the groundwater table"},
      {"1 8", 3, "4 0", "/run.ctl, line 86, [unsatzon_model]: \"0\" read"},
      {"1 8", 5, "0.1 2",
       "impossible value in the per-subbasin table of unsatzon_model, SnowRunoff_fraction[8]: 2 "
       "read, expected a number in [0, 1]\n"},
      // A number beyond the doubles was refused as no number ("expected a
      // number"), after the text on groups of subbasins.
      {"1 8", 0, "2 1e309",
       "impossible value in the per-subbasin table of unsatzon_model, kelsqd[8]: 1e309 read, "
       "expected a number >= 0\n"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.codes);
    // The path ends in .$$$, as the expanded copy does, while the messages must say run.ctl. The
    // last check of the loop makes sure that the suffix appears nowhere on the console.
    setting.args.base.controlFilePath = setting.reader.out.file("run.ctl.$$$");
    Section s;
    s.codes = k.codes;
    if (k.row >= 0) s.values[static_cast<std::size_t>(k.row)] = k.text;
    EXPECT_EQ(Make(s.Text()), 10);
    EXPECT_TRUE(Logged(k.facts)) << setting.Console();
    if (k.row == 5 || k.text == "2 1e309") {
      EXPECT_TRUE(Logged(k.row == 5 ? "/run.ctl, line 88" : "/run.ctl, line 83"))
          << setting.Console();
    }
    EXPECT_EQ(setting.Console().find(".$$$"), std::string::npos) << setting.Console();
  }
}

TEST_F(UnsaturatedZoneSetup, RecessionConstantsBecomeMinutesAndKelsqlatItsReciprocal) {
  Section s;
  // Each row pairs a plain value with a limiting one. A kelsqd of 0.0005 h is raised to 0.001 h,
  // which is 0.06 minutes, and 2 h becomes 120 minutes. A kelsqlat of 4 becomes 1/4 = 0.25, and
  // the negative one becomes 0, which marks a baseflow that does not depend on the groundwater
  // table.
  s.values = {"0.0005 2", "0.001 0", "0 0", "4 -1", "0 0", "0 0"};
  ASSERT_EQ(Make(s.Text()), 0) << setting.Console();
  const SubbasinParameters& p = model->Settings().subbasins;
  EXPECT_DOUBLE_EQ(p.kelsqd[1], 0.06);
  EXPECT_DOUBLE_EQ(p.kelsqd[8], 120);
  EXPECT_DOUBLE_EQ(p.kelsqi[1], 0.06);
  EXPECT_DOUBLE_EQ(p.kelsqi[8], 0.06);
  EXPECT_DOUBLE_EQ(p.kelsqlat[1], 0.25);
  EXPECT_DOUBLE_EQ(p.kelsqlat[8], 0);
  // The handed-out value must be the address of the settings' own array and not of a copy. The
  // array must therefore stay where it is for as long as another model uses the pointer.
  EXPECT_EQ(Offered<const double*>(*model, "direct_runoff_recession"), p.kelsqd.data());
  EXPECT_EQ(Offered<const double*>(*model, "interflow_recession"), p.kelsqi.data());
  // Each row's changed values are told once.
  for (const char* warning :
       {"kelsqd[1] of the per-subbasin table of unsatzon_model is 0.0005, which is below 0.001 h: "
        "it is taken as 0.001 h (0.06 min) (1 value of the row)",
        "kelsqi[8] of the per-subbasin table of unsatzon_model is 0, which is below 0.001 h",
        "kelsqlat[8] of the per-subbasin table of unsatzon_model is -1, which is below 0: the "
        "baseflow does not fall with the depth of the groundwater table, each step it is the "
        "QB-Red.Faktor (1 value of the row)"})
    EXPECT_TRUE(Logged(warning)) << warning << "\n" << setting.Console();
  // kelsqi[1] is exactly 0.001 h. The limit itself is allowed, so no warning may appear, although
  // the value in minutes is the same 0.06 as that of the raised kelsqi[8].
  EXPECT_FALSE(Logged("kelsqi[1] of the")) << setting.Console();
}

// The basin has 2 rows and 4 columns, so "2 4" is the last cell that passes. A wrong row gives
// code 8 and a wrong column code 9. When just one index is 0, the code follows that index: "2 0"
// gives 9 and "0 3" gives 8. The pair "0 0" passes and means that no control cell is chosen.
TEST_F(UnsaturatedZoneSetup, SwitchesControlPointAndMethodAreChecked) {
  struct Case {
    std::string method, surface, controlPoint;
    int code;
    std::string message;
  };
  const Case cases[] = {
      {"2", "2", "0 0", 0, ""},
      {"3", "1", "2 4", 0, ""},
      {"2", "0", "-1 0", 8,
       "in modul unsatzon_model:\nrow index (-1) for output-cell must be between 1 and 2 "
       "(Input as row col) or 0 0 "},
      {"2", "0", "3 1", 8, "row index (3) for output-cell"},
      {"2", "0", "1 5", 9,
       "in modul unsatzon_model:\ncolumn index (5) for output-cell must be between 1 and 4 "
       "(Input as row col) "},
      // A row or a column of 0 beside the other index is no cell: "2 0"
      // wrote point files of nodata, "0 3" none, without a word.
      {"2", "0", "2 0", 9,
       "/run.ctl, line 75, [unsatzon_model], control_row/column: \"2 0 control point\" read, "
       "expected a row from 1 to 2 and a column from 1 to 4, or 0 0 (the column at most 4)"},
      {"2", "0", "0 3", 8,
       "/run.ctl, line 75, [unsatzon_model], control_row/column: \"0 3 control point\" read, "
       "expected a row from 1 to 2 and a column from 1 to 4, or 0 0 (the row at most 2)"},
      {"4", "0", "0 0", 91,
       "in modul unsatzon_model:\ninvalid method (4)\npossible values are:\n 2 for Finite "
       "Differences with fixed timestep\n 3 for Finite Differences with dynamically calculated "
       "timestep\n"},
      // The refusal names the method's line and key, as the reference does.
      {"1", "0", "0 0", 91,
       "/run.ctl, line 4, [unsatzon_model], methode of: \"1\" read, expected 2 or 3"},
      {"4", "0", "0 0", 91,
       "/run.ctl, line 4, [unsatzon_model], methode of: \"4\" read, expected 2 or 3"},
  };
  for (const Case& k : cases) {
    Section s;
    s.method = k.method;
    s.surface = k.surface;
    s.controlPoint = k.controlPoint;
    EXPECT_EQ(Make(s.Text()), k.code) << k.controlPoint << " " << setting.Console();
    // Accepted cases have no message to look for; their code of 0 is the whole check.
    if (k.code != 0) {
      EXPECT_TRUE(Logged(k.message)) << setting.Console();
    }
  }
}

// The drains and the clay layer are laid by 1 alone: a 2 (or -1) ran as
// off, where the reference read any number but 0 as on. Now it is refused
// naming the line, and 1 switches them on (their grids are then needed).
TEST_F(UnsaturatedZoneSetup, DrainageAndClaySwitchesAreZeroOrOne) {
  struct Case {
    std::string drainage, clay;
    int code;
    std::string message;
  };
  const Case cases[] = {
      {"0", "0", 0, ""},
      {"2", "0", 17,
       "/run.ctl, line 7, section [unsatzon_model], drainage parameter of: 2 read, expected a "
       "number in [0, 1]"},
      {"-1", "0", 17, "drainage parameter of: -1 read, expected a number in [0, 1]"},
      {"0", "2", 17,
       "/run.ctl, line 8, section [unsatzon_model], clay parameter: 2 read, expected a number in "
       "[0, 1]"},
      {"0", "-1", 17, "clay parameter: -1 read, expected a number in [0, 1]"},
      // On: the grid of the clay's depth is looked for.
      {"0", "1", 33, "clay_depth"},
  };
  for (const Case& k : cases) {
    Section s;
    s.drainage = k.drainage;
    s.clay = k.clay;
    EXPECT_EQ(Make(s.Text()), k.code) << k.drainage << " " << k.clay << setting.Console();
    // The empty message of the accepted case is found in any text, so this line needs no exception
    // for it.
    EXPECT_TRUE(Logged(k.message)) << setting.Console();
  }
  // Given only after the loop, because the last case of the loop depends on the grid being absent.
  // With it, the same switch of 1 starts without an error.
  setting.reader.Give("clay_depth", "clay.asc", [](int, int) { return 0.5; });
  Section on;
  on.clay = "1";
  EXPECT_EQ(Make(on.Text()), 0) << setting.Console();
}

// A point file's line left out: the last name took the codes line's first
// code and the table the kelsqd row for its codes ("there is no code 2"),
// or the rows' values one line up. The line of numbers where a name stands
// is refused, naming its line and key.
TEST_F(UnsaturatedZoneSetup, APointFileLineLeftOutIsRefusedWhereTheCodesLineStands) {
  for (std::string_view left : {"point75.txt point\n", "point80.txt point\n"}) {
    SCOPED_TRACE(left);
    Section s;
    std::string text = s.Text();
    text.erase(text.find(left), left.size());
    EXPECT_EQ(Make(text), 17);
    EXPECT_TRUE(
        Logged("/run.ctl, line 81, [unsatzon_model], Name of the interflow file in: \"1 "
               "8 codes\" read, expected a file name, not a line of numbers"))
        << setting.Console();
  }
  // A name that is a number alone is a name.
  Section s;
  std::string text = s.Text();
  // The 11 characters of the name are replaced and the word behind it stays, so the line reads "80
  // point". It begins with a number but is not a line of numbers, so it has to be taken as a file
  // name.
  text.replace(text.find("point80.txt"), 11, "80");
  EXPECT_EQ(Make(text), 0) << setting.Console();
}

// A control point outside the basin belongs to no process: it wrote no point
// file, without a word.
TEST_F(UnsaturatedZoneSetup, ControlPointMustBeACellOfTheBasin) {
  setting.reader.Give("MPIRegions", "regions.asc",
                      [](int r, int c) { return r == 1 && c == 2 ? -9999.0 : 0.0; });
  Section s;
  s.controlPoint = "1 3";
  ASSERT_EQ(Make(s.Text()), 0) << setting.Console();
  s.controlPoint = "1 2";
  EXPECT_EQ(Make(s.Text()), 8);
  EXPECT_TRUE(
      Logged("in modul unsatzon_model:\noutput-cell (1 2) is no cell of the basin (its "
             "zone grid holds nodata there); give a cell of the basin (Input as row "
             "col) or 0 0 "))
      << setting.Console();
}

// The names carry the number of their line's place, so one missed or doubled read would shift a
// later value into the wrong slot. The checks take the first and the last entry of each group,
// which catches a shift inside the group, and the sub-step values at the end of the section
// confirm that the reading still stood in the right place.
TEST_F(UnsaturatedZoneSetup, LinesAreReadInOrder) {
  Section s;
  s.method = "3";
  s.controlPoint = "2 3";
  ASSERT_EQ(Make(s.Text()), 0) << setting.Console();
  const UnsatzonSettings& u = model->Settings();
  EXPECT_EQ(u.solverMethod, 3);
  EXPECT_DOUBLE_EQ(u.ksatClay, 1e-8);
  EXPECT_DOUBLE_EQ(u.iniGwLevel, 2);
  EXPECT_EQ(u.Table(UnsatzonTable::kQdrain).fileName, "stat10.txt");
  EXPECT_EQ(u.Table(UnsatzonTable::kInfilt).fileName, "stat25.txt");
  EXPECT_EQ(u.Table(UnsatzonTable::kInfilt).code, 1001);
  EXPECT_EQ(u.Output(UnsatzonGrid::kSb1).fileName, "grid26.asc");
  EXPECT_EQ(u.Output(UnsatzonGrid::kSb1).code, 6);
  EXPECT_EQ(u.Output(UnsatzonGrid::kTheta).fileName, "grid32.asc");
  EXPECT_EQ(u.Output(UnsatzonGrid::kIrrigation).fileName, "grid72.asc");
  EXPECT_EQ(u.Output(UnsatzonGrid::kIrrigation).code, 2);
  EXPECT_EQ(u.controlRow, 2);
  EXPECT_EQ(u.controlColumn, 3);
  // Point file names are stored with the output directory in front, while table and grid names are
  // kept as read.
  EXPECT_EQ(u.PointFile(UnsatzonPointFile::kQbottom),
            setting.reader.outputDirectory + "point75.txt");
  EXPECT_EQ(u.PointFile(UnsatzonPointFile::kInterflow),
            setting.reader.outputDirectory + "point80.txt");
  EXPECT_EQ(u.storageReadMode, 0);
  EXPECT_DOUBLE_EQ(u.minimumStepSeconds, 30);
  EXPECT_EQ(u.subStepTable.fileName, "sub.txt");
  EXPECT_EQ(u.subStepGrid.fileName, "sub.asc");
  EXPECT_EQ(u.subStepGrid.code, 1);
  ASSERT_NE(model->GetStateFileName(), nullptr);
  EXPECT_EQ(*model->GetStateFileName(), "state.txt_0");
  // The constructor has to close the control file once the sections are read.
  EXPECT_FALSE(model->controlFile.IsOpen());
  // The model's own subbasins are what the other soil models share.
  const SoilZones zones = Offered<SoilZones>(*model, "soil_zones");
  EXPECT_EQ(zones.count, 8);
  EXPECT_EQ(zones.largestCode, 8);
  EXPECT_TRUE(Logged("file unsatzon, compiled at "));
}

TEST_F(UnsaturatedZoneSetup, AMissingValueNamesItsKey) {
  Section s;
  s.readMode = "none";
  EXPECT_EQ(Make(s.Text()), 17);
  EXPECT_TRUE(Logged("read control parameter for storage grids for ")) << setting.Console();
}

// The divisor matters to read modes 0 and 4 alone, as these derive the start from it. Values of 0
// or below stop there with 17 but pass with modes 1 to 3, which take the start from files.
TEST_F(UnsaturatedZoneSetup, TheColdStartNeedsAPositiveDivisor) {
  struct Case {
    std::string iniGwLevel, readMode;
    int code;
  };
  // Modes 1 to 3 need stored files to start from. Without this call their cases would fail for a
  // missing file and say nothing about the divisor.
  StoreState();
  const Case cases[] = {{"0", "0", 17}, {"-1", "0", 17}, {"0", "4", 17}, {"0.5", "0", 0},
                        {"0", "1", 0},  {"-1", "2", 0},  {"0", "3", 0},  {"9", "0", 0}};
  for (const Case& k : cases) {
    Section s;
    s.iniGwLevel = k.iniGwLevel;
    s.readMode = k.readMode;
    EXPECT_EQ(Make(s.Text()), k.code) << k.iniGwLevel << " mode " << k.readMode;
  }
  // Refused as the impossible value the reference names, not as a value
  // "not found".
  EXPECT_TRUE(Logged("impossible value in control file " + setting.args.base.controlFilePath +
                     ", line 10, section [unsatzon_model], ini_gw_level: 0 read, expected a number "
                     "> 0: read modes 0 and 4 start the soil from it"))
      << setting.Console();
  // Placed after the loop, so it covers the refusals of all cases.
  EXPECT_FALSE(Logged("ini_gw_level  ; unsatzon_modelnot found!"));
}

// With the switch at 0 the method line that follows has no effect: the settings keep method 0
// although the section says 5. With the switch at 1 each constant must land in its own field, so
// the constants are numbered after their place: 5 for dTModLowBoundBase, 18 for dTModFactor and 23
// for dTModNFactorThawing.
TEST_F(UnsaturatedZoneSetup, HeatTransferKeepsItsDefaultsUnlessSwitchedOn) {
  setting.reader.Give("temperature", "t.asc", [](int, int) { return 5.0; });
  Section s;
  ASSERT_EQ(Make(s.Text() + "[heat_transfer]\n0 off\n5 method\n"), 0) << setting.Console();
  EXPECT_FALSE(Offered<bool>(*model, "heat_transfer"));
  EXPECT_EQ(model->SoilHeat().Settings().method, 0);
  EXPECT_DOUBLE_EQ(model->SoilHeat().Settings().dTModLowBoundBase, 12);
  EXPECT_DOUBLE_EQ(model->SoilHeat().Settings().dTModLapseRate, -0.007);
  EXPECT_DOUBLE_EQ(model->SoilHeat().Settings().dTModNFactorThawing, 1);

  std::string heat = "[heat_transfer]\n1 on\n2 method\n0\n0\n";
  // Each line its number, the share dTModSEForStat (line 19) a hundredth of it.
  for (int k = 5; k <= 23; ++k) heat += std::to_string(k) + " constant\n";
  // The share must lie in [0, 1], so the plain number 19 would stop the model. Only the two digits
  // are replaced and the rest of the line stays as it is.
  heat.replace(heat.find("19 constant"), 2, "0.19");
  heat += "temp.txt point\nthaw.txt 1001 stat\ntemper.stk\n3 code\nthaw.asc\n4 code\n";
  ASSERT_EQ(Make(s.Text() + heat), 0) << setting.Console();
  const HeatTransferSettings& h = model->SoilHeat().Settings();
  EXPECT_TRUE(Offered<bool>(*model, "heat_transfer"));
  EXPECT_EQ(h.method, 2);
  EXPECT_DOUBLE_EQ(h.dTModLowBoundBase, 5);
  EXPECT_DOUBLE_EQ(h.dTModFactor, 18);
  EXPECT_DOUBLE_EQ(h.dTModNFactorThawing, 23);
  EXPECT_EQ(h.temperaturePointFile, setting.reader.outputDirectory + "temp.txt");
  EXPECT_EQ(h.thawDepthTable.fileName, "thaw.txt");
  EXPECT_EQ(h.temperatureStack.code, 3);
  EXPECT_EQ(h.thawDepthGrid.fileName, "thaw.asc");
  EXPECT_EQ(h.thawDepthGrid.code, 4);
}

// The solver stops on an error bound or on a count of passes, so both must be positive numbers.
// Keys are found in either order, with leading blanks or tabs and with or without spaces around
// the equals sign. A section that sets one key leaves the other at its default of 1e-5 or 100.
TEST_F(UnsaturatedZoneSetup, TuningNeedsAWorkingStop) {
  struct Case {
    std::string lines;
    int code;
    // Compared for accepted cases only; the zeros in the refused ones are fillers.
    double maxError, maxIterations;
  };
  const Case cases[] = {
      {"", 0, 1e-5, 100},
      {"[unsatzon_tuning]\nmax_iterations = 50\nmax_error = 1e-4\n", 0, 1e-4, 50},
      {"[unsatzon_tuning]\n  max_error = 1e-4\n\tmax_iterations = 50\n", 0, 1e-4, 50},
      {"[unsatzon_tuning]\nmax_error=abc\n", 17, 0, 0},
      {"[unsatzon_tuning]\nmax_error = 0\n", 17, 0, 0},
      {"[unsatzon_tuning]\nmax_error = -1e-5\n", 17, 0, 0},
      {"[unsatzon_tuning]\nmax_iterations = 0\n", 17, 0, 0},
      {"[unsatzon_tuning]\nmax_iterations = x\n", 17, 0, 0},
      // Passes are counted in an int: 1e10 of them never ended.
      {"[unsatzon_tuning]\nmax_iterations = 1e10\n", 17, 0, 0},
      {"[unsatzon_tuning]\nmax_iterations = 1e9\n", 0, 1e-5, 1e9},
      // An empty line ends the section.
      {"[unsatzon_tuning]\nmax_error = 1e-3\n\nmax_error = 0\n", 0, 1e-3, 100},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(Make(Section().Text() + k.lines), k.code) << k.lines;
    if (k.code != 0) {
      // Each refused case holds exactly one key, so its text tells which key the message must
      // name.
      const std::string key =
          k.lines.find("max_error") != std::string::npos ? "max_error" : "max_iterations";
      EXPECT_TRUE(Logged("error in control file, " + key + "; unsatzon_tuningnot found!\n"))
          << k.lines;
      // The value read and what was expected.
      const std::size_t value = k.lines.find(key) + key.size();
      // Skips the blanks and the equals sign and takes the rest of the line as the value. For
      // "max_error = -1e-5" this cuts out "-1e-5", and for "max_error=abc" it cuts out "abc".
      const std::size_t from = k.lines.find_first_not_of(" =", value);
      EXPECT_TRUE(Logged("[unsatzon_tuning], " + key + ": \"" +
                         k.lines.substr(from, k.lines.find('\n', from) - from) +
                         "\" read, expected a "))
          << k.lines << setting.Console();
      continue;
    }
    EXPECT_DOUBLE_EQ(model->Settings().tuning.maxError, k.maxError) << k.lines;
    EXPECT_DOUBLE_EQ(model->Settings().tuning.maxIterations, k.maxIterations) << k.lines;
  }
}

// The section and the three grids belong together. Without the grids the section is passed over
// and reducedKsat keeps 1e-9. With both, the 2e-8 of the section counts. With the grids but no
// section the model stops with 17.
TEST_F(UnsaturatedZoneSetup, PermafrostIsReadOnlyWithItsGridsAndWithoutHeatTransfer) {
  const std::string permafrost = "[permafrost]\n1\n0.5\n0.2\npf.txt 1001\n2e-8 reduced k_sat\n";
  ASSERT_EQ(Make(Section().Text() + permafrost), 0);
  EXPECT_DOUBLE_EQ(model->Settings().reducedKsat, 1e-9);
  // A released entry ends the registry's run of names.
  Drop();
  for (const char* name : {"PermafrostThawDepth", "SnowFreeDaysGrid", "ThawCoeffPermaFrost"})
    setting.reader.Give(name, std::string(name) + ".asc", [](int, int) { return 0.0; });
  ASSERT_EQ(Make(Section().Text() + permafrost), 0) << setting.Console();
  EXPECT_DOUBLE_EQ(model->Settings().reducedKsat, 2e-8);
  EXPECT_EQ(Make(Section().Text()), 17);
  EXPECT_TRUE(Logged("[permafrost]"));
}

// Dump mode and the control point are part of the step: neither stops the
// run at its first step any more; what still stops it here is the missing
// runoff set-up.
TEST_F(UnsaturatedZoneSetup, DumpModeAndControlPointNoLongerStopTheFirstStep) {
  setting.args.dump.dumpMode = true;
  ASSERT_EQ(Make(Section().Text()), 0) << setting.Console();
  // The code thrown shows how far the step came. It ends at the missing runoff set-up, and the
  // control below makes sure that dump mode did not end it earlier.
  EXPECT_EQ(ThrownCode([&] {
              model->RunPhase(StepPhase::kBeginStep, StepContext{{1, 1, 1, 2001}, 0});
            }),
            error_code::kTotalRunoffNotSet);
  EXPECT_FALSE(Logged("is not yet available in this version of Kalmo")) << setting.Console();
}

TEST_F(UnsaturatedZoneSetup, AMissingRequiredGridStopsWith33) {
  for (const std::string name : {"landuse1", "pot_transpiration0", "real_transpiration1", "albedo",
                                 "slope_angle", "soil_types"}) {
    GridEntry& e = setting.reader.Entry(name);
    // Renaming the entry hides the grid without releasing it, so the lookup by name fails while
    // the data stay. The name is put back at the end of the pass, otherwise the next pass would
    // stop at this grid and not at its own.
    e.internalName = "hidden";
    EXPECT_EQ(Make(Section().Text()), 33) << name;
    e.internalName = name;
  }
  Section s;
  // This grid is needed only because of the switch; the earlier tests start without it.
  s.pond = "1";
  EXPECT_EQ(Make(s.Text()), 33);
  EXPECT_TRUE(Logged("max_ponding_storage")) << setting.Console();
}

// Checks what the constructor makes of the grids it reads and which ones it adds. Ponding and
// drainage are both switched on so that their grids, their tables and their marks in the
// configuration tag are part of the result.
TEST_F(UnsaturatedZoneSetup, GridsAreRegisteredInOrderWithTheirStartValues) {
  // A hole the reading left stays one (it became -9999000 mm).
  setting.reader.Give("max_ponding_storage", "pond.asc",
                      [](int r, int c) { return r == 1 && c == 2 ? kNodata : 0.5; });
  setting.reader.Give("drainage_depth", "dd.asc", [](int r, int) { return r == 1 ? 0.005 : 0.35; });
  setting.reader.Give("drainage_distance", "dx.asc", [](int, int) { return 10.0; });
  Section s;
  s.pond = "1";
  s.drainage = "1";
  ASSERT_EQ(Make(s.Text()), 0) << setting.Console();
  // The storage is given in metres and kept in millimetres, so 0.5 becomes 500.
  EXPECT_EQ(Get("max_ponding_storage")[2][3], 500);
  EXPECT_EQ(Get("max_ponding_storage")[1][2], kNodata);
  // The expected number is 10 degrees in radians with pi cut after nine decimals. EXPECT_DOUBLE_EQ
  // allows only a few units in the last place, so a pi with more digits on either side would fail.
  EXPECT_DOUBLE_EQ(Get("tangens_beta")[1][1], 10 * 3.141592653 / 180);
  // The level is the number of the layer that holds the drain. With layers of 0.2 m a depth of
  // 0.35 m lies in layer 2, while a depth of 0.005 m gives level 0.
  EXPECT_EQ(Get("drainage_level")[1][2], 0);
  EXPECT_EQ(Get("drainage_level")[2][2], 2);
  // Both belong to irrigation, and no irrigation table was passed to Make().
  EXPECT_EQ(Get("SBLOW_grid"), nullptr);
  EXPECT_EQ(Get("ETR2ETP"), nullptr);
  for (const char* name : {"geodetic_heads",
                           "theta",
                           "hydraulic_heads",
                           "q_down",
                           "q_downext",
                           "SB_1_grid",
                           "MeanThetaInRootZone",
                           "GWTableExtern",
                           "Balance",
                           "tangens_beta",
                           "SB_2_grid",
                           "macropore_infiltration",
                           "ROOTgrid",
                           "groundwater_recharge",
                           "Capillar_Uprise",
                           "Percolation",
                           "directflow",
                           "interflow",
                           "infiltration_excess",
                           "total_infiltration",
                           "infiltration_saturation",
                           "drainage_flow",
                           "drainage_level"})
    EXPECT_GT(RegistryIndex(*setting.reader.d, name, true), 0) << name;
  // A grid with an output line in the control file takes its file name from there; one without
  // such a line uses its own name.
  EXPECT_EQ(setting.reader.Entry("SB_1_grid").fileName, "grid26.asc");
  EXPECT_EQ(setting.reader.Entry("tangens_beta").fileName, "tangens_beta");
  // Root depth 0.3 m over layers of 0.2 m: the water of layer 1 and half of layer 2.
  const Stack theta = GetStack("theta");
  // The mean is weighted by the part of each layer the roots reach: 0.2 m of layer 1 and 0.1 m of
  // layer 2, divided by 0.3 m.
  EXPECT_NEAR(Get("SB_1_grid")[1][1], (theta[1][1][1] * 0.2 + theta[1][1][2] * 0.1) / 0.3, 1e-14);
  EXPECT_EQ(model->ConfigTag(), "+dr,+po,");
  // The tables of drainage and ponding follow the twelve of every run.
  ASSERT_EQ(model->Tables().size(), 14u);
  const std::string pond = ReadTextFile(setting.reader.outputDirectory + "stat17.txt");
  EXPECT_NE(pond.find("ponding water storage content [mm per zone]  "), std::string::npos) << pond;
}

// Row 1 names record 1 in each cell, so its two suctions turn into water contents: psi_dry of 5
// gives the lower bound and psi_wet of 0.3 the upper one. The cells of row 2 have no record and
// must stay nodata.
TEST_F(UnsaturatedZoneSetup, IrrigationGridsFollowTheRecordOfTheCell) {
  IrrigationTable irrigation(2);
  irrigation[1].method = 1;
  irrigation[1].psi_dry = 5;
  irrigation[1].psi_wet = 0.3;
  // Row 2 names no entry: codes of 0 or less pass the check of the grid's
  // codes (a code far below 0 was read far before the table and crashed).
  const double row2[] = {-3e6, -2, 0, kNodata};
  setting.reader.Give("irrigation_codes", "irr.asc",
                      [&](int r, int c) { return r == 1 ? 1 : row2[c - 1]; });
  // A grid that is already registered must be taken over. The checks at the end compare its index
  // and its value, so a second registration or a reset to a start value would show.
  const int given = setting.reader.Give("ETR2ETP", "etr.asc", [](int, int) { return 0.7; });
  ASSERT_EQ(Make(Section().Text(), &irrigation), 0) << setting.Console();
  EXPECT_DOUBLE_EQ(Get("SBLOW_grid")[1][2], soils[1].ThetaFromSuction(2, 5));
  EXPECT_DOUBLE_EQ(Get("SBHIGH_grid")[1][2], soils[1].ThetaFromSuction(2, 0.3));
  for (int c = 1; c <= 4; ++c) {
    EXPECT_EQ(Get("SBLOW_grid")[2][c], kNodata) << c;
    EXPECT_EQ(Get("SBHIGH_grid")[2][c], kNodata) << c;
  }
  EXPECT_EQ(Get("Max_Pumping")[2][2], 0);
  EXPECT_EQ(RegistryIndex(*setting.reader.d, "ETR2ETP"), given);
  EXPECT_EQ(Get("ETR2ETP")[1][1], 0.7);
}

// The profile depth is shared by the whole basin, so a soil type with fewer layers than the
// deepest one stops the model with 30.
TEST_F(UnsaturatedZoneSetup, EverySoilTypeNeedsTheDeepestProfile) {
  soils = kalmo_test::LoamTable({10, 9});
  EXPECT_EQ(Make(Section().Text()), 30);
  EXPECT_TRUE(Logged("soil type 8 has 9 layers, the deepest profile 10")) << setting.Console();
  soils = kalmo_test::LoamTable({10, 10});
  EXPECT_EQ(Make(Section().Text()), 0);
  EXPECT_EQ(setting.reader.table[RegistryIndex(*setting.reader.d, "theta", true)].levels, 10);
  // The common layer count is written into record 0 of the model's own table. The table the
  // setting points to must not change, since later models are built from the same one.
  EXPECT_EQ(model->SoilTypes()[0].layerCount, 10);
  EXPECT_EQ(soils[0].layerCount, 0);  // the shared table stays as read
}

// The number of unsaturated layers of the cold start at cell (1, 1).
int UnsaturatedLayers(const Stack theta, int layers) {
  int k = 0;
  while (k < layers && theta[1][1][k + 1] < 0.43) ++k;
  return k;
}

TEST_F(UnsaturatedZoneSetup, ColdStartFromTheDivisor) {
  struct Case {
    std::string iniGwLevel;
    int k;
  };
  // The expected counts agree with 10 layers divided by the divisor, rounded up and limited to 10.
  // A divisor of 3 gives 3.33 and so 4 layers, 9 gives 1.11 and so 2, and 0.5 would give 20 and is
  // held at 10.
  const Case cases[] = {{"0.5", 10}, {"1", 10}, {"2", 5}, {"3", 4}, {"9", 2}};
  for (const Case& k : cases) {
    Section s;
    s.iniGwLevel = k.iniGwLevel;
    ASSERT_EQ(Make(s.Text()), 0) << setting.Console();
    const Stack theta = GetStack("theta");
    EXPECT_EQ(UnsaturatedLayers(theta, 10), k.k) << k.iniGwLevel;
    for (int l = k.k + 1; l <= 10; ++l) EXPECT_EQ(theta[1][1][l], 0.43) << l;
    EXPECT_EQ(theta[1][1][0], 0.43);
    // With every layer unsaturated the suction counts from the profile bottom.
    if (k.k == 10) {
      // The middle of the lowest layer lies half a layer, 0.1 m, above the bottom of the profile,
      // and this height is its suction.
      EXPECT_NEAR(theta[1][1][10], soils[1].ThetaFromSuction(10, 0.1), 1e-12);
    }
    const Stack heads = GetStack("hydraulic_heads");
    // The hydraulic head is the height of the layer's middle less its suction. The surface is at
    // 500 m, so the middle of layer 1 is at 499.9 m. The geodetic head below refers to the lower
    // edge instead: 500 - 10 * 0.2 = 498 for layer 10.
    EXPECT_DOUBLE_EQ(heads[1][1][1], 499.9 - soils[1].SuctionFromTheta(1, theta[1][1][1]));
    EXPECT_NEAR(GetStack("geodetic_heads")[1][1][10], 498, 1e-9);
  }
}

TEST_F(UnsaturatedZoneSetup, TheScanFindsTheTopOfTheSaturatedLayers) {
  ASSERT_EQ(Make(Section().Text()), 0);
  const Stack theta = GetStack("theta");
  // A layer counts as saturated above 99.95 percent of its saturated content, here 0.429785. The
  // default divisor of 2 leaves five layers unsaturated, but layer 5 lies so near the table that
  // it may pass this mark. The test therefore works out which of the two layers is on top.
  const double level = theta[1][1][5] > 0.9995 * 0.43 ? 5 : 6;
  EXPECT_EQ(Get("groundwater_level")[1][1], level);
  EXPECT_EQ(Get("Theta_in_GWLEVEL")[1][1], theta[1][1][static_cast<int>(level) - 1]);
  // The distance is negative downwards and reaches to the upper edge of the first saturated layer:
  // level 5 gives -0.8 m and level 6 gives -1 m.
  EXPECT_NEAR(Get("groundwater_distance")[1][1], -0.2 * (level - 1), 1e-9);
  EXPECT_EQ(Get("baseflow")[1][1], 0);
}

TEST_F(UnsaturatedZoneSetup, ColdStartFromATableRead) {
  struct Case {
    double depth;
    int k;
    std::string mode = "2";
  };
  // The count is the number of layers whose lower edge lies above the table. At 0.05 m there is
  // none, at 0.5 m the edges at 0.2 and 0.4 m count, and at 3 m the table is below the whole 2 m
  // profile.
  const Case cases[] = {{0.05, 0}, {0.5, 2}, {3, 10}};
  for (const Case& k : cases) {
    std::ostringstream grid;
    grid << "ncols 4\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 100\nnodata_value -9999\n";
    for (int r = 0; r < 2; ++r) {
      for (int c = 0; c < 4; ++c) grid << -k.depth << " ";
      grid << "\n";
    }
    // In read mode 2 the table depth comes from grid40.asc, the file the control file names for
    // groundwater_distance. Depths are stored as negative numbers.
    kalmo_test::WriteTextFile(setting.reader.outputDirectory + "grid40.asc", grid.str());
    Section s;
    s.readMode = k.mode;
    // This divisor would stop a start in mode 0. Mode 2 does not use it, so the start must
    // succeed.
    s.iniGwLevel = "-1";
    ASSERT_EQ(Make(s.Text()), 0) << setting.Console();
    EXPECT_EQ(UnsaturatedLayers(GetStack("theta"), 10), k.k) << k.depth;
    // The distance has to stay as it was read, although the layers themselves saturate only in
    // steps of 0.2 m.
    EXPECT_EQ(Get("groundwater_distance")[1][1], -k.depth);
  }
}

TEST_F(UnsaturatedZoneSetup, StoredStacksAreReadAndTheirLevelsChecked) {
  StoreState();
  // Both reference values are copied out now, because the next Make() releases the grids they come
  // from.
  const double stored = GetStack("theta")[1][1][3];
  const std::string dir = setting.reader.outputDirectory;
  const double level = Get("groundwater_level")[2][3];
  for (const std::string mode : {"1", "3"}) {
    Section s;
    s.readMode = mode;
    ASSERT_EQ(Make(s.Text()), 0) << setting.Console();
    // The ASCII stack keeps six significant digits.
    EXPECT_NEAR(GetStack("theta")[1][1][3], stored, 1e-5);
    // The file holds the 7 that StoreState() wrote there. The expected value is 500 - 4 * 0.2, so
    // the geodetic heads must be computed from the elevation and not believed from the file.
    EXPECT_NEAR(GetStack("geodetic_heads")[1][1][4], 499.2, 1e-9);
    EXPECT_EQ(Get("groundwater_level")[2][3], level);
  }
  // Puts the stack of nine levels in the place of the water contents, so the refusal comes from
  // the count of levels and not from a missing file.
  kalmo_test::RunCommand("mv '" + dir + "short.asc' '" + dir + "grid32.asc'");
  Section s;
  s.readMode = "1";
  EXPECT_EQ(Make(s.Text()), 13);
  EXPECT_TRUE(
      Logged("wrong number of levels in stack grid32.asc (there are 9 level, it must be 10"))
      << setting.Console();
}

TEST_F(UnsaturatedZoneSetup, HeatTransferMakesTheLowerBoundaryTemperature) {
  setting.reader.Give("temperature", "t.asc", [](int, int) { return 5.0; });
  std::string heat = "[heat_transfer]\n1 on\n2 method\n0\n0\n12\n-0.007\n";
  for (int k = 7; k <= 23; ++k) heat += "1 constant\n";
  heat += "temp.txt point\nthaw.txt 1001 stat\ntemper.stk\n3 code\nthaw.asc\n4 code\n";
  ASSERT_EQ(Make(Section().Text() + heat), 0) << setting.Console();
  // The base temperature falls with height by the lapse rate: 12 - 0.007 * 500 = 8.5.
  EXPECT_DOUBLE_EQ(Get("T_Lower_Boundary_Condition")[2][3], 8.5);
  const std::string file =
      ReadTextFile(setting.reader.outputDirectory + "T_Lower_Boundary_Condition_000");
  EXPECT_NE(file.find("8.5"), std::string::npos);
  // The constructor registers the temperature stack but leaves its start values for later, so the
  // stack still holds 0 here.
  EXPECT_TRUE(model->SoilHeat().InitPending());
  EXPECT_EQ(GetStack("Soil_Temperature_Stack")[1][1][0], 0);
  EXPECT_NE(Get("ThawDepthTMod"), nullptr);
}

// A control cell makes the constructor write the headings of the point files before any step is
// run. The hydraulic heads get one column for each of the ten layers, and the cell's row and
// column are part of the heading.
TEST_F(UnsaturatedZoneSetup, PointFilesOfTheControlCell) {
  Section s;
  s.controlPoint = "2 3";
  ASSERT_EQ(Make(s.Text()), 0) << setting.Console();
  const std::string dir = setting.reader.outputDirectory;
  EXPECT_EQ(ReadTextFile(dir + "point77.txt"),
            "YY\tMM\tDD\tHH\thhyd[2][3][1]\t[2]\t[3]\t[4]\t[5]\t[6]\t[7]\t[8]\t[9]\t[10]\t\n");
  const std::string etr = "YY\tMM\tDD\tHH\tetr[2][3](etr[0] is evaporation from first layer)[0]\t";
  // Only the start of the heading is compared, up to the column of the first layer.
  EXPECT_EQ(ReadTextFile(dir + "point79.txt").substr(0, etr.size()), etr);
  const std::string other = ReadTextFile(dir + "point78.txt");
  EXPECT_NE(other.find("\tLAI_1\tVCF_1\tRSC_1\tRSI_1\tROOT_1\tZ0_1\n"), std::string::npos);
}

// The expected mean is worked out by hand: the water column of each cell is the sum of its
// contents times 0.2 m, weighted by 0.5 in columns 1 and 2 and by 1.5 in columns 3 and 4. Dividing
// by the sum of the weights, here 8, keeps the result free of the unit of area.
TEST_F(UnsaturatedZoneSetup, StartWaterIsAnAreaMeanWithRelativeCellAreas) {
  setting.reader.Give("RelCellArea", "rel.asc", [](int, int c) { return c <= 2 ? 0.5 : 1.5; });
  ASSERT_EQ(Make(Section().Text()), 0) << setting.Console();
  const Stack theta = GetStack("theta");
  double water = 0, area = 0;
  for (int r = 1; r <= 2; ++r)
    for (int c = 1; c <= 4; ++c) {
      double w = 0;
      for (int l = 1; l <= 10; ++l) w += theta[r][c][l] * 0.2;
      const double weight = c <= 2 ? 0.5 : 1.5;
      water += weight * w;
      area += weight;
    }
  const StartWaterSums& sums = model->StartWater();
  EXPECT_NEAR(sums.unglacierized / sums.unglacierizedArea, water / area, 1e-12);
  EXPECT_EQ(sums.glacierized, 0);
}

TEST_F(UnsaturatedZoneSetup, GlacierShareCountsEveryValidCell) {
  setting.reader.Give("ice_firn", "ice.asc",
                      [](int r, int c) { return r == 1 && c == 1 ? 0.25 : 0; });
  ASSERT_EQ(Make(Section().Text()), 0) << setting.Console();
  const auto& share = model->GlacierShare();
  // Eight subbasins and the unused element 0, as the array is indexed by the code.
  ASSERT_EQ(share.size(), 9u);
  EXPECT_TRUE(share[1].hasGlacier);
  // Subbasin 1 is the single cell (1, 1), so its ice cover of 0.25 is the whole glacier share and
  // the remaining 0.75 is free. A cell without ice still counts as 1 in the free share.
  EXPECT_DOUBLE_EQ(share[1].glacierCells, 0.25);
  EXPECT_DOUBLE_EQ(share[1].freeCells, 0.75);
  EXPECT_FALSE(share[2].hasGlacier);
  EXPECT_DOUBLE_EQ(share[2].freeCells, 1);
}

// The mark goes in front of the last dot, so "a.b.txt" keeps its first dot. A name without a dot
// gets the mark at its end.
TEST(UnsaturatedZoneSetupNames, TheImmobilisedTableNameTakesItsMark) {
  const std::pair<std::string, std::string> cases[] = {
      {"sb2.txt", "sb2_immo.txt"}, {"a.b.txt", "a.b_immo.txt"}, {"sb2", "sb2_immo"}};
  for (const auto& [in, out] : cases) EXPECT_EQ(ImmobilisedTableName(in), out);
}

}  // namespace

// Per-subbasin values that would make or lose water, and a codes line whose
// codes do not rise, stop with 10; a sub-step bound outside its kind, 17.
TEST_F(UnsaturatedZoneSetup, ImpossibleValuesAreRefused) {
  struct Case {
    std::string codes;
    int row;  // value row replaced, -1 none
    std::string text;
    int code;
    std::string message;
  };
  const std::string table = "impossible value in the per-subbasin table of unsatzon_model, ";
  const Case cases[] = {
      {"1 8", 0, "0 2", 0, ""},
      {"1 8", 0, "-1 2", 10, table + "kelsqd[1]: -1 read, expected a number >= 0"},
      {"1 8", 1, "20 -0.5", 10, table + "kelsqi[8]: -0.5 read, expected a number >= 0"},
      {"1 8", 2, "-0.5 0.6", 10,
       table + "channel network density[1]: -0.5 read, expected a number >= 0"},
      {"1 8", 4, "0.9 -1e-3", 10,
       table + "QB-Red.Faktor[8]: -1e-3 read, expected a number in [0, 1000]"},
      {"1 8", 4, "0.9 1e308", 10,
       table + "QB-Red.Faktor[8]: 1e308 read, expected a number in [0, 1000]"},
      {"1 8", 4, "0.9 1000", 0, ""},
      {"1 8", 5, "0.1 1.5", 10,
       table + "SnowRunoff_fraction[8]: 1.5 read, expected a number in [0, 1]"},
      {"1 8 2", -1, "", 10,
       "error! the codes line \"1 8 2 codes\" of unsatzon_model does not list"},
      {"1 5 3 8", -1, "", 10, "error! the codes line \"1 5 3 8 codes\" of unsatzon_model"},
      {"1 3 3 8", -1, "", 10, "error! the codes line \"1 3 3 8 codes\" of unsatzon_model"},
  };
  for (const Case& k : cases) {
    Section s;
    s.codes = k.codes;
    if (k.row >= 0) s.values[static_cast<std::size_t>(k.row)] = k.text;
    EXPECT_EQ(Make(s.Text()), k.code) << k.message << setting.Console();
    EXPECT_TRUE(Logged(k.message)) << setting.Console();
  }
  // Used three times below with other dynamic lines. Method 3 is needed, because Text() writes
  // those lines for no other method.
  Section dynamic;
  dynamic.method = "3";
  dynamic.dynamicLines = "-30 minimum step\nsub.txt 1001 stat\nsub.asc\n1 code\n";
  EXPECT_EQ(Make(dynamic.Text()), 17);
  EXPECT_TRUE(
      Logged("section [unsatzon_model], minimum dynamic time step in secounds: -30 read, "
             "expected a number >= 0"))
      << setting.Console();
  // Without a shortest water sub-step a thin or fast layer split the hour
  // beyond what a double counts in ones, and its loop never ended.
  const auto minimumStep = [](const std::string& seconds) {
    return seconds + " minimum step\nsub.txt 1001 stat\nsub.asc\n1 code\n";
  };
  // The limit is 3600 s / 1e9 = 3.6e-6 s. The second value is what the message shows: the number
  // is printed again and not quoted, so 1e-6 appears as 1e-06.
  for (const auto& [minimum, shown] : {std::pair{"0", "0"}, std::pair{"1e-6", "1e-06"}}) {
    dynamic.dynamicLines = minimumStep(minimum);
    EXPECT_EQ(Make(dynamic.Text()), 17) << minimum;
    EXPECT_TRUE(Logged(std::string("section [unsatzon_model], minimum dynamic time step in "
                                   "secounds: ") +
                       shown +
                       " read, expected a number >= 3.6e-06: the module sub-step of 3600 s split "
                       "into at most 1e9 water sub-steps"))
        << setting.Console();
  }
  setting.reader.Give("temperature", "t.asc", [](int, int) { return 5.0; });
  const auto heat = [](const std::string& shortest, const std::string& longest,
                       const std::string& factor = "1", const std::string& share = "1",
                       const std::string& thawing = "1") {
    std::string h = "[heat_transfer]\n1 on\n2 method\n0\n0\n12\n-0.007\n";
    for (int k = 7; k <= 17; ++k) h += "1 constant\n";
    for (const std::string& line : {factor, share, shortest, longest, std::string("1"), thawing})
      h += line + " constant\n";
    return h + "temp.txt point\nthaw.txt 1001 stat\ntemper.stk\n3 code\nthaw.asc\n4 code\n";
  };
  // Equal bounds leave one possible sub-step and are accepted; only a longest step below the
  // shortest one is refused.
  EXPECT_EQ(Make(Section().Text() + heat("60", "60")), 0) << setting.Console();
  // No sub-step between the bounds; no freezing curve without a positive
  // factor; a share above 1; a negative n-factor.
  const std::pair<std::string, std::string> heatCases[] = {
      {heat("600", "60"),
       "line 112, section [heat_transfer], dTModLongestStep: 60 read, expected a number >= 600 "
       "(not "
       "shorter than dTModShortestStep)"},
      {heat("0", "60"), "dTModShortestStep: 0 read, expected a number > 0"},
      {heat("60", "60", "0"), "dTModFactor: 0 read, expected a number > 0"},
      {heat("60", "60", "1", "1.5"), "dTModSEForStat: 1.5 read, expected a number in [0, 1]"},
      {heat("60", "60", "1", "1", "-1"), "dTModNFactorThawing: -1 read, expected a number >= 0"},
  };
  for (const auto& [text, message] : heatCases) {
    EXPECT_EQ(Make(Section().Text() + text), 17) << message;
    EXPECT_TRUE(Logged(message)) << setting.Console();
  }
  // A van Genuchten n far beyond any soil's overflowed the freezing curve's
  // derivative, and every frozen layer's water ran to nan.
  soils[1].Par_n[2] = 1e5;
  // In the van Genuchten model used here m is 1 - 1/n, so both change together. The record then
  // stays consistent, and the size of n alone is the reason for the refusal.
  soils[1].Par_m[2] = 1 - 1 / soils[1].Par_n[2];
  EXPECT_EQ(Make(Section().Text() + heat("60", "60")), 29);
  EXPECT_TRUE(
      Logged("impossible value in [soil_table], soil type 7 loam, layer 2, Par_n: 100000 read, "
             "expected a van Genuchten n whose freezing curve stays finite (alpha 3.6, "
             "dTModFactor 1)"))
      << setting.Console();
  // The setting points to this table, so the normal loam has to be back before the next Make().
  soils = kalmo_test::LoamTable({10});
  // A read mode no module knows.
  Section unknownMode;
  unknownMode.readMode = "7";
  EXPECT_EQ(Make(unknownMode.Text()), 17);
  EXPECT_TRUE(
      Logged("section [unsatzon_model], read control parameter for storage grids: 7 read, "
             "expected a read mode from 0 to 4"))
      << setting.Console();
  // A negative maximum ponding storage was refused only for a lake's level.
  setting.reader.Give("max_ponding_storage", "pond.asc",
                      [](int r, int c) { return r == 2 && c == 3 ? -0.005 : 0.5; });
  Section ponds;
  ponds.pond = "1";
  // The ponding grid is checked cell by cell, and the message gives the row and column of the bad
  // one, with the value in metres as it was read.
  EXPECT_EQ(Make(ponds.Text()), 22);
  EXPECT_TRUE(
      Logged("impossible value in grid pond.asc (max_ponding_storage), row 2, column 3: "
             "-0.005 read, expected a number >= 0"))
      << setting.Console();
  // The limit itself is allowed. The ponding grid with its negative value is still registered, but
  // this section leaves the pond switch at 0, so it does not stop the start.
  dynamic.dynamicLines = minimumStep("3.6e-6");
  EXPECT_EQ(Make(dynamic.Text()), 0) << setting.Console();
}

// A stored water content outside what its layer holds, or a stored value
// that is not finite, stops a warm start with 22.
TEST_F(UnsaturatedZoneSetup, ImpossibleStoredStateIsRefused) {
  StoreState();
  const SoilTypeRecord& loam = soils[1];
  const double saturated = loam.theta_sat[3], residual = loam.theta_res[3];
  struct Case {
    const char* stack;
    int level;
    double value;
    int code;
  };
  const Case cases[] = {
      {"theta", 3, saturated + 0.0005, 0},
      {"theta", 3, saturated + 0.01, 22},
      {"theta", 3, residual - 0.01, 22},
      {"theta", 1, 0.0, 0},
      {"theta", 1, -0.01, 22},
      {"theta", 2, std::nan(""), 22},
      {"hydraulic_heads", 4, INFINITY, 22},
  };
  const std::string dir = setting.reader.outputDirectory;
  for (const Case& k : cases) {
    // Starts each case from a fresh cold start and rewrites the files, so the value spoiled in the
    // case before is gone.
    StoreState();
    Stack s = GetStack(k.stack);
    // Changes the registered stack of the running model. The file written next then differs from a
    // valid state in this one value of cell (1, 2), and the refusal must name exactly that place.
    s[1][2][k.level] = k.value;
    const std::string file = std::string(k.stack) == "theta" ? "grid32.asc" : "grid34.asc";
    model->WriteStack(file, s, 10, false, true);
    Section warm;
    // Assigned as a string: GCC 12 sees an overlap in assigning the literal
    // here that is none (-Wrestrict).
    warm.readMode = std::string("1");
    EXPECT_EQ(Make(warm.Text()), k.code) << k.stack << " " << k.value << setting.Console();
    if (k.code != 0) {
      EXPECT_TRUE(Logged("impossible value in stack " + file + " (" + k.stack +
                         "), row 1, column 2, level " + std::to_string(k.level)))
          << setting.Console();
    }
  }
}
