/*
 * Tests how CreateHRUs turns the [SpinUp] section of a control file and the basin's grids into
 * hydrologic response units. Basins are written into a temporary folder and set up by a
 * SetUpReader; CreateHRUs then fills the spin-up values, the list of units and two grids, one with
 * the cells' unit numbers and one marking the units' master cells. The set-up has to succeed
 * first, because CreateHRUs works on the data it leaves in the reader. The tests compare list,
 * grids, output files and thrown codes, for units built from classes, units given as a grid and
 * refused sections.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "serial_reader.h"
#include "set_up_control_file.h"

using kalmo_test::BasinOptions;
using kalmo_test::CellRule;
using kalmo_test::kN;
using kalmo_test::SetUpReader;
using kalmo_test::TempDir;

namespace {

// A basin with the grids "elev" and "slope" of the rules and a [SpinUp]
// section, set up; then its HRUs.
struct HruBasin {
  // Declared before run, so the folder is destroyed after the reader that was set up from it.
  TempDir dir;
  std::unique_ptr<SetUpReader> run;
  // No test expects -1, so a value that CreateHRUs leaves unset shows up in the comparisons.
  int spinUp = -1, pre = -1, repeats = -1;
  std::vector<HRURecord> list;
  int code = 0;

  HruBasin(const std::string& spinUpSection, const CellRule& elevation, const CellRule& slope) {
    BasinOptions o;
    // The grid lines of [SpinUp] refer to these identifiers; one that is not known, such as snow,
    // ends in code 33.
    o.standardGrids = {"elev.asc elev 0", "slope.asc slope 0"};
    o.extraSections = spinUpSection;
    const std::string control = kalmo_test::WriteBasin(dir.path(), o);
    kalmo_test::WriteTextFile(dir.path() + "/in/elev.asc",
                              kalmo_test::AsciiGrid(kalmo_test::GridOf(elevation)));
    kalmo_test::WriteTextFile(dir.path() + "/in/slope.asc",
                              kalmo_test::AsciiGrid(kalmo_test::GridOf(slope)));
    run = std::make_unique<SetUpReader>(control);
    // code first holds the result of the set-up, then the code thrown by CreateHRUs, 0 if nothing
    // was thrown. A failed set-up is reported by the EXPECT and skips CreateHRUs, so a refusal
    // that a test expects has to come from CreateHRUs.
    code = run->Run();
    EXPECT_EQ(code, 0) << run->console();
    if (code == 0)
      code = kalmo_test::ThrownCode([&] { run->d->CreateHRUs(spinUp, pre, repeats, list); });
  }
  Grid Units() { return run->Get("HydrologicResponseUnits"); }
  Grid Masters() { return run->Get("MasterHydrologicResponseUnits"); }
};

// Read in this order: spin-up switch, pre-spin-up switch, repeat count, number of grids, then a
// line per grid with identifier, class width and spacing. Elevation 1234 gives 1234 / 100 = 12.34,
// class 12; slope 36 gives sqrt(36) / 5 = 1.2, class 1.
const char* kTwoGrids = "[SpinUp]\n1\n1 pre-spin-up\n2\n2\nelev 100 lin\nslope 5 sqrt\n";

}  // namespace

TEST(HydrologicResponseUnits, NoSpinUpMakesNoUnits) {
  // With the switch at 0 the rest of the section has no effect: the 5 does not become the
  // pre-spin-up value, which comes back as 0.
  for (const char* section : {"", "[SpinUp]\n0 off\n5\n"}) {
    HruBasin b(
        section, [](int, int) { return 1.0; }, [](int, int) { return 1.0; });
    EXPECT_EQ(b.code, 0);
    EXPECT_EQ(b.spinUp, 0);
    EXPECT_EQ(b.pre, 0);
    EXPECT_EQ(b.repeats, 0);
    // Entry 0 is there even without units, with number 0 and an empty key. Units therefore start
    // at index 1, and a unit's number is its index in the list.
    ASSERT_EQ(b.list.size(), 1u);
    EXPECT_EQ(b.list[0].number, 0u);
    EXPECT_TRUE(b.list[0].key.empty());
    EXPECT_EQ(b.Units(), nullptr);
    EXPECT_EQ(b.Masters(), nullptr);
  }
}

TEST(HydrologicResponseUnits, KeysFromTheClassesOfTheGrids) {
  // Row 1 holds the worked example's cell (1234 m, slope 36: classes 12 and 1); row 2
  // a missing slope, row 3 a missing elevation, row 4 a negative slope.
  HruBasin b(
      kTwoGrids,
      [](int r, int c) {
        if (r == 3 && c == 2) return kN;
        // 1299 falls into class 12 just like 1234, so the cells from column 5 on form a unit of
        // their own only because their slope is missing.
        return r == 2 && c >= 5 ? 1299.0 : 1234.0;
      },
      [](int r, int c) {
        if (r == 2 && c >= 5) return kN;
        return r == 4 ? -36.0 : 36.0;
      });
  ASSERT_EQ(b.code, 0) << b.run->console();
  EXPECT_EQ(b.spinUp, 1);
  EXPECT_EQ(b.pre, 1);
  EXPECT_EQ(b.repeats, 2);
  ASSERT_EQ(b.list.size(), 3u);
  EXPECT_EQ(b.list[1].key, "0012'0001'");
  EXPECT_EQ(b.list[1].number, 1u);
  EXPECT_EQ(b.list[1].masterRow, 1);
  EXPECT_EQ(b.list[1].masterColumn, 3);  // the first valid cell
  EXPECT_EQ(b.list[2].key, "0012'");     // the slope missing: the elevation alone
  EXPECT_EQ(b.list[2].masterRow, 2);
  EXPECT_EQ(b.list[2].masterColumn, 5);
  const Grid units = b.Units(), masters = b.Masters();
  EXPECT_EQ(units[1][3], 1);
  EXPECT_EQ(masters[1][3], 1);
  // This cell belongs to unit 1 too, but the master grid carries the number in the master cell
  // alone.
  EXPECT_EQ(masters[1][4], kN);
  EXPECT_EQ(units[2][9], 2);
  EXPECT_EQ(units[4][3], 1);  // the root of |-36|
  // Outside the basin and where the first grid is missing: no HRU.
  EXPECT_EQ(units[3][2], kN);
  EXPECT_EQ(masters[3][2], kN);
  EXPECT_EQ(units[1][1], kN);
  // Written per process and whole.
  for (const char* file : {"All_HydrologicResponseUnits_000", "Master_HydrologicResponseUnits_000",
                           "All_HydrologicResponseUnits", "Master_HydrologicResponseUnits"})
    EXPECT_TRUE(kalmo_test::FileExists(b.dir.path() + "/out/" + file)) << file;
}

TEST(HydrologicResponseUnits, UnitsGivenAsAStandardGrid) {
  // The first three valid cells hold 7, 7 and 3, the others 3.
  TempDir dir;
  BasinOptions o;
  o.standardGrids = {"units.asc HydrologicResponseUnits 0"};
  // With 0 grids there are no classes to build: the units come from the standard grid
  // HydrologicResponseUnits, and without that grid the call ends in code 1030.
  o.extraSections = "[SpinUp]\n1\n0\n1\n0 grids\n";
  const std::string control = kalmo_test::WriteBasin(dir.path(), o);
  kalmo_test::WriteTextFile(dir.path() + "/in/units.asc",
                            kalmo_test::AsciiGrid(kalmo_test::GridOf([](int r, int c) {
                              return r == 1 && (c == 3 || c == 4) ? 7.0 : 3.0;
                            })));
  SetUpReader run(control);
  ASSERT_EQ(run.Run(), 0) << run.console();
  int spinUp = 0, pre = 0, repeats = 0;
  std::vector<HRURecord> list;
  run.d->CreateHRUs(spinUp, pre, repeats, list);
  ASSERT_GE(list.size(), 3u);
  // The given values become the keys, and the units are numbered in the order they are met: 7
  // comes first and becomes 1, 3 becomes 2. The grid read back below holds these new numbers, not
  // the given ones.
  EXPECT_EQ(list[1].key, "7");
  EXPECT_EQ(list[1].masterColumn, 3);
  EXPECT_EQ(list[2].key, "3");
  const Grid units = run.Get("HydrologicResponseUnits");
  EXPECT_EQ(units[1][3], 1);
  EXPECT_EQ(units[1][4], 1);
  EXPECT_EQ(units[1][5], 2);
  EXPECT_EQ(run.Get("MasterHydrologicResponseUnits")[1][5], 2);
  EXPECT_EQ(run.Get("MasterHydrologicResponseUnits")[1][4], kN);
}

TEST(HydrologicResponseUnits, GivenUnitsOfAnotherFolderAreWrittenIntoTheOutputFolder) {
  // Before, the units gathered at set-up were written under the grid's
  // name as given: "../in/units.asc" replaced the user's grid in in/.
  TempDir dir;
  BasinOptions o;
  // The path goes up a folder and back into in/, so it names the very file written below. Output
  // must keep the file name only and drop the folders.
  o.standardGrids = {"../in/units.asc HydrologicResponseUnits 0"};
  o.extraSections = "[SpinUp]\n1\n0\n1\n0 grids\n";
  const std::string control = kalmo_test::WriteBasin(dir.path(), o);
  const std::string given = kalmo_test::AsciiGrid(kalmo_test::GridOf([](int, int) { return 3.0; }));
  kalmo_test::WriteTextFile(dir.path() + "/in/units.asc", given);
  SetUpReader run(control);
  ASSERT_EQ(run.Run(), 0) << run.console();
  int spinUp = 0, pre = 0, repeats = 0;
  std::vector<HRURecord> list;
  run.d->CreateHRUs(spinUp, pre, repeats, list);
  EXPECT_EQ(kalmo_test::ReadTextFile(dir.path() + "/in/units.asc"), given);
  EXPECT_FALSE(kalmo_test::FileExists(dir.path() + "/in/units.asc_000"));
  // The unit grid keeps the name of the given file here, whereas units built from classes are
  // written as All_HydrologicResponseUnits.
  for (const char* file : {"units.asc_000", "units.asc", "MasterHydrologicResponseUnits_000"})
    EXPECT_TRUE(kalmo_test::FileExists(dir.path() + "/out/" + file)) << file;
}

TEST(HydrologicResponseUnits, ErrorsOfTheSection) {
  struct Case {
    std::string section;
    int code;
    std::string message;
  };
  const std::string longName(200, 'g');
  // The first cases break off or spoil the section one value later each time, so the message must
  // name the value that failed. A class width of 0 cannot divide anything and is refused; 0.1
  // gives 1234 / 0.1 = 12340, beyond the 10'000 classes that a four-digit key part can tell apart.
  for (const Case& k : {
           Case{"[SpinUp]\non\n", 17, "error in control file, SpinUp-switch not found; "},
           Case{"[SpinUp]\n1\n", 17, "error in control file, doTemperaturePreSpinUp not found; "},
           Case{"[SpinUp]\n1\n0\nmany\n", 17, "error in control file, repeatCnt not found; "},
           Case{"[SpinUp]\n1\n0\n1\n", 17, "error in control file, numGrids not found; "},
           Case{"[SpinUp]\n1\n0\n1\n-1\n", 17, "numGrids"},
           Case{"[SpinUp]\n1\n0\n1\n1\nelev lin\n", 17, " error reading HRU defintions "},
           Case{"[SpinUp]\n1\n0\n1\n1\nelev 0 lin\n", 17, " error reading HRU defintions "},
           Case{"[SpinUp]\n1\n0\n1\n1\n" + longName + " 5 lin\n", 17, "HRU defintions"},
           Case{"[SpinUp]\n1\n0\n1\n1\nsnow 5 lin\n", 33, "Wether snow, [snow] or snow"},
           Case{"[SpinUp]\n1\n0\n1\n1\nelev 0.1 lin\n", 1031,
                "Creating HRUs resulted in a re-classify result of 12340 for grid elev at row=1 "
                "and col=3. Only 10'000 Classes are allowed for each grid."},
           // A spacing like sqrt spaced the classes evenly.
           Case{"[SpinUp]\n1\n0\n1\n1\nelev 100 Sqrt\n", 17,
                ", section [SpinUp], spacing of grid elev: \"Sqrt\" "
                "read, expected lin, linear or sqrt; did you mean sqrt?"},
           Case{"[SpinUp]\n1\n0\n1\n1\nelev 100 sqr\n", 17, "did you mean sqrt?"},
           // The switch's line left out: the next line's 0 was taken for it.
           Case{"[SpinUp]\n0 doTemperaturePreSpinUp\n1 repeatCnt\n1 numGrids\nelev 100 lin\n", 17,
                "error in control file, numGrids not found; not found!\n"},
           Case{"[SpinUp]\n1\n0\n1\n0\n", 1030,
                "standard grid with identifier HydrologicResponseUnits not found (Hydrologic "
                "Respond Units, HRU; used for SpinUp mode)"},
       }) {
    HruBasin b(
        k.section, [](int, int) { return 1234.0; }, [](int, int) { return 36.0; });
    EXPECT_EQ(b.code, k.code) << k.section;
    EXPECT_TRUE(b.run->Logged(k.message)) << k.section << "\n" << b.run->console();
  }
}

TEST(HydrologicResponseUnits, AnotherSpacingWordSpacesEvenlyAndIsNamed) {
  // The root applies to use_sqrt as well: sqrt(1234) is about 35.1, and divided by 100 that is
  // class 0. The word lg2 gives the even class 12, as lin does.
  const std::pair<const char*, const char*> cases[] = {
      {"lin", "0012'"}, {"use_sqrt", "0000'"}, {"lg2", "0012'"}};
  for (const auto& [spacing, key] : cases) {
    HruBasin b(
        std::string("[SpinUp]\n1\n0\n1\n1\nelev 100 ") + spacing + "\n",
        [](int, int) { return 1234.0; }, [](int, int) { return 36.0; });
    ASSERT_EQ(b.code, 0) << b.run->console();
    ASSERT_EQ(b.list.size(), 2u) << spacing;
    EXPECT_EQ(b.list[1].key, key) << spacing;
    // Both sides are truth values: the warning has to appear for lg2 and must be absent for the
    // two other words.
    EXPECT_EQ(b.run->Logged("unknown keyword"), std::string(spacing) == "lg2") << spacing;
  }
  HruBasin named(
      "[SpinUp]\n1\n0\n1\n1\nelev 100 lg2\n", [](int, int) { return 1234.0; },
      [](int, int) { return 36.0; });
  EXPECT_TRUE(
      named.run->Logged(", section [SpinUp], spacing of grid elev: \"lg2\" read, "
                        "expected lin, linear or sqrt: its classes are spaced evenly (lin)"))
      << named.run->console();
}
