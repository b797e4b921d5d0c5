// Values the reference gives a range or a set of codes for, held to it by
// the set-up of the example basin: write codes are four digits of the
// documented set wherever a reader takes one, and each value that once ran
// without a word is refused naming the file, the line, the key, the value
// and what was expected.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "reference_scenes.h"
#include "test_support.h"

namespace {

struct Case {
  const char* what;
  const char* old;  // in the example's control file; empty: the file as it is
  const char* by;
  int code;  // 0: the set-up passes
  // In the log's FATAL entry (a WARNING's where the set-up passes), as its
  // XML file writes it.
  const char* expected;
  const char* control = "basin.ctl";  // of the example, set up as basin.ctl
  bool topmodel = false;              // set up by kalmovco
  // Where the entry says the value stands, and the word it names, when the
  // expected text does not hold them.
  const char* place = "basin.ctl, line ";
  const char* word = "";
};

constexpr const char* kTopmodel = "basin_topmodel.ctl";
constexpr const char* kSetUpCaught = "exceptions in ModellApplication::init() caught!";

std::string Edited(std::string text, const std::string& old, const std::string& by) {
  if (old.empty()) return text;
  const std::size_t at = text.find(old);
  EXPECT_NE(at, std::string::npos) << old;
  if (at != std::string::npos) text.replace(at, old.size(), by);
  return text;
}

}  // namespace

TEST(DocumentedCodes, ValuesOutsideTheirDocumentedSetAreRefusedWhereTheyAreRead) {
  const std::vector<Case> cases = {
      // The snow storage grid's write code: a tens digit of 9 keeps a sum
      // never written, a thousands digit of 3 is none of sum (1) and mean (2).
      {"snow 293", "253    # the month's maximum", "293", 17,
       "Writegrid of the total snow storage grid: 293 read, expected a write code"},
      {"snow 3253", "253    # the month's maximum", "3253", 17,
       "Writegrid of the total snow storage grid: 3253 read, expected a write code"},
      // A units digit of 8 writes the grid every step as "<name>.filled".
      {"snow 258", "253    # the month's maximum", "258", 0, ""},
      {"evaporation 9", "pot_evaporation.asc\n10", "pot_evaporation.asc\n9", 17,
       "Writegrid EVAP: 9 read, expected a write code"},
      {"groundwater -50", "gw_flow_y.asc\n50", "gw_flow_y.asc\n-50", 17,
       "Writegrid y-transmissivities: -50 read, expected a write code"},
      {"a statistics code of no type", "qd.stat 4024", "qd.stat 7024", 17,
       "name of the QDstatfiles: 7024 read, expected a statistics code"},
      {"output list -1", "[output_list]\n0\n", "[output_list]\n-1\n", 17,
       "number of subbasins in output list: -1 read, expected a number &gt;= 0"},
      {"LimitReduWet 1.01", "TReduWet = 0.9; HReduDry = 3.45; JulDays = 1 101 201 366; LAI = 5",
       "TReduWet = 0.9; LimitReduWet = 1.01; HReduDry = 3.45; JulDays = 1 101 201 366; LAI = 5", 29,
       "LimitReduWet: 1.01 read, expected a number in [0, 1]"},
      {"LimitReduWet -0.01", "TReduWet = 0.9; HReduDry = 3.45; JulDays = 1 101 201 366; LAI = 5",
       "TReduWet = 0.9; LimitReduWet = -0.01; HReduDry = 3.45; JulDays = 1 101 201 366; LAI = 5",
       29, "LimitReduWet: -0.01 read, expected a number in [0, 1]"},
      // A step of 0 minutes is no step: named as such, before it is
      // compared with min_to_int_end (63).
      {"regional superposition 0 minutes", "[RegionalSuperposition]\n0\n$time\n",
       "[RegionalSuperposition]\n1\n0\n", 17,
       "time interval: 0 read, expected a step of 1 to 1440 minutes"},
      // kalmovco's per-subbasin table: a word for a number, a row that
      // stops short or runs over two lines, and a row left out (the next
      // rows shift up, the last reads the read mode's line) named no file,
      // line or word.
      {"m 0,02", "0.02 0.025 0.025 0.03  #", "0,02 0.025 0.025 0.03  #", 10,
       "error reading m[1] for soil_model", kTopmodel, true, "basin.ctl, line 345, [soil_model]",
       "&quot;0,02&quot; read, expected a number"},
      {"m nan", "0.02 0.025 0.025 0.03  #", "nan 0.025 0.025 0.03  #", 10,
       "error reading m[1] for soil_model", kTopmodel, true, "basin.ctl, line 345, [soil_model]",
       "&quot;nan&quot; read, expected a number"},
      {"m 2e-2x", "0.02 0.025 0.025 0.03  #", "0.02 2e-2x 0.025 0.03  #", 10,
       "error reading m[2] for soil_model", kTopmodel, true, "basin.ctl, line 345, [soil_model]",
       "&quot;2e-2x&quot; read, expected a number"},
      {"m of three subbasins", "0.02 0.025 0.025 0.03  #", "0.02 0.025 0.025  #", 10,
       "error reading m[4] for soil_model", kTopmodel, true, "basin.ctl, line 345, [soil_model]",
       "the m line &quot;0.02 0.025 0.025&quot; ends after 3 values, expected 4"},
      {"m over two lines", "0.02 0.025 0.025 0.03  #", "0.02 0.025\n0.025 0.03  #", 10,
       "error reading m[3] for soil_model", kTopmodel, true, "basin.ctl, line 345, [soil_model]",
       "the m line &quot;0.02 0.025&quot; ends after 2 values, expected 4"},
      {"Tkorr left out", "2e-6 2e-6 2e-6 1e-6    # Tkorr: transmissivity scaling\n", "", 10,
       "error reading QDsnow[2] for soil_model", kTopmodel, true,
       "basin.ctl, line 358, [soil_model]",
       "the QDsnow line &quot;0&quot; ends after 1 value, expected 4"},
      // A fifth value on a row of four subbasins was passed over in silence.
      {"m of five subbasins", "0.02 0.025 0.025 0.03  #", "0.02 0.025 0.025 0.03 0.04  #", 0,
       "m: 4 values read (one for each code of the codes line), the rest passed over: "
       "&quot;0.04&quot;",
       kTopmodel, true, "basin.ctl, line 345, [soil_model]"},
      {"SUZini above SHmax with the return flow on",
       "2 2 2 2                # SUZini: initial interflow storage, mm\n"
       "0.3 0.3 0.3 0.3        # SDini: initial deficit, share of the field capacity\n"
       "5 5 5 5                # Pgrenz: input the root zone takes per hour, mm\n"
       "0 0 0 0 ",
       "2 2 12 2\n0.3 0.3 0.3 0.3\n5 5 5 5\n0 0 0.5 0 ", 10,
       "impossible value in the per-subbasin table of soil_model, SUZini[3] with Rrueck 0.5 and "
       "SHmax 10: 12 read, expected a number in [0, 10]",
       kTopmodel, true, "basin.ctl, line 354, [soil_model]"},
      {"m 0", "0.02 0.025 0.025 0.03  #", "0.02 0 0.025 0.03  #", 1,
       "recession parameter m for subbasin 2 is negative! (0)", kTopmodel, true,
       "basin.ctl, line 345, [soil_model]", "&quot;0&quot; read, expected a number &gt; 0"},
      // kalmovco's soil table: FCap, mSB and suction named no file or line.
      {"FCap -20", "17 sandyloam 20 40", "17 sandyloam -20 40", 30,
       "[soil_table], soil type 17, FCap: -20 read, expected a number &gt;= 0", kTopmodel, true,
       "basin.ctl, line 72, [soil_table]"},
      {"mSB below FCap", "17 sandyloam 20 40", "17 sandyloam 20 10", 30,
       "[soil_table], soil type 17, mSB: 10 read, expected a number &gt;= 20", kTopmodel, true,
       "basin.ctl, line 72, [soil_table]"},
      {"suction -250", "2e-5 250 1", "2e-5 -250 1", 30,
       "[soil_table], soil type 17, suction: -250 read, expected a number &gt;= 0", kTopmodel, true,
       "basin.ctl, line 72, [soil_table]"},
      // The first FATAL entry said only that the set-up failed.
      {"infiltration on, soil off", "[soil_model]\n1 ", "[soil_model]\n0 ", 47,
       "[infiltration_model] is on, but [soil_model] is off", kTopmodel, true,
       "basin.ctl, line 363, [infiltration_model]",
       "&quot;1&quot; read, expected 0 while [soil_model] is off"},
      {"infiltration interval other than the soil's",
       "[infiltration_model]\n1      # switch\n$time", "[infiltration_model]\n1\n30", 17,
       "the time interval of [infiltration_model] (30 minutes) differs from that of [soil_model] "
       "(60 minutes)",
       kTopmodel, true, "basin.ctl, line 364, [infiltration_model]",
       "&quot;30&quot; read, expected the time interval of [soil_model], 60"},
      // The docs call it a WARNING; it was an INFO entry.
      {"no flow-time grid", "flow_times.asc flow_times 0", "flow_times.asc flow_times_unused 0", 0,
       "Warning! There was no flow travel time grid for surface runoff read in", kTopmodel, true,
       ""},
      // A control file of kalmovzo lacks the grid soil_storage that the
      // evapotranspiration of kalmovco takes, and [soil_model].
      {"a control file of kalmovzo", "", "", 33,
       "module evapotranspiration requires the grid soil_storage", "basin.ctl", true,
       "basin.ctl has no line that begins with [soil_model]"},
      {"a control file of kalmovzo with soil_storage", "[standard_grids]\n21\n",
       "[standard_grids]\n22\nstorage soil_storage 0 readcode = 0 defaultValue = 0.5\n", 17,
       "basin.ctl has no line that begins with [soil_model]", "basin.ctl", true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    kalmo_test::ExampleBasinCopy basin(c.control);
    const std::string text = kalmo_test::ReadTextFile(basin.ControlFile());
    kalmo_test::WriteTextFile(basin.ControlFile(), Edited(text, c.old, c.by));
    const kalmo_test::SetUpOutcome run = kalmo_test::SetUpControlFile(basin, c.topmodel, false);
    EXPECT_EQ(run.code, c.code) << run.fatal;
    const std::string& entries = c.code != 0 ? run.fatal : run.warning;
    if (*c.expected == '\0') continue;
    const std::size_t at = entries.find(c.expected);
    EXPECT_NE(at, std::string::npos) << entries;
    // The file as given, the line of the value and the word read.
    EXPECT_NE(entries.find(c.place), std::string::npos) << entries;
    EXPECT_NE(entries.find(c.word), std::string::npos) << entries;
    // Said before the set-up's own entry that it failed.
    if (c.code != 0) {
      EXPECT_LT(at, entries.find(kSetUpCaught)) << entries;
    }
  }
}
