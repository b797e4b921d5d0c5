#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "application/defltuzr.h"
#include "tables/irrigation_schedule.h"
#include "test_support.h"

namespace {

struct Reader {
  kalmo_test::CapturedLog captured;
  int errorWord = -1;
  std::unique_ptr<defaultini> ini;
  explicit Reader(const std::string& control) {
    ini = std::make_unique<defaultini>(errorWord, &captured.log(), "", nullptr, 0,
                                       defaultini::kRichardsVariant, nullptr);
    ini->controlFile.OpenText(control);
  }
  int Read(int variant = defaultini::kRichardsVariant) {
    try {
      ini->ReadIrrigationTablesIfNeeded(variant);
    } catch (int code) {
      return code;
    }
    return 0;
  }
  const IrrigationRecord& at(int i) const { return ini->Tables().Irrigation().at(i); }
  bool Logged(const std::string& text) const {
    return captured.console().find(text) != std::string::npos;
  }
};

std::string Sections(const std::string& entries, int count) {
  return "[irrigation]\n1 # switch\n[irrigation_table]\n" + std::to_string(count) + "\n" + entries +
         "\n[next]\n";
}

using Event = std::tuple<std::int64_t, std::int64_t, double>;

std::vector<Event> Events(const IrrigationRecord& r) {
  std::vector<Event> events;
  for (int k = 1; k <= r.tabcnt; ++k) events.emplace_back(r.month[k], r.day[k], r.amount[k]);
  return events;
}

struct ScheduleCase {
  std::string text;
  std::vector<Event> events;
};

void ExpectEvents(const std::vector<Event>& actual, const std::vector<Event>& expected,
                  const std::string& text) {
  ASSERT_EQ(actual.size(), expected.size()) << text;
  for (std::size_t k = 0; k < actual.size(); ++k) {
    EXPECT_EQ(std::get<0>(actual[k]), std::get<0>(expected[k])) << text << " event " << k + 1;
    EXPECT_EQ(std::get<1>(actual[k]), std::get<1>(expected[k])) << text << " event " << k + 1;
    EXPECT_DOUBLE_EQ(std::get<2>(actual[k]), std::get<2>(expected[k]))
        << text << " event " << k + 1;
  }
}

const int kCommonYear[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
const int kLeapYear[13] = {0, 31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

}  // namespace

TEST(IrrigationTables, SwitchAndSections) {
  // Off: no table needed, none kept.
  Reader off("[irrigation]\n0\n");
  EXPECT_EQ(off.Read(), 0);
  EXPECT_EQ(off.ini->Tables().IrrigationSwitch(), 0);
  EXPECT_TRUE(off.ini->Tables().Irrigation().empty());
  // The TOPMODEL program reads nothing, not even [irrigation].
  Reader topmodel("");
  EXPECT_EQ(topmodel.Read(defaultini::kTopmodelVariant), 0);
  EXPECT_EQ(topmodel.ini->Tables().IrrigationSwitch(), 0);
  // Missing sections.
  Reader noSection("[irrigation_table]\n0\n");
  EXPECT_EQ(noSection.Read(), 17);
  EXPECT_TRUE(noSection.Logged("[irrigation]; (EOF)not found!"));
  Reader noTable("[irrigation]\n2\n");
  EXPECT_EQ(noTable.Read(), 17);
  EXPECT_TRUE(noTable.Logged("[irrigation_table]; (EOF)not found!"));
  // An empty table.
  Reader empty(Sections("", 0));
  EXPECT_EQ(empty.Read(), 0);
  EXPECT_EQ(empty.ini->Tables().IrrigationSwitch(), 1);
  ASSERT_EQ(empty.ini->Tables().Irrigation().size(), 1u);
  EXPECT_EQ(empty.at(0).code, 0);
  // A negative or unreadable count.
  for (const std::string count : {"-1", "some"}) {
    Reader bad("[irrigation]\n1\n[irrigation_table]\n" + count + "\n");
    EXPECT_EQ(bad.Read(), 29) << count;
    EXPECT_TRUE(bad.Logged("the number of irrigation types could not be read correctly"));
  }
}

TEST(IrrigationTables, EntriesOfEveryMethod) {
  const std::string name49(49, 'm');
  Reader r(Sections(
      "1 maize 3 1 2.5 0.3\n"
      "7 wheat 4\n 2 0.7\n"
      "9 " +
          name49 +
          " 1 2 3.0 1.5 2\n5 1 10\n6 1 12\n"
          "12 vines 2 2 6.9 2.0 starting from 5 1 with 10 mm to 5 31 with 20 mm every 10 days\n"
          "13 empty 1 1 3.0 1.5 0",
      5));
  ASSERT_EQ(r.Read(), 0) << r.captured.console();
  ASSERT_EQ(r.ini->Tables().Irrigation().size(), 6u);
  EXPECT_EQ(r.at(0).code, 5);

  const IrrigationRecord& maize = r.at(1);
  EXPECT_EQ(maize.code, 1);
  EXPECT_EQ(maize.name, "maize");
  EXPECT_EQ(maize.method, 3);
  EXPECT_EQ(maize.origin, 1);
  EXPECT_EQ(maize.psi_dry, 2.5);
  EXPECT_EQ(maize.psi_wet, 0.3);
  EXPECT_EQ(maize.min_ETR2ETP, 0.0);
  EXPECT_EQ(maize.tabcnt, 0);
  EXPECT_TRUE(maize.month.empty() && maize.day.empty() && maize.amount.empty());

  const IrrigationRecord& wheat = r.at(2);
  EXPECT_EQ(wheat.code, 7);
  EXPECT_EQ(wheat.origin, 2);
  EXPECT_EQ(wheat.min_ETR2ETP, 0.7);
  EXPECT_EQ(wheat.psi_dry, 20.0);
  EXPECT_EQ(wheat.psi_wet, 3.45);
  EXPECT_TRUE(wheat.amount.empty());

  const IrrigationRecord& table = r.at(3);
  EXPECT_EQ(table.name, name49);
  EXPECT_EQ(table.tabcnt, 2);
  ExpectEvents(Events(table), {{5, 1, 10}, {6, 1, 12}}, "table");

  const IrrigationRecord& vines = r.at(4);
  EXPECT_EQ(vines.psi_dry, 6.9);
  ExpectEvents(Events(vines), {{5, 1, 10}, {5, 11, 40.0 / 3}, {5, 21, 50.0 / 3}, {5, 31, 20}},
               "vines");
  EXPECT_EQ(r.at(5).tabcnt, 0);
  EXPECT_EQ(r.at(5).amount.size(), 1u);
  // The reading ends before the next section.
  std::string token;
  r.ini->controlFile.ReadToken(token);
  EXPECT_EQ(token, "[next]");
}

TEST(IrrigationTables, EntryErrors) {
  struct Case {
    std::string entry, message;
  };
  for (const Case& c : {
           Case{"1 maize",
                "for irrigation code 1: code, name, method, or origin could not be read "
                "correctly\n"},
           Case{"maize 1 3 1 2 3",
                "for irrigation code 1: code, name, method, or origin could not"},
           Case{"1 " + std::string(50, 'n') + " 3 1 2.5 0.3",
                "for irrigation code 1: code, name, method, or origin could not be read correctly\n"
                "the name \"" +
                    std::string(50, 'n') + "\" has more than 49 characters\n"},
           Case{"1 maize 4 1 dry",
                "for irrigation code 1: min(ETR/ETP) could not be read correctly\n"},
           Case{"1 maize 3 1 2.5",
                "for irrigation code 1: psi_dry or psi_wet could not be read correctly\n"},
           Case{"1 maize 1 1 2.5 0.3 some",
                "for irrigation code 1: tabcnt could not be read correctly\n"},
           Case{"1 maize 1 1 2.5 0.3 -1",
                "for irrigation code 1: tabcnt could not be read correctly\n"},
           Case{"1 maize 1 1 2.5 0.3 2 5 1 10 6 x",
                "for irrigation code 1 month[2] or day[2] or amount[2] could not be read\n"},
           Case{"1 maize 1 1 2.5 0.3 2000000000 5 1 10",
                "for irrigation code 1 month[2] or day[2] or amount[2] could not be read\n"},
       }) {
    Reader r(Sections("4 beans 3 1 2 1\n" + c.entry, 2));
    EXPECT_EQ(r.Read(), 29) << c.entry;
    // The entry's position, not its code, is named.
    const std::string message = c.message.substr(0, 20) + "2" + c.message.substr(21);
    EXPECT_TRUE(r.Logged(message)) << c.entry << "\n" << r.captured.console();
  }
}

// A read error named the value the reader expected alone: "3,45" as psi_wet
// was read as 3 and its ",45" refused as tabcnt. The value the word was
// meant as, the line and the word are named.
TEST(IrrigationTables, AReadErrorNamesTheLineAndTheWord) {
  struct Case {
    std::string entry, message;
  };
  for (const Case& c : {
           Case{"1 maize 1 1 2.5 3,45 2 5 1 10 6 1 12",
                "for irrigation code 2: psi_dry or psi_wet could not be read correctly\n{}, "
                "line 6: \"3,45\" read in [irrigation_table], irrigation code 2"},
           Case{"1 maize 1 1 2.5 0.3\n2 5 1 10 6 x",
                "for irrigation code 2 month[2] or day[2] or amount[2] could not be read\n{}, "
                "line 7: \"x\" read in [irrigation_table], irrigation code 2"},
           Case{"1 maize 3 1 2.5",
                "for irrigation code 2: psi_dry or psi_wet could not be read "
                "correctly\n{}, line 7: \"[next]\" read in [irrigation_table]"},
       }) {
    kalmo_test::TempDir dir;
    kalmo_test::WriteTextFile(dir.file("basin.ctl.$$$"),
                              Sections("4 beans 3 1 2 1\n" + c.entry, 2));
    Reader r("");
    ASSERT_TRUE(r.ini->controlFile.Open(dir.file("basin.ctl.$$$")));
    EXPECT_EQ(r.Read(), 29) << c.entry;
    std::string message = c.message;
    message.replace(message.find("{}"), 2, dir.file("basin.ctl"));
    EXPECT_TRUE(r.Logged(message)) << c.entry << "\n" << r.captured.console();
  }
}

// An entry whose method reads fewer values than its line holds (a method-1
// entry written with method 5) left its words to the next entry, whose
// refusal named that entry alone and no line ("irrigation code 2, origin: 6
// read"). The refusal names the entry whose line holds the words.
TEST(IrrigationTables, WordsLeftOnAnEntrysLineAreNamedWithIt) {
  kalmo_test::TempDir dir;
  kalmo_test::WriteTextFile(dir.file("basin.ctl.$$$"),
                            Sections("1 grass 5 2 20 3.45 4  1 2 6  1 3 6\n2 well 3 1 2 1", 2));
  Reader r("");
  ASSERT_TRUE(r.ini->controlFile.Open(dir.file("basin.ctl.$$$")));
  EXPECT_EQ(r.Read(), 29);
  const std::string file = dir.file("basin.ctl");
  EXPECT_TRUE(r.Logged("for irrigation code 1: " + file +
                       ", line 5 holds words after its values (its method 5 reads code, name, "
                       "method, origin, psi_dry and psi_wet): \"4  1 2 6  1 3 6\", which "
                       "irrigation code 2 takes as its own and refuses:\nimpossible value in "
                       "[irrigation_table], irrigation code 2, origin: 6 read, expected 1 "
                       "(groundwater) or 2 (surface water)\n" +
                       file + ", line 5"))
      << r.captured.console();
  // Entries that share a line are read when each is whole.
  Reader shared(Sections("1 a 3 1 2 1 2 b 4 2 0.5\n3 c 1 1 2 1 1 5 1 6", 3));
  EXPECT_EQ(shared.Read(), 0) << shared.captured.console();
  EXPECT_EQ(shared.at(2).min_ETR2ETP, 0.5);
  EXPECT_EQ(shared.at(3).tabcnt, 1);
}

// A count above the entries read the next section's head as an entry.
TEST(IrrigationTables, ACountAboveTheEntriesNamesTheNextSection) {
  Reader r(Sections("1 maize 3 1 2 1", 2));
  EXPECT_EQ(r.Read(), 29);
  EXPECT_TRUE(
      r.Logged("[irrigation_table]: the count of entries (line 4) is 2, but the table "
               "holds 1: line 6 reads \"[next]\", the head of the next section"))
      << r.captured.console();
  Reader ended("[irrigation]\n1\n[irrigation_table]\n2\n1 maize 3 1 2 1\n");
  EXPECT_EQ(ended.Read(), 29);
  EXPECT_TRUE(
      ended.Logged("entries (line 4) is 2, but the table holds 1: the file ends after line 5"))
      << ended.captured.console();
}

// Real evapotranspiration never exceeds the potential one: a threshold of the
// ratio above 1 found wet cells dry and asked them for a negative amount.
TEST(IrrigationTables, RatioThresholdOutsideZeroToOneIsRefused) {
  for (const std::string value : {"1.5", "-0.1"}) {
    Reader r(Sections("4 beans 3 1 2 1\n1 maize 4 1 " + value, 2));
    EXPECT_EQ(r.Read(), 29) << value;
    EXPECT_TRUE(r.Logged(
        "impossible value in [irrigation_table], irrigation code 2, min_ETR2ETP: " + value +
        " read, expected a number in [0, 1]"))
        << value << "\n"
        << r.captured.console();
  }
  for (const double value : {0.0, 0.7, 1.0}) {
    Reader r(Sections("1 maize 4 1 " + std::to_string(value), 1));
    EXPECT_EQ(r.Read(), 0) << value;
    EXPECT_EQ(r.at(1).min_ETR2ETP, value);
  }
}

// Suction irrigation fills from psi_dry up to psi_wet: a wet suction above the
// dry one asked the cells between for a negative amount.
TEST(IrrigationTables, SuctionIrrigationEndingDrierThanItStartsIsRefused) {
  Reader r(Sections("4 beans 3 1 2 1\n1 maize 3 1 0.3 2.5", 2));
  EXPECT_EQ(r.Read(), 29);
  EXPECT_TRUE(
      r.Logged("impossible value in [irrigation_table], irrigation code 2, psi_wet: 2.5 "
               "read, expected a number <= 0.3"))
      << r.captured.console();
  // Equal suctions, and the dated methods that do not use them, are read.
  for (const char* entry : {"1 maize 3 1 2 2", "1 maize 1 1 0.3 2.5 0"}) {
    Reader accepted(Sections(entry, 1));
    EXPECT_EQ(accepted.Read(), 0) << entry;
  }
}

// An event that never comes, takes rain away or draws water from no source
// stops the table with 29 naming the entry's position, the key and the value.
TEST(IrrigationTables, ImpossibleEntryValuesAreRefused) {
  const std::string head = "impossible value in [irrigation_table], irrigation code 2, ";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"1 maize 1 1 2.5 0.3 2 5 1 10 13 40 6", "month[2]: 13 read, expected a month from 1 to 12"},
      {"1 maize 1 1 2.5 0.3 1 4 31 6", "day[1]: 31 read, expected a day of month 4 (1 to 30)"},
      {"1 maize 1 1 2.5 0.3 1 4 0 6", "day[1]: 0 read, expected a day of month 4 (1 to 30)"},
      {"1 maize 1 1 2.5 0.3 1 5 1 -10", "amount[1]: -10 read, expected a number >= 0"},
      {"1 maize 2 2 6.9 2.0 starting from 5 1 with 10 mm to 5 31 with -20 mm every 10 days",
       "amount[3]: -10 read, expected a number >= 0"},
      {"1 maize 3 3 2.5 0.3", "origin: 3 read, expected 1 (groundwater) or 2 (surface water)"},
      {"1 maize 4 0 0.5", "origin: 0 read, expected 1 (groundwater) or 2 (surface water)"},
      {"1 maize 3 1 2.5 -3", "psi_wet: -3 read, expected a number >= 0"},
  };
  for (const auto& [entry, message] : cases) {
    Reader r(Sections("4 beans 3 1 2 1\n" + entry, 2));
    EXPECT_EQ(r.Read(), 29) << entry;
    EXPECT_TRUE(r.Logged(head + message)) << entry << "\n" << r.captured.console();
  }
  // 29 February comes in leap years.
  Reader leapDay(Sections("1 maize 1 2 2.5 0.3 1 2 29 6", 1));
  EXPECT_EQ(leapDay.Read(), 0) << leapDay.captured.console();
}

// Every schedule example, and the mended cases: real dates only, months carried
// over properly, numbering without gaps.
TEST(IrrigationTables, ScheduleTexts) {
  const std::vector<ScheduleCase> cases = {
      {"starting from 5 1 with 10 mm to 5 31 with 20 mm every 10 days",
       {{5, 1, 10}, {5, 11, 40.0 / 3}, {5, 21, 50.0 / 3}, {5, 31, 20}}},
      {"starting from 5 25 with 10 mm to 6 10 with 20 mm every 10 days", {{5, 25, 10}, {6, 4, 20}}},
      {"starting from 5 25 with 10 mm to 6 3 with 20 mm every 10 days", {{5, 25, 20}}},
      {"starting from 11 20 with 5 mm 3 times every 7 days; "
       "starting from 3 1 with 5 mm 2 times every 10 days",
       {{11, 20, 5}, {11, 27, 5}, {12, 4, 5}, {3, 1, 5}, {3, 11, 5}}},
      {"starting from 14 5 with 5 mm 1 times every 7 days", {{12, 5, 5}}},
      {"starting from 4 31 with 5 mm 1 times every 7 days", {{4, 30, 5}}},
      {"starting from 4 0 with 5 mm 1 times every 7 days", {{4, 1, 5}}},
      // Each scheme is read from its own text: a "times" scheme before a "to"
      // scheme was read as one "to" scheme up to the second one's end.
      {"starting from 11 20 with 5 mm 3 times every 7 days; "
       "starting from 3 1 with 6 mm to 3 15 with 8 mm every 30 days",
       {{11, 20, 5}, {11, 27, 5}, {12, 4, 5}, {3, 1, 8}}},
      // Over the turn of the year.
      {"starting from 12 20 with 4 mm to 1 9 with 8 mm every 10 days",
       {{12, 20, 4}, {12, 30, 6}, {1, 9, 8}}},
      {"starting from 12 25 with 3 mm 2 times every 10 days", {{12, 25, 3}, {1, 4, 3}}},
      // Intervals beyond a month carry over whole months: real dates.
      {"starting from 1 31 with 5 mm 2 times every 60 days", {{1, 31, 5}, {4, 1, 5}}},
      {"starting from 1 31 with 5 mm to 3 15 with 10 mm every 60 days", {{1, 31, 10}}},
      {"starting from 1 31 with 5 mm to 4 15 with 10 mm every 35 days",
       {{1, 31, 5}, {3, 7, 7.5}, {4, 11, 10}}},
      // A start after the end in the end month gives the start alone, and the
      // next scheme goes on without a gap.
      {"starting from 5 20 with 10 mm to 5 10 with 20 mm every 5 days; "
       "starting from 6 1 with 1 mm to 6 11 with 3 mm every 5 days",
       {{5, 20, 20}, {6, 1, 1}, {6, 6, 2}, {6, 11, 3}}},
      {"starting from 7 1 with 2 mm to 7 1 with 4 mm every 1 day", {{7, 1, 4}}},
  };
  kalmo_test::CapturedLog captured;
  IrrigationSchedule schedule(kCommonYear, captured.log());
  for (const ScheduleCase& c : cases) {
    IrrigationRecord record;
    ASSERT_TRUE(schedule.Parse(c.text, record)) << c.text;
    EXPECT_EQ(record.month.size(), static_cast<std::size_t>(record.tabcnt) + 1);
    ExpectEvents(Events(record), c.events, c.text);
  }
  // Dates moved into the calendar are told once each.
  EXPECT_NE(captured.console().find("the date 14 5 (month, day) in the schedule of an "
                                    "irrigation entry is no date of the year: it is taken as 12 5"),
            std::string::npos)
      << captured.console();
  EXPECT_NE(captured.console().find("the date 4 0 (month, day)"), std::string::npos);
  EXPECT_EQ(captured.console().find("the date 5 1 (month, day)"), std::string::npos);
  // February of a leap end year.
  IrrigationSchedule leap(kLeapYear, captured.log());
  IrrigationRecord record;
  ASSERT_TRUE(leap.Parse("starting from 2 25 with 5 mm 2 times every 5 days", record));
  ExpectEvents(Events(record), {{2, 25, 5}, {3, 1, 5}}, "leap");
  ASSERT_TRUE(schedule.Parse("starting from 2 25 with 5 mm 2 times every 5 days", record));
  ExpectEvents(Events(record), {{2, 25, 5}, {3, 2, 5}}, "common");
}

TEST(IrrigationTables, ScheduleErrors) {
  const std::vector<std::string> wrong = {
      "every 10 days from 5 1",                     // no "starting from"
      "starting from 5 1 with 10 mm every 3 days",  // neither keyword
      "starting from May 1 with 10 mm to 5 31 with 20 mm every 10 days",
      "starting from 5 1 10 mm to 5 31 20 mm every 10 days",  // no "with"
      "starting from 5 1 with ten mm to 5 31 with 20 mm every 10 days",
      "starting from 5 1 with 10 mm to 5 with 20 mm every 10 days",
      "starting from 5 1 with 10 mm to 5 31 with lots every 10 days",
      "starting from 5 1 with 10 mm to 5 31 with 20 mm each 10 days",
      "starting from 5 1 with 10 mm to 5 31 with 20 mm every 0 days",  // would never end
      "starting from 5 1 with 10 mm to 5 31 with 20 mm every -3 days",
      "starting from 5 1 with 10 mm to 5 31 with 20 mm every few days",
      "starting from 5 1 with 10 mm 0 times every 7 days",  // no event
      "starting from 5 1 with 10 mm some times every 7 days",
      "starting from 5 1 with 10 mm 3 times every 0 days",
      "starting from 5 1 with 10 mm 3 times each 7 days",
      "starting from 5 1 with 10 mm 3 times every 7 days; starting from 6 1",
  };
  for (const std::string& text : wrong) {
    Reader r(Sections("1 beans 3 1 2 1\n8 rice 2 2 6.9 2.0 " + text, 2));
    EXPECT_EQ(r.Read(), 29) << text;
    EXPECT_TRUE(
        r.Logged("irrigation description for irrigation type 2 is wrong there are 4 "
                 "possible ways to define irrigation rules:\ntwo schedule variants:\n"))
        << text;
  }
  // "times" before the first amount counts for the first test, not the second.
  Reader r(Sections("8 rice 2 2 6.9 2.0 starting from 5 1 times with 10 mm every 3 days", 1));
  EXPECT_EQ(r.Read(), 29);
  EXPECT_TRUE(r.Logged("none of the keywords \"to\" or \"times\" could be found!\n"));
  // The whole text of the error.
  EXPECT_TRUE(r.Logged(
      "1.: \"starting from MM DD with XX mm to MM DD with YY mm every ZZ day\"\n"
      "2.: \"starting from MM DD with XX mm AA times every ZZ days\"\n"
      " where MM and DD are Month and day, XX is the first irrigation amount \n"
      " per irrigation event in mm/day, ZZ is the time step (e.g. every 4 days..),\n"
      " YY is the last irrigation amount in mm/day (it is linearly interpolated)\n"
      " and AA is a repeat counter (only in the secound format).\n"
      " The model recognises both formats by the different formats by analysing the\n"
      " key-words \"starting from\", \"to\" and \"times\"\n"
      " note: there may be defined multiple irrigation schemes in one row,\n"
      " but they have to be of the same type (1. or 2.) \n"
      " and they have to be seperated by a semicolon (;)\n"
      " 3.: irrigation control by demand (1): suction (psi) for start and end of irrigation "
      "must be provided\n"
      " 4.: irrigation control by demand (2): ratio between ETR and ETP for irrigation start "
      "must be provided\n"));
}

// A count that was negative or no number said only that it "could not be
// read correctly": the refusal now names the line, the key and the word.
TEST(IrrigationTables, ACountRefusedNamesItsLineAndWord) {
  for (const std::string count : {"-1", "x", "2.5"}) {
    Reader r("[irrigation]\n1 # switch\n[irrigation_table]\n" + count + "\n1 maize 3 1 2 1\n");
    EXPECT_EQ(r.Read(), 29) << count;
    EXPECT_TRUE(
        r.Logged("the number of irrigation types could not be read correctly (it must be "
                 "0 or more)\ncontrol file, line 4, section [irrigation_table], number of "
                 "entries: \"" +
                 count + "\" read, expected a whole number, 0 or more"))
        << r.captured.console();
  }
}
