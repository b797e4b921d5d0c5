/*
 * Exercises the reading of the tracer table in a control file's [substance_transport] section,
 * from the count down to each keyword on a tracer line. A helper struct writes a small control
 * file into its own temporary directory, runs the reader over it while the log is captured, and
 * keeps the error word, count and table for the checks. The failing inputs are mostly one good
 * line with a single stretch of text swapped, so an error can be traced to that change. Checks
 * match error codes and fragments of the log text, including line numbers, so the layout of the
 * written file matters.
 */
#include "submodel_base/tracer_ini_class.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace {

// A complete, valid tracer line and the base for the altered ones. The tests search it for exact
// pieces of text, spaces included, so rewording or respacing it breaks their replacements.
const char* kGood =
    "NO3x radioactive half_time = 30 d evaporating min_conc = 0.1 max_conc = 5 mg/l soilini = 1 "
    "gwini = 2 statcode = 2001 gridcode = 3 path = out/no3 statext = .sta gridext = .grd";

// One run of the reader on one section text. The directory stays a member so that a test can still
// ask for the control file's path when it builds the expected message.
struct TracerRun {
  kalmo_test::TempDir dir;
  kalmo_test::CapturedLog captured;
  // Both start at -1, a value no test expects from a successful read, so a result the reader never
  // set can be told from a real 0.
  int errorWord = -1;
  int count = -1;
  TracerTable table;
  explicit TracerRun(const std::string& section) {
    kalmo_test::WriteTextFile(dir.file("run.ctl"), "[other]\n1\n[substance_transport]\n" + section);
    ModelObjectArgs args;
    args.log = &captured.log();
    args.controlFilePath = dir.file("run.ctl");
    // The reader does its whole work in its constructor and is gone when this one ends; what
    // remains is in errorWord, count and table.
    tracer_ini_class reader(errorWord, args, count, table);
  }
};

// Swaps the first occurrence of one piece of the good line. The piece must occur there: otherwise
// find gives npos and replace throws std::out_of_range.
std::string Line(const std::string& from, const std::string& to) {
  std::string line = kGood;
  line.replace(line.find(from), from.size(), to);
  return line;
}

}  // namespace

// The second line puts its keywords in another order and writes min_conc=0 without spaces, so
// neither order nor spacing around that '=' may matter.
TEST(TracerTable, ReadsEveryField) {
  TracerRun r(std::string("2 tracers\n") + kGood +
              "\nN non_radioactive non_evaporating min_conc=0 "
              "soilini = 0 gwini = 0 statcode = 0 gridcode = 0 path = p statext = s "
              "gridext = g max_conc = 1\n");
  // ASSERT rather than EXPECT: the records below exist only if the read succeeded, so the test has
  // to stop here otherwise.
  ASSERT_EQ(r.errorWord, 0) << r.captured.console();
  ASSERT_EQ(r.count, 2);
  // Records are numbered from 1, not 0.
  const TracerRecord& a = r.table[1];
  // The id is lower-cased and brought to three characters: NO3x loses its fourth and becomes no3,
  // while N is filled up with underscores to n__.
  EXPECT_EQ(a.id, "no3");
  EXPECT_EQ(a.radioactive, 1);
  EXPECT_EQ(a.half_time, 30);
  EXPECT_EQ(a.evaporating, 1);
  // An exact comparison, which 0.1 passes only if it is parsed and stored in double precision; 30
  // and 5 would not show a loss.
  EXPECT_EQ(a.min_conc, 0.1);
  EXPECT_EQ(a.max_conc, 5);
  EXPECT_EQ(a.soilini, 1);
  EXPECT_EQ(a.gwini, 2);
  EXPECT_EQ(a.statcode, 2001);
  EXPECT_EQ(a.gridcode, 3);
  EXPECT_EQ(a.path, "out/no3");
  EXPECT_EQ(a.statext, ".sta");
  EXPECT_EQ(a.gridext, ".grd");
  const TracerRecord& b = r.table[2];
  EXPECT_EQ(b.id, "n__");
  EXPECT_EQ(b.radioactive, 0);
  // A tracer that is not radioactive has no half_time on its line, and the field then holds -9999.
  EXPECT_EQ(b.half_time, -9999);
  EXPECT_EQ(b.evaporating, 0);
}

TEST(TracerTable, CountsOutsideTheRange) {
  // A count of 0 is a valid section without tracers: no error, and an empty table.
  TracerRun none("0\n");
  EXPECT_EQ(none.errorWord, 0);
  EXPECT_EQ(none.count, 0);
  EXPECT_TRUE(none.table.empty());
  // A count is a whole number in decimal notation: "0x1" was 1, "010" 8.
  TracerRun hex("0x1\n" + std::string(kGood) + "\n");
  EXPECT_EQ(hex.errorWord, 17);
  EXPECT_NE(hex.captured.console().find("number of tracers: 0x1 read, expected a whole number"),
            std::string::npos)
      << hex.captured.console();
  // Nine is the largest count accepted. With 10 the error word is 58 and count keeps its initial
  // -1, so the refused number does not reach the caller.
  TracerRun ten("10\n");
  EXPECT_EQ(ten.errorWord, 58);
  EXPECT_EQ(ten.count, -1);
  EXPECT_NE(ten.captured.console().find(kalmo_test::NamingControlFile(
                "control file run.ctl, line 4, section [substance_transport], number of tracers: "
                "10 read, expected at most 9",
                ten.dir.file("run.ctl"))),
            std::string::npos)
      << ten.captured.console();
  // A section head with nothing after it gives 17, the same code as a count that cannot be read.
  TracerRun missing("");
  EXPECT_EQ(missing.errorWord, 17);
}

TEST(TracerTable, BadLinesStopWith56Or59) {
  struct Case {
    std::string line;
    int code;
    const char* message;
  };
  // Each entry spoils one thing in an otherwise valid line. The count is 1 throughout, which is
  // why the messages speak of tracer 1. 99999999999 is a well-formed whole number but exceeds the
  // 2147483647 a 32-bit int can hold, so it is refused rather than wrapped.
  const Case cases[] = {
      {Line("half_time = 30 d", "half_time = 30 days"), 56, "no \"d\" for measure found!"},
      {Line("half_time = 30 d", "half_time = 0 d"), 56, "must be greater than 0!"},
      {Line("radioactive half_time = 30 d", "radio"), 56, "need a key word \"radioactive\""},
      {Line("radioactive half_time = 30 d", "radioactive"), 56,
       "need a \"half_time = xxxx d\" sequence!"},
      {Line("max_conc = 5 mg/l", "max_conc = 5 mg/m3"), 56, "read here: mg/m3"},
      {Line("max_conc = 5 mg/l", "max_conc = 5 mg"), 56, "read here: mg"},
      {Line("evaporating", "evap"), 56, "(may be, the number of tracers (1) is wrong?"},
      {Line("statcode = 2001", "statcode= 2001"), 56, "need a key word \"statcode = xxxx\""},
      {Line("gwini = 2", "gwini = x"), 56, "error reading gwini for tracer 1!"},
      {Line("path = out/no3", "path = " + std::string(300, 'p')), 56,
       "error reading path for tracer 1!"},
      {Line("min_conc = 0.1", "min_conc 0.1"), 56, "no \"min_conc =\" found!"},
      {Line("statcode = 2001", "statcode = 99999999999"), 56,
       "error reading statcode for tracer 1!"},
      // Words no tracer has: before, a nan reached the state file.
      {Line("soilini = 1", "soilini = inf"), 56, "tracer 1, soilini: inf read, expected a number"},
      {Line("min_conc = 0.1", "min_conc = nan"), 56, "min_conc: nan read, expected a number"},
      {Line("max_conc = 5", "max_conc = nan"), 56, "max_conc: nan read, expected a number"},
      // A number is read whole: a unit glued to it, a decimal comma.
      {Line("max_conc = 5", "max_conc = 5mg/l"), 56, "max_conc: 5mg/l read, expected a number"},
      {Line("half_time = 30 d", "half_time = 30d"), 56, "half_time: 30d read, expected a number"},
      {Line("soilini = 1", "soilini = 0,5"), 56, "soilini: 0,5 read, expected a number"},
      {Line("max_conc = 5", "max_conc = -5"), 56, "max_conc: -5 read, expected a number >= 0"},
      {Line("gwini = 2", "gwini = -5"), 56,
       "impossible value in control file run.ctl, line 5, section [substance_transport], tracer "
       "1, gwini: -5 read, expected a number >= 0"},
      {Line("half_time = 30 d", "half_time = 1e999 d"), 56,
       "half_time: 1e999 read, expected a finite number > 0"}};
  for (const Case& k : cases) {
    TracerRun r("1\n" + k.line + "\n");
    EXPECT_EQ(r.errorWord, k.code) << k.line << "\n" << r.captured.console();
    EXPECT_NE(
        r.captured.console().find(kalmo_test::NamingControlFile(k.message, r.dir.file("run.ctl"))),
        std::string::npos)
        << r.captured.console();
  }
  // The ids are compared after shortening and lower-casing: NO3x and no3 both become no3, so the
  // second line counts as a repeat.
  TracerRun same(std::string("2\n") + kGood + "\n" + Line("NO3x", "no3") + "\n");
  EXPECT_EQ(same.errorWord, 59);
  EXPECT_NE(same.captured.console().find("(no3 <-> no3)"), std::string::npos);
  // The repeated id is told before whatever else the line lacks.
  TracerRun sameAndBroken(std::string("2\n") + kGood + "\nno3 radioactive\n");
  EXPECT_EQ(sameAndBroken.errorWord, 59) << sameAndBroken.captured.console();
  // A count of 2 with a single tracer line gives 56, the code for a bad line, not one for a bad
  // count.
  TracerRun shortSection(std::string("2\n") + kGood + "\n");
  EXPECT_EQ(shortSection.errorWord, 56);
}

TEST(TracerTable, MaxConcWithoutUnitIsAccepted) {
  // The word after the value is its unit, so a value without one ends the line.
  TracerRun r("1\n" + Line("max_conc = 5 mg/l", "") + " max_conc = 5\n");
  EXPECT_EQ(r.errorWord, 0) << r.captured.console();
  EXPECT_EQ(r.table[1].max_conc, 5);
}

// A unit is read only where one stands, and a value is a number: the word
// after max_conc's number was taken for its unit even when it was the next
// keyword, and a value that was no number ran as 0.
TEST(TracerTable, MaxConcValueAndUnit) {
  struct Case {
    // Replaces the whole stretch from max_conc to gwini, so each entry must bring its own soilini
    // and gwini. The word after the stretch is statcode, which is what the reader meets when an
    // entry ends in a bare '='.
    std::string maxConc;
    int code;
    // Compared only where the code is 0; the 0 in the failing entries is a filler.
    double value;
    const char* message;  // logged (a WARNING where the code is 0), or nothing
  };
  const Case cases[] = {
      {"max_conc = 5 soilini = 1 gwini = 2", 0, 5, nullptr},
      {"max_conc = 5 soilini=1 gwini = 2", 0, 5, nullptr},
      {"max_conc = 5 non_evaporating soilini = 1 gwini = 2", 0, 5, nullptr},
      {"max_conc = 0.05 mg/l soilini = 1 gwini = 2", 0, 0.05, nullptr},
      // The unit is checked, not applied: 0.05 g/l runs as 0.05.
      {"max_conc = 0.05 g/l soilini = 1 gwini = 2", 0, 0.05,
       "control file run.ctl, line 5, section [substance_transport], tracer 1, max_conc: 0.05 g/l "
       "is taken as 0.05 as written: the unit is checked, not converted"},
      {"max_conc = 0.05 kg/kg soilini = 1 gwini = 2", 0, 0.05, "max_conc: 0.05 kg/kg is taken as"},
      {"max_conc = 0.05 Kg/Kg soilini = 1 gwini = 2", 0, 0.05, "max_conc: 0.05 Kg/Kg is taken as"},
      {"max_conc = x mg/l soilini = 1 gwini = 2", 56, 0,
       "error reading max_conc for tracer 1\nunreadable value in control file run.ctl, line 5, "
       "section [substance_transport], tracer 1, max_conc: x read, expected a number"},
      {"max_conc = mg/l soilini = 1 gwini = 2", 56, 0, "max_conc: mg/l read, expected a number"},
      {"max_conc = soilini = 1 gwini = 2", 56, 0, "max_conc: soilini read, expected a number"},
      // Left out, with the next keyword after its '='.
      {"soilini = 1 gwini = 2 max_conc =", 56, 0, "max_conc: statcode read, expected a number"},
      {"max_conc = 5 mgl soilini = 1 gwini = 2", 56, 0,
       "wrong measure (only mg/l, g/l or kg/kg resp. no measure are allowed!)\nread here: "
       "mgl\nunreadable value in control file run.ctl, line 5, section [substance_transport], "
       "tracer 1, max_conc: 5 mgl read"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.maxConc);
    TracerRun r("1\n" + Line("max_conc = 5 mg/l soilini = 1 gwini = 2", k.maxConc) + "\n");
    EXPECT_EQ(r.errorWord, k.code) << r.captured.console();
    const std::string console = r.captured.console();
    // The record is looked at only when the read was expected to succeed and did.
    if (k.code == 0 && r.errorWord == 0) {
      EXPECT_EQ(r.table[1].max_conc, k.value);
      EXPECT_EQ(r.table[1].soilini, 1);
      // Works in both directions: g/l and kg/kg must bring the conversion warning, while mg/l and
      // a missing unit must stay silent.
      EXPECT_EQ(console.find("is taken as") != std::string::npos, k.message != nullptr) << console;
    }
    if (k.message) {
      EXPECT_NE(console.find(kalmo_test::NamingControlFile(k.message, r.dir.file("run.ctl"))),
                std::string::npos)
          << console;
    }
  }
}

// A word where a value stands is the value only when it is no keyword: the
// next keyword there means the value was left out, which took the keyword's
// name for the path or the unit.
TEST(TracerTable, KeywordWhereAValueStandsIsRefused) {
  struct Case {
    std::string from, to;
    const char* message;
  };
  // In the first entry the line becomes "path = statext = .sta", so the word after path's '=' is
  // the next keyword. In the second, gridext is last on the line and nothing follows its '='.
  const Case cases[] = {
      {"path = out/no3 statext", "path = statext", "path: statext read, expected the path word"},
      {"gridext = .grd", "gridext =", "gridext: nothing read, expected the gridext word"},
      {"half_time = 30 d evaporating", "half_time = 30 evaporating",
       "error reading half_time for tracer 1\nunreadable value in control file run.ctl, line 5, "
       "section [substance_transport], tracer 1, half_time: 30 read, expected a number > 0 and "
       "its unit d"},
      {"statcode = 2001", "statcode = gridcode",
       "error reading statcode for tracer 1!\nunreadable value in control file run.ctl, line 5, "
       "section [substance_transport], tracer 1, statcode: gridcode read, expected a whole number"},
      {"soilini = 1", "soilini = x",
       "error reading soilini for tracer 1!\nunreadable value in control file run.ctl, line 5, "
       "section [substance_transport], tracer 1, soilini: x read, expected a number"},
  };
  for (const Case& k : cases) {
    TracerRun r("1\n" + Line(k.from, k.to) + "\n");
    EXPECT_EQ(r.errorWord, 56) << k.to << "\n" << r.captured.console();
    EXPECT_NE(
        r.captured.console().find(kalmo_test::NamingControlFile(k.message, r.dir.file("run.ctl"))),
        std::string::npos)
        << r.captured.console();
  }
}

// A count above the tracer lines read the next section's head as a tracer
// and blamed its keywords.
TEST(TracerTable, ACountAboveTheLinesNamesTheNextSection) {
  TracerRun r(std::string("2 tracers\n") + kGood + "\n[next_section]\n1\n");
  EXPECT_EQ(r.errorWord, 56) << r.captured.console();
  EXPECT_NE(r.captured.console().find(
                "run.ctl, [substance_transport]: the count of tracers (line 4) is 2, but the "
                "table holds 1: line 6 reads \"[next_section]\", the head of the next section"),
            std::string::npos)
      << r.captured.console();
  TracerRun ended(std::string("2 tracers\n") + kGood + "\n");
  EXPECT_EQ(ended.errorWord, 56);
  EXPECT_NE(
      ended.captured.console().find("tracers (line 4) is 2, but the table holds 1: the file ends "
                                    "after line 5"),
      std::string::npos)
      << ended.captured.console();
}

// Tracer lines beyond the count were passed over without a word: their
// tracers were not followed.
TEST(TracerTable, TracerLinesBeyondTheCountAreWarnedOf) {
  const std::string second =
      "N non_radioactive non_evaporating min_conc = 0 max_conc = 1 soilini = 0 gwini = 0 "
      "statcode = 0 gridcode = 0 path = p statext = s gridext = g";
  TracerRun r(std::string("1 tracer\n") + kGood + "\n" + second + "\n" + second +
              "\n[next_section]\n1\n");
  EXPECT_EQ(r.errorWord, 0) << r.captured.console();
  EXPECT_EQ(r.count, 1);
  EXPECT_NE(r.captured.console().find(
                "run.ctl, [substance_transport]: the count of tracers (line 4) is 1, but line 6 "
                "after the counted ones holds another, \"N non_radioactive"),
            std::string::npos)
      << r.captured.console();
  EXPECT_NE(r.captured.console().find("which is passed over, as is one more such line"),
            std::string::npos)
      << r.captured.console();
  // None is counted where the count is 0: the lines stay, unread, as they are.
  TracerRun none(std::string("0\n") + kGood + "\n");
  EXPECT_EQ(none.errorWord, 0);
  EXPECT_EQ(none.captured.console().find("passed over"), std::string::npos)
      << none.captured.console();
}
