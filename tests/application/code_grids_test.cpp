// The land-use, multilayer, irrigation and soil-type code grids checked
// against their tables and renumbered to table positions, on one process.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "application/defltuzr.h"
#include "framework/grid_registry.h"
#include "serial_reader.h"
#include "set_up_control_file.h"
#include "test_support.h"

using kalmo_test::SerialReader;
using kalmo_test::ThrownCode;

namespace {

// Marks a hole. In a cell of the zone grid the land-use and soil checks refuse it with 25; outside
// the zone grid, in column 4, it passes and stays.
constexpr double N = kNodata;
// The expected messages are searched for as whole strings, so the length must equal that of the
// rule the program logs.
const std::string kRule(71, '-');

// One row of three valid cells and one outside the zone grid.
const std::vector<std::string> kRow = {"111."};

// Entry 0 carries the number of codes and the records follow from 1, so a code's position in the
// argument plus one is what the checks write into the grid: with {5, 1, 7}, code 7 becomes 3.
LanduseTable Landuses(const std::vector<int>& codes) {
  LanduseTable t;
  t.emplace_back(static_cast<int>(codes.size()));
  for (int code : codes) t.emplace_back(code);
  return t;
}

// Same layout as Landuses. The records have a code and no layers, which is enough because the code
// checks are the only readers here.
SoilTypeTable Soils(const std::vector<int>& codes) {
  SoilTypeTable t;
  t.emplace_back(static_cast<int>(codes.size()));
  for (int code : codes) t.emplace_back(code);
  return t;
}

// Sized for entry 0 plus one record per code, with the codes assigned afterwards; an empty
// argument leaves entry 0 with code 0.
IrrigationTable Irrigations(const std::vector<int>& codes) {
  IrrigationTable t(codes.size() + 1);
  t[0].code = static_cast<int>(codes.size());
  for (std::size_t k = 0; k < codes.size(); ++k) t[k + 1].code = codes[k];
  return t;
}

// Entries (code, layer codes); a layer code of -9999 marks a missing layer.
MultilayerLanduseTable Multilayers(const std::vector<std::pair<int, std::vector<int>>>& entries) {
  MultilayerLanduseTable t;
  t.emplace_back(static_cast<int>(entries.size()));
  for (const auto& [code, layers] : entries) {
    // The reference holds only until the next emplace_back may move the records, so the entry is
    // completed within this pass of the loop.
    MultilayerLanduseRecord& e = t.emplace_back(code);
    e.layerCount = static_cast<int>(layers.size());
    // The braces make a single element holding the count, not that many zeros. The layer codes
    // then start at index 1: {30, -9999} is stored as {2, 30, -9999}.
    e.layerCodes = {e.layerCount};
    e.layerCodes.insert(e.layerCodes.end(), layers.begin(), layers.end());
    // Copied before any check runs, so it keeps the codes of the control file while layerCodes is
    // renumbered.
    e.layerCodesAsRead = e.layerCodes;
  }
  return t;
}

// Fetches the grid by its current internal name, so it also shows whether a renamed or newly made
// grid is registered. Indices start at 1, and the four columns are those of kRow.
std::vector<double> RowOf(SerialReader& s, const std::string& name) {
  const Grid g = s.Get(name);
  return {g[1][1], g[1][2], g[1][3], g[1][4]};
}

// A fresh reader with its own log for one case. captured must stay declared before s: members are
// initialised in this order, and s is given the address of captured's log.
struct Reader {
  kalmo_test::CapturedLog captured;
  SerialReader s{kRow, 100, defaultini::kRichardsVariant, &captured.log()};
  // Registers a one-row grid and returns its index, which the checks take as their argument. The
  // lambda keeps its own copy of values and maps column c, counted from 1, to values[c - 1]; four
  // values are needed.
  int Give(const std::string& name, const std::string& file, std::vector<double> values) {
    return s.Give(name, file,
                  [values](int, int c) { return values[static_cast<std::size_t>(c - 1)]; });
  }
  std::string Log() const { return captured.console(); }
};

}  // namespace

// Chaining would be replacing code after code in the same cells: with table {5, 1, 7} a cell of 5
// would become 1 and then, as code 1, become 2. The expected 1 shows that each cell is replaced
// once, from the value it was read with.
TEST(CodeGrids, CodesBecomeTablePositionsWithoutChaining) {
  struct Case {
    std::vector<int> table;
    std::vector<double> grid, expected;
    std::vector<std::string> replacements;
  };
  // Column 4 lies outside the zone grid: a code the table knows is renumbered there too (5 becomes
  // 1), while an unknown one such as 9 is left as it is.
  const Case cases[] = {
      {{5, 1, 7},
       {5, 1, 7, 5},
       {1, 2, 3, 1},
       {"5 replaced by 1 ...", "1 replaced by 2 ...", "7 replaced by 3 ..."}},
      {{1, 2, 3}, {3, 1, 2, 9}, {3, 1, 2, 9}, {}},
      // Outside the zone grid a missing code is no error, a fraction stays.
      {{2, 4}, {4, 2, 4, 3.5}, {2, 1, 2, 3.5}, {"2 replaced by 1 ...", "4 replaced by 2 ..."}},
  };
  for (const Case& k : cases) {
    Reader r;
    r.s.d->Tables().Replace(Landuses(k.table));
    const int index = r.Give("landuse", "landuse.asc", k.grid);
    r.s.d->CheckLanduseCodes(index);
    EXPECT_EQ(RowOf(r.s, "landuse"), k.expected);
    const std::string log = r.Log();
    const std::size_t replacing = log.find("2.:replacing codes in land use grid landuse.asc");
    ASSERT_NE(replacing, std::string::npos) << log;
    // Also fails when the checking line is missing, since find then returns npos, the largest
    // value.
    EXPECT_LT(log.find("1.: checking codes in land use grid"), replacing);
    // Each search starts where the previous line was found, so the replacements must be logged in
    // table order. In the third case the grid meets 4 first, yet the line for 2 has to come first.
    std::size_t at = replacing;
    for (const std::string& line : k.replacements) {
      const std::size_t next = log.find(line, at);
      EXPECT_NE(next, std::string::npos) << line << " in order in\n" << log;
      at = next;
    }
    // Codes that already equal their positions must not be reported as replaced.
    if (k.replacements.empty()) {
      EXPECT_EQ(log.find(" replaced by "), std::string::npos) << log;
    }
  }
}

// Each case puts one bad cell inside the zone grid and expects both the thrown code and the logged
// text. A hole gives 25, whichever of these grids it is in; an unknown code gives 31, 311 or 32
// depending on the table that lacks it.
TEST(CodeGrids, CodesMissingFromTheirTableStopTheRun) {
  // The values index names[] in the loop below, so both lists must keep the same order.
  enum Kind { kLanduse, kMultilayer, kIrrigation, kSoil };
  struct Case {
    Kind kind;
    std::vector<double> grid;
    int code;
    std::string message;
  };
  const Case cases[] = {
      {kLanduse,
       {3, 9, 3, 3},
       31,
       "\n" + kRule +
           "\nland use 9 in grid codes.asc (landuse)\nis not present in the land use "
           "table in the control file \n" +
           kRule + "\n\nfirst at row 1, column 2"},
      // A fraction would pass a truncating check and select no record.
      {kLanduse, {3, 3.5, 3, 3}, 31, "land use 3.5 in grid codes.asc (landuse)"},
      // A hole is no code the table lacks: it was "land use -9999 ... is not
      // present", soil type -9999 the same, where the docs promise the hole.
      {kLanduse,
       {3, N, 3, 3},
       25,
       "In codes.asc is a hole at x/y = 2/1: the modules need a land use at every cell of the "
       "zone grid"},
      {kMultilayer, {100, 100, N, 100}, 25, "In codes.asc is a hole at x/y = 3/1: the modules"},
      {kSoil,
       {3, 3, N, 3},
       25,
       "In codes.asc is a hole at x/y = 3/1: the soil model needs a soil type at every cell of "
       "the zone grid"},

      {kMultilayer,
       {100, 7, 100, 100},
       311,
       "land use 7 in grid codes.asc (landuse)\nis not present in the multilayer-landuse-table in "
       "the control file \n" +
           kRule},
      {kIrrigation,
       {0, 2, 1, 0},
       31,
       "\n" + kRule +
           "\nirrigation type 2 in grid codes.asc (irrigation_codes)\nis not present in "
           "the irrigation table in the control file \n" +
           kRule + "\n\n"},
      {kIrrigation, {0, 0.5, 1, 0}, 31, "irrigation type 0.5 in grid"},
      // nan is not a code of 0 or less that names no entry.
      {kIrrigation, {0, std::nan(""), 1, 0}, 31, "irrigation type nan in grid"},
      {kSoil,
       {3, 4, 3, 3},
       32,
       "\n" + kRule +
           "\nsoil type 4 in grid codes.asc (soil_types)\nis not present in the "
           "control file \n" +
           kRule + "\n\nfirst at row 1, column 2"},
      {kSoil, {3, 3.25, 3, 3}, 32, "soil type 3.25 in grid"},
  };
  for (const Case& k : cases) {
    Reader r;
    r.s.d->Tables().Replace(Landuses({3}));
    r.s.d->Tables().Replace(Soils({3}));
    r.s.d->Tables().Replace(Irrigations({1}));
    // Set for this kind only: once a multilayer table exists, CheckLanduseCodes looks the grid's
    // codes up there instead of in the land-use table. Its layer code 3 must itself be a land use,
    // or the check would stop with 312.
    if (k.kind == kMultilayer) r.s.d->Tables().Replace(Multilayers({{100, {3}}}));
    const char* names[] = {"landuse", "landuse", "irrigation_codes", "soil_types"};
    const int index = r.Give(names[k.kind], "codes.asc", k.grid);
    int thrown = 0;
    if (k.kind == kIrrigation)
      thrown = ThrownCode([&] { r.s.d->check_irrig_Codes(index); });
    else if (k.kind == kSoil)
      thrown = ThrownCode([&] { r.s.d->check_SOIL_Codes(index); });
    else
      thrown = ThrownCode([&] { r.s.d->CheckLanduseCodes(index); });
    EXPECT_EQ(thrown, k.code) << k.message;
    EXPECT_NE(r.Log().find(k.message), std::string::npos) << r.Log();
  }
}

// The 1 in column 3 is the cell that is refused; the 5 in column 4 is outside the zone grid and
// would not be looked up.
TEST(CodeGrids, EmptyTableRefusesEveryValidCell) {
  Reader r;
  r.s.d->Tables().DropIrrigationTable();
  const int index = r.Give("irrigation_codes", "irr.asc", {0, 0, 1, 5});
  EXPECT_EQ(ThrownCode([&] { r.s.d->CheckIrrigationGrid(index); }), 31);
  // Without cells to look up there is nothing to refuse.
  Reader quiet;
  // Codes of 0 or less name no irrigation entry and 5 is outside the zone grid, so nothing is
  // looked up. The check is called without ThrownCode: an exception would fail the test.
  const int zeros = quiet.Give("irrigation_codes", "irr.asc", {0, -1, 0, 5});
  quiet.s.d->CheckIrrigationGrid(zeros);
  EXPECT_EQ(RowOf(quiet.s, "irrigation_codes"), (std::vector<double>{0, -1, 0, 5}));
}

TEST(CodeGrids, IrrigationZerosStayAndSoilGridIsKept) {
  Reader r;
  // Code 4 stands at position 1 and code 2 at position 2, so 4 becomes 1 and 2 keeps its value,
  // while the zeros are left alone.
  r.s.d->Tables().Replace(Irrigations({4, 2}));
  const int irrigation = r.Give("irrigation_codes", "irr.asc", {0, 2, 4, 0});
  r.s.d->check_irrig_Codes(irrigation);
  EXPECT_EQ(RowOf(r.s, "irrigation_codes"), (std::vector<double>{0, 2, 1, 0}));

  r.s.d->Tables().Replace(Soils({30, 10}));
  const int soil = r.Give("soil_types", "soil.asc", {10, 30, 10, N});
  r.s.d->check_SOIL_Codes(soil);
  EXPECT_EQ(RowOf(r.s, "soil_types"), (std::vector<double>{2, 1, 2, N}));
  // Besides renumbering, the soil check leaves the registered grid itself, not a copy, in
  // soilTypeGrid.
  EXPECT_EQ(r.s.d->soilTypeGrid, r.s.Get("soil_types"));
  EXPECT_NE(r.Log().find("1.: checking soil type codes"), std::string::npos);
  EXPECT_NE(r.Log().find("2.:replacing soil type codes soil.asc"), std::string::npos);

  // An absent grid is no error.
  r.s.d->check_SOIL_Codes(0);
  r.s.d->CheckLanduseCodes(0);
}

TEST(CodeGrids, WithoutMultilayerTableTheLanduseGridIsItsOnlyLayer) {
  Reader r;
  r.s.d->Tables().Replace(Landuses({8}));
  // 8 becomes 1 in the three zone cells. The 1 in column 4 is not in the table and stays, which is
  // why the whole row reads 1 afterwards.
  const int index = r.Give("landuse", "landuse.asc", {8, 8, 8, 1});
  r.s.d->CheckLanduseCodes(index);
  r.s.d->SetUpLanduseLayers();
  EXPECT_EQ(r.s.d->LanduseGrids().LanduseLayerCount(), 1);
  // The grid is renamed in place under the same index; no second grid is made for the single
  // layer.
  EXPECT_EQ(r.s.table[index].internalName, "landuse1");
  // Layers count from 1, and entry 0 is filled as well: with a single layer both entries refer to
  // the same grid.
  ASSERT_EQ(r.s.d->LanduseGrids().LanduseLayers().size(), 2u);
  EXPECT_EQ(r.s.d->LanduseGrids().LanduseLayers()[0], r.s.table[index].grid);
  EXPECT_EQ(r.s.d->LanduseGrids().LanduseLayers()[1], r.s.table[index].grid);
  EXPECT_EQ(RowOf(r.s, "landuse1"), (std::vector<double>{1, 1, 1, 1}));

  // With no land-use grid given, the set-up of the layers passes and leaves none.
  Reader none;
  none.s.d->SetUpLanduseLayers();
  EXPECT_TRUE(none.s.d->LanduseGrids().LanduseLayers().empty());
  EXPECT_EQ(none.s.d->LanduseGrids().LanduseLayerCount(), 0);
}

TEST(CodeGrids, MultilayerCodesAndLayerGrids) {
  Reader r;
  // Land-use codes (2, 1, 30): layer code 1 becomes 2 and 2 becomes 1.
  r.s.d->Tables().Replace(Landuses({2, 1, 30}));
  r.s.d->Tables().Replace(Multilayers({{200, {1, 2}}, {100, {30, -9999}}}));
  // The grid holds multilayer codes here: 200 is entry 1 and 100 is entry 2. The 5 in column 4 is
  // in neither table and stays.
  const int index = r.Give("landuse", "landuse.asc", {100, 200, 100, 5});
  r.s.d->CheckLanduseCodes(index);
  EXPECT_EQ(RowOf(r.s, "landuse"), (std::vector<double>{2, 1, 2, 5}));
  const MultilayerLanduseTable& t = r.s.d->Tables().Multilayer();
  // The leading 2 is the layer count and is not renumbered. Layer codes 1 and 2 swap, which again
  // works only if each is replaced once; in the next entry the missing layer keeps -9999.
  EXPECT_EQ(t[1].layerCodes, (std::vector<int>{2, 2, 1}));
  EXPECT_EQ(t[2].layerCodes, (std::vector<int>{2, 3, -9999}));
  EXPECT_EQ(t[1].layerCodesAsRead, (std::vector<int>{2, 1, 2}));
  const std::string log = r.Log();
  EXPECT_NE(log.find("200 replaced by 1 ..."), std::string::npos) << log;
  EXPECT_NE(log.find("Code replacement in MultiLayer-Landuse 1: changed Layer-Code #1 from 1 to 2"),
            std::string::npos);
  EXPECT_NE(log.find("Code replacement in MultiLayer-Landuse 1: changed Layer-Code #2 from 2 to 1"),
            std::string::npos);
  EXPECT_NE(
      log.find("Code replacement in MultiLayer-Landuse 2: changed Layer-Code #1 from 30 to 3"),
      std::string::npos);

  // Has to follow CheckLanduseCodes: the layer grids are filled from the renumbered grid and the
  // renumbered layer codes. Cell 1 holds 2, so it takes entry 2's codes: 3 in landuse1 and -9999
  // in landuse2.
  r.s.d->SetUpLanduseLayers();
  EXPECT_EQ(r.s.d->LanduseGrids().LanduseLayerCount(), 2);
  // Unlike the case without a multilayer table, the grid keeps its name and the layers become
  // grids of their own beside it.
  EXPECT_EQ(r.s.table[index].internalName, "landuse");
  EXPECT_EQ(RowOf(r.s, "landuse1"), (std::vector<double>{3, 2, 3, N}));
  EXPECT_EQ(RowOf(r.s, "landuse2"), (std::vector<double>{-9999, 1, -9999, N}));
  EXPECT_EQ(r.s.Entry("landuse2").fileName, "landuse2");
  EXPECT_EQ(r.s.d->LanduseGrids().LanduseLayers()[2], r.s.Get("landuse2"));
  EXPECT_EQ(r.s.d->Standard().GridCount(), 2);
}

// Two faults share the code 312: a layer code the land-use table lacks, and a missing first layer.
// -9999 is accepted from the second layer on, as the test above shows. The line number in the
// second message is the entry's position in the table.
TEST(CodeGrids, MultilayerLayerCodesMustBeLanduses) {
  struct Case {
    std::vector<std::pair<int, std::vector<int>>> entries;
    std::string message;
  };
  const Case cases[] = {
      {{{100, {1, 99}}},
       "\n" + kRule +
           "\nError: not all layer codes from landuse 100 from MultiLayer_Landuse-"
           "Table\nare present in the landuse-table in the control file: Here, code 99 is "
           "missing.\n" +
           kRule + "\n\n"},
      {{{100, {1, 1}}, {200, {-9999, 1}}},
       "\n\n" + kRule +
           "\nError: the first Layer code of each MultiLayer-Landuse Entry \nmust be "
           "a valid entry (not 9999 or larger):\nHere, line 2 contains -9999 as first layer "
           "code.\n" +
           kRule + "\n\n"},
  };
  for (const Case& k : cases) {
    Reader r;
    r.s.d->Tables().Replace(Landuses({1}));
    r.s.d->Tables().Replace(Multilayers(k.entries));
    const int index = r.Give("landuse", "landuse.asc", {100, 100, 100, 100});
    EXPECT_EQ(ThrownCode([&] { r.s.d->CheckLanduseCodes(index); }), 312);
    EXPECT_NE(r.Log().find(k.message), std::string::npos) << r.Log();
  }
}

// A fraction in a grid whose cells are codes was read by its whole part (the
// zones, the regions, the river links), by the nearest whole number (the
// soil models' subbasins, the glaciers, the units) or matched no code (a
// lake's cells): a zone cell of 2.5 counted in zone 2 and headed subbasin
// 3's column of the tables "2". Every code grid stops the set-up with 22,
// naming the grid, the row, the column and the value; a whole number may
// end in a point and zeros.
TEST(CodeGrids, AFractionInAnyCodeGridStopsTheSetUp) {
  using kalmo_test::GridOf;
  struct Case {
    const char* identifier;
    const char* value;  // at row 3, column 5, a cell of zone 3
    const char* shown;  // as the message shows it; none when the set-up passes
  };
  const Case cases[] = {
      {"[zone_grid]", "2.5", "2.5"},
      // Zone 0 before.
      {"[zone_grid]", "-0.5", "-0.5"},
      {"[zone_grid]", "3.", nullptr},
      {"landuse", "10.5", "10.5"},
      {"soil_types", "17.25", "17.25"},
      {"irrigation_codes", "0.5", "0.5"},
      {"lake_codes", "1.5", "1.5"},
      // No int holds it.
      {"lake_codes", "3000000000", "3e+09"},
      {"lake_codes", "2.000", nullptr},
      {"GlacierCodes", "2.5", "2.5"},
      {"zonegrid_soilmodel", "2.5", "2.5"},
      {"river_links", "2.5", "2.5"},
      {"regression_regions", "2.00001", "2.00001"},
      {"HydrologicResponseUnits", "7.5", "7.5"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.identifier) + " " + k.value);
    const std::string identifier = k.identifier;
    // The test basin already has these three grids; any other identifier is added to its standard
    // grids as codes.asc.
    const bool own =
        identifier == "[zone_grid]" || identifier == "landuse" || identifier == "soil_types";
    kalmo_test::BasinOptions options;
    if (!own) options.standardGrids.push_back("codes.asc " + identifier + " 0");
    kalmo_test::TempDir dir;
    const std::string control = kalmo_test::WriteBasin(dir.path(), options);
    const std::string file = identifier == "[zone_grid]"  ? "zones.asc"
                             : identifier == "landuse"    ? "landuse.asc"
                             : identifier == "soil_types" ? "soils.asc"
                                                          : "codes.asc";
    // The cells around the bad one must hold whole numbers, so an added grid simply borrows the
    // zone numbers.
    kalmo_test::GridRows rows = identifier == "landuse"      ? GridOf(kalmo_test::BasinLanduse)
                                : identifier == "soil_types" ? GridOf(kalmo_test::BasinSoil)
                                                             : kalmo_test::kBasinZones;
    // Row 3, column 5 counted from 0. A number could not carry spellings such as "3." or "2.000",
    // so a marker is written and then swapped in the text; it must not occur earlier in the file.
    rows[2][4] = 12345;  // replaced by the value as written
    std::string text = kalmo_test::AsciiGrid(rows);
    text.replace(text.find("12345"), 5, k.value);
    // Written after WriteBasin, so that for the basin's own grids this version is the one the
    // set-up reads.
    kalmo_test::WriteTextFile(dir.path() + "/in/" + file, text);

    kalmo_test::SetUpReader run(control);
    // A whole number spelled with a point, such as "3." or "2.000", has to pass the complete
    // set-up.
    if (!k.shown) {
      EXPECT_EQ(run.Run(), 0) << run.console();
      continue;
    }
    EXPECT_EQ(run.Run(), 22) << run.console();
    // k.shown stands here instead of k.value because the message prints the number as parsed:
    // 3000000000 appears as 3e+09. A value beyond the int range gets the same text as a fraction.
    const std::string message = "impossible value in grid " + file + " (" + identifier +
                                "), row 3, column 5: " + k.shown +
                                " read, expected a code: a whole number from -2147483648 to "
                                "2147483647";
    EXPECT_TRUE(run.Logged(message)) << message << "\n" << run.console();
  }
}
