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
  const char* old;  // in basin.ctl
  const char* by;
  int code;              // 0: the set-up passes
  const char* expected;  // in the log's FATAL entry, as its XML file writes it
};

std::string Edited(std::string text, const std::string& old, const std::string& by) {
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
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    kalmo_test::ExampleBasinCopy basin;
    const std::string text = kalmo_test::ReadTextFile(basin.ControlFile());
    kalmo_test::WriteTextFile(basin.ControlFile(), Edited(text, c.old, c.by));
    const kalmo_test::SetUpOutcome run = kalmo_test::SetUpControlFile(basin, false, false);
    EXPECT_EQ(run.code, c.code) << run.fatal;
    if (c.code != 0) {
      EXPECT_NE(run.fatal.find(c.expected), std::string::npos) << run.fatal;
      // The file as given and the line of the value.
      EXPECT_NE(run.fatal.find("basin.ctl, line "), std::string::npos) << run.fatal;
    }
  }
}
