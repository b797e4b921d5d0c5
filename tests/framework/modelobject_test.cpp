/*
 * Checks how a modelobject reads its control text and what it says when it refuses a line. A test
 * loads text into a fixture's object, moves to a section head and reads on from there, so the
 * result of a read depends on the calls before it. ThrownCode turns the number a call throws into
 * a value to compare, 0 when nothing is thrown, and the captured console holds the message for the
 * user. Further tests cover date keys, end dates, directory prefixes, the model log, weighted
 * statistics and string helpers, while static assertions check the access to fields at compile
 * time.
 */
#include "framework/modelobject.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <regex>
#include <type_traits>
#include <utility>

#include "framework/string_tools.h"
#include "framework/weighted_statistics.h"
#include "test_support.h"

using kalmo_test::ThrownCode;

namespace {

// Holds one object and the log it writes to. The object keeps a pointer into captured, so captured
// must stay declared first: members are destroyed in reverse order, and the log then outlives the
// object.
struct Fixture {
  kalmo_test::CapturedLog captured;
  std::unique_ptr<modelobject> object;
  explicit Fixture(const std::string& control = "") {
    ModelObjectArgs args;
    args.log = &captured.log();
    object = std::make_unique<modelobject>(args);
    // The name shows up in the messages the tests look for, as in "probenot found!" and "section
    // [probe]".
    object->name = "probe";
    object->controlFile.OpenText(control);
  }
};

}  // namespace

TEST(ModelObject, DateKeyOrdersDates) {
  // Both expected keys equal ((year * 12 + month) * 31 + day) * 250 + hour. Here (2016 * 12 + 12)
  // * 31 + 31 = 750355, and 750355 * 250 + 24 = 187588774. The next day gives 750356 * 250 =
  // 187589000, so hour 24 still sorts before hour 0 of the following day.
  EXPECT_EQ(DateKey(2016, 12, 31, 24), 187588774);
  EXPECT_EQ(DateKey(2017, 1, 1, 0), 187589000);
  EXPECT_LT(DateKey(2016, 12, 31, 24), DateKey(2017, 1, 1, 0));
}

TEST(ModelObject, SeekSectionNeedsTheNameAsFirstToken) {
  // Two lines must be passed over: one has the name as its second word, the other has a character
  // glued to it. The fourth line counts, since blanks before the head and a note after it are
  // allowed.
  Fixture f("x [snow_model]\n[snow_model]x\n\n  [snow_model] the snow\n1 value\n");
  EXPECT_EQ(f.object->SeekSection("[snow_model]", false), 1);
  int value = 0;
  // A successful seek leaves the file just behind the head's line, so the next read takes the
  // section's first value.
  f.object->ReadParameterLine(f.object->controlFile, value, "value");
  EXPECT_EQ(value, 1);
  // The flag tells whether the section is required: a missing one gives 0 with false and throws 17
  // with true.
  EXPECT_EQ(f.object->SeekSection("[rain_model]", false), 0);
  EXPECT_EQ(ThrownCode([&] { f.object->SeekSection("[rain_model]", true); }), 17);
  EXPECT_NE(f.captured.console().find("error in control file, [rain_model]; (EOF)not found!"),
            std::string::npos);
}

// A refusal names the file the user wrote, not the expanded copy the
// readers read, and the line there: the copy leaves out the "$set" lines.
TEST(ModelObject, ControlFileRefusalsNameTheUsersFileLineAndWord) {
  kalmo_test::TempDir dir;
  const std::string user = dir.file("run.ctl"), copy = user + ".$$$";
  kalmo_test::WriteTextFile(user,
                            "$set $t = 60\n[snow_model]\n$set $x = 1\n1 switch\nsixty interval\n"
                            "[rain_modell]\n");
  kalmo_test::WriteTextFile(copy, "[snow_model]\n1 switch\nsixty interval\n[rain_modell]\n");
  // One refusal: read runs the calls up to the one that throws, and message is a part of the
  // console text, with the user's path and line in it.
  struct Case {
    std::function<void(modelobject&)> read;
    std::string message;
  } cases[] = {
      {[](modelobject& o) {
         int value = 0;
         o.SeekSection("[snow_model]", true);
         o.ReadParameterLine(o.controlFile, value, "switch");
         o.ReadParameterLine(o.controlFile, value, "time interval");
       },
       "error in control file, time interval; probenot found!\n" + user +
           ", line 5: \"sixty\" read in section [snow_model]"},
      // A line missing at the section's end: the next head is no file name.
      {[](modelobject& o) {
         int value = 0;
         std::string word;
         o.SeekSection("[snow_model]", true);
         o.ReadParameterLine(o.controlFile, value, "switch");
         o.ReadParameterLine(o.controlFile, word, "interval name");
         o.ReadParameterLine(o.controlFile, word, "grid file");
       },
       "error in control file, grid file; probenot found!\n" + user +
           ", line 6: \"[rain_modell]\" read in section [snow_model]"},
      {[](modelobject& o) { o.SeekSection("[rain_model]", true); },
       "error in control file, [rain_model]; (EOF)not found!\n" + user +
           " has no line that begins with [rain_model]; did you mean [rain_modell]"},
      {[](modelobject& o) {
         // The section's head is the last line of the file, so there is no word to quote and the
         // message gives the last line instead.
         double a = 0, b = 0;
         o.SeekSection("[rain_modell]", true);
         o.ReadParameterPair(o.controlFile, a, b, "pair");
       },
       "error in control file, pair; probenot found!\n" + user +
           ": the file ended after line 6 in section [rain_modell]"},
  };
  for (const Case& c : cases) {
    // A new object for each case, so that neither the file position nor the console text of one
    // case reaches the next.
    Fixture f;
    ASSERT_TRUE(f.object->controlFile.Open(copy));
    EXPECT_EQ(ThrownCode([&] { c.read(*f.object); }), 17);
    EXPECT_NE(f.captured.console().find(c.message), std::string::npos) << f.captured.console();
  }
}

TEST(ModelObject, ReadParameterLineReadsValueAndComment) {
  // Blanks before a value and the empty line between two values must be skipped.
  Fixture f("  12 cells per row\n\n3.5e2 metres\nname.asc   the grid\n7 8 pair\n");
  int i = 0;
  double d = 0;
  std::string s, rest;
  f.object->ReadParameterLine(f.object->controlFile, i, "i", &rest);
  EXPECT_EQ(i, 12);
  // The rest of the line is handed over untrimmed, with the blank that ended the number.
  EXPECT_EQ(rest, " cells per row");
  f.object->ReadParameterLine(f.object->controlFile, d, "d");
  EXPECT_EQ(d, 350.0);
  f.object->ReadParameterLine(f.object->controlFile, s, "s");
  EXPECT_EQ(s, "name.asc");
  int a = 0, b = 0;
  EXPECT_EQ(f.object->ReadParameterPair(f.object->controlFile, a, b, "pair"), 2);
  // One comparison checks both values and their order: 7 * 10 + 8 = 78, while swapped values would
  // give 87.
  EXPECT_EQ(a * 10 + b, 78);
}

// A statistics table's line holds its file name and its code. A line left
// out before it shifts the next line's value into the name: a one-value
// line's number then took the code from the line after it, and a section
// head was taken as the name, with the head's first value as the code.
TEST(ModelObject, StatisticsTableCodeStandsOnItsNamesLine) {
  // A code of 0 marks a line that must be read. Its message is empty, and an empty text is found
  // in any console text, so the search at the end of the loop passes for it.
  struct Case {
    std::string text;
    int code;
    std::string message;
  };
  const Case cases[] = {
      {"q.stat 2001 # sums\n", 0, ""},
      {"  q.stat\t0\n", 0, ""},
      {"q.stat\n2001\n", 17,
       "error in control file, table for ; probenot found!\ncontrol file, line 1, section "
       "[probe], table: \"q.stat\" read, expected a file name and its statistics code on one "
       "line"},
      {"\n0\n10 2000 2\n", 17, "line 2, section [probe], table: \"0\" read, expected"},
      {"[next_section]\n1\n", 17,
       "error in control file, table for ; probenot found!\n, line 1: \"[next_section]\" read"},
  };
  for (const Case& k : cases) {
    Fixture f(k.text);
    std::string file;
    int code = -1;
    // The label ends in " for ", to which a file name could be added. The first line of the
    // message keeps it whole, while the line that gives the place shows just "table".
    EXPECT_EQ(ThrownCode([&] {
                f.object->ReadParameterPair(f.object->controlFile, file, code, "table for ");
              }),
              k.code)
        << k.text;
    if (k.code == 0) {
      EXPECT_EQ(file, "q.stat") << k.text;
    }
    EXPECT_NE(f.captured.console().find(k.message), std::string::npos) << f.captured.console();
  }
}

TEST(ModelObject, UnreadableValueLogsTheNextTokenAndThrows17) {
  Fixture f("xylophone 12\n");
  int i = 0;
  EXPECT_EQ(
      ThrownCode([&] { f.object->ReadParameterLine(f.object->controlFile, i, "cell count"); }), 17);
  const std::string console = f.captured.console();
  EXPECT_NE(console.find("--> In .\n  Next line in Kalmo control file: "), std::string::npos);
  // The line end straight after the word shows that the next token alone is logged, without the
  // "12" that follows it in the text.
  EXPECT_NE(console.find("xylophone\n"), std::string::npos);
  EXPECT_NE(console.find("error in control file, cell count; probenot found!"), std::string::npos);
}

TEST(ModelObject, OverLongWordIsAnError) {
  // The word has 1300 characters, more than the reader takes, and must be refused instead of being
  // cut to fit.
  Fixture f(std::string(1300, 'a') + " comment\n");
  std::string s;
  EXPECT_EQ(ThrownCode([&] { f.object->ReadParameterLine(f.object->controlFile, s, "file name"); }),
            17);
  // After the refusal the string may be untouched or hold more than 1200 characters, but not a
  // short piece that could pass for a file name.
  EXPECT_TRUE(s.empty() || s.size() > 1200);
}

// The first value is good and the second is not. The pair is refused with 17 like a single value,
// but without the "Next line" text that a refused single value logs.
TEST(ModelObject, PairWithOneValueThrows17WithoutNextLine) {
  Fixture f("5 x\n");
  double a = 0, b = 0;
  EXPECT_EQ(ThrownCode([&] { f.object->ReadParameterPair(f.object->controlFile, a, b, "pair"); }),
            17);
  EXPECT_EQ(f.captured.console().find("Next line"), std::string::npos);
}

// A number glued to further characters is no value the file means: the
// head of "0,5" (a decimal comma) was taken as 0 and the rest as a comment.
// A point and zeros after an integer leave the whole number.
TEST(ModelObject, NumberGluedToTextIsUnreadable) {
  // Picks the reader overload by the types of its targets. For the pair kinds the second value is
  // the one under test.
  enum Kind { kInt, kLong, kDouble, kDoublePair, kIntPair, kNamePair };
  struct Case {
    const char* line;
    Kind kind;
    double read;          // the value taken, when the line passes
    const char* refused;  // what the message shows, else nullptr
  };
  // A whole number may carry a point and zeros, so "60.0" gives 60. "2.5" has a fraction, and
  // "1e3" is refused for its exponent even though its value is whole. In a pair the message shows
  // the word at fault, "2,5" and not the good "1.5" before it.
  const Case cases[] = {
      {"10x", kInt, 0, "10x read, expected a whole number"},
      {"2.5 hours", kInt, 0, "2.5 read, expected a whole number"},
      {"1e3", kInt, 0, "1e3 read, expected a whole number"},
      {"60.0 minutes", kInt, 60, nullptr},
      {"2.", kInt, 2, nullptr},
      {"7\tnote", kInt, 7, nullptr},
      {"2020x # year", kLong, 0, "2020x read, expected a whole number"},
      {"2020.00", kLong, 2020, nullptr},
      {"0,5", kDouble, 0, "0,5 read, expected a number"},
      {"1.5mm", kDouble, 0, "1.5mm read, expected a number"},
      {"-0.5e-2 lower limit", kDouble, -0.005, nullptr},
      {"1.5 2,5", kDoublePair, 0, "2,5 read, expected a number"},
      {"3 4x", kIntPair, 0, "4x read, expected a whole number"},
      {"t.stat 2024;", kNamePair, 0, "2024; read, expected a whole number"},
      {"t.stat 2024 daily", kNamePair, 2024, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    Fixture f(std::string("[values]\n") + c.line + "\n");
    f.object->SeekSection("[values]", true);
    ControlFile& file = f.object->controlFile;
    // Set inside the lambda only after a reader returns, so a refusal leaves it at 0.
    double read = 0;
    const int code = ThrownCode([&] {
      int i = 0, j = 0;
      std::int64_t l = 0;
      double d = 0, e = 0;
      std::string name;
      switch (c.kind) {
        case kInt:
          f.object->ReadParameterLine(file, i, "value");
          read = i;
          break;
        case kLong:
          f.object->ReadParameterLine(file, l, "value");
          read = static_cast<double>(l);
          break;
        case kDouble:
          f.object->ReadParameterLine(file, d, "value");
          read = d;
          break;
        case kDoublePair:
          f.object->ReadParameterPair(file, d, e, "value");
          read = e;
          break;
        case kIntPair:
          f.object->ReadParameterPair(file, i, j, "value");
          read = j;
          break;
        case kNamePair:
          f.object->ReadParameterPair(file, name, i, "value");
          read = i;
          break;
      }
    });
    if (!c.refused) {
      EXPECT_EQ(code, 0);
      EXPECT_EQ(read, c.read);
      continue;
    }
    EXPECT_EQ(code, 17);
    EXPECT_NE(
        f.captured.console().find(std::string("unreadable value in control file, line 2, section "
                                              "[values], value: ") +
                                  c.refused),
        std::string::npos)
        << f.captured.console();
  }
}

// A keyword line where a line read by its place stands: that line, or one
// above it, was left out, and every reader of such a line refuses it, naming
// the value expected and the keyword line. A line whose first word is no
// name followed by '=' is no keyword line.
TEST(ModelObject, KeywordLineIsNoValueOfALineReadByItsPlace) {
  // One kind for each form of reader that takes a line by its place, and kNumberWord for the check
  // that is called directly.
  enum Kind { kInt, kLong, kDouble, kWord, kDoublePair, kIntPair, kNamePair, kNumberWord };
  // A refused line has a name followed by '=', with or without blanks or a tab between them. In
  // "albedo albedo 0 readcode = 0" the '=' comes after a later word, "1" is a number, and "a.b" is
  // taken as a file name.
  const struct {
    const char* line;
    Kind kind;
    bool refused;
  } cases[] = {
      {"WriteAsciiGrids = 1", kDouble, true},
      {"WriteAsciiGrids=1", kInt, true},
      {"  numfiles =2;", kLong, true},
      {"InitialStateDirectory = input/", kWord, true},
      {"start_hour\t= 6 6 6", kDoublePair, true},
      {"Key2 = 3 4", kIntPair, true},
      {"WeekDays = 12345", kNamePair, true},
      {"x = 5", kNumberWord, true},
      // No keyword lines: the value's own word, a file name with '=' after
      // it, a number before '='.
      {"albedo albedo 0 readcode = 0", kWord, false},
      {"1 = 2", kDouble, false},
      {"a.b = 2", kWord, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    Fixture f(std::string("[values]\n") + c.line + "\n");
    f.object->SeekSection("[values]", true);
    ControlFile& file = f.object->controlFile;
    const int code = ThrownCode([&] {
      int i = 0, j = 0;
      std::int64_t l = 0;
      double d = 0, e = 0;
      std::string word;
      switch (c.kind) {
        case kInt:
          // The same label goes to each reader. The message must show it without its trailing " in
          // ", as "number of layers".
          f.object->ReadParameterLine(file, i, "number of layers in ");
          break;
        case kLong:
          f.object->ReadParameterLine(file, l, "number of layers in ");
          break;
        case kDouble:
          f.object->ReadParameterLine(file, d, "number of layers in ");
          break;
        case kWord:
          f.object->ReadParameterLine(file, word, "number of layers in ");
          break;
        case kDoublePair:
          f.object->ReadParameterPair(file, d, e, "number of layers in ");
          break;
        case kIntPair:
          f.object->ReadParameterPair(file, i, j, "number of layers in ");
          break;
        case kNamePair:
          f.object->ReadParameterPair(file, word, i, "number of layers in ");
          break;
        case kNumberWord:
          // Checks the line at the given position without reading a value into a variable, so the
          // position must be that of the line under test, which Tell gives right after the seek.
          f.object->RequireNumberWord(file, file.Tell(), "number of layers in ", true);
          break;
      }
    });
    const std::string console = f.captured.console();
    // The message quotes the line from its first word on, so leading blanks are cut from the
    // expected text: "  numfiles =2;" is looked for as "numfiles =2;".
    const bool named = console.find(
                           "keyword line in place of a value in control file, line 2, "
                           "section [values], number of layers: \"" +
                           std::regex_replace(std::string(c.line), std::regex(R"(^\s+)"), "") +
                           "\" read, expected the value of number of layers") != std::string::npos;
    EXPECT_EQ(named, c.refused) << console;
    // The code is checked for keyword lines alone. For the other lines the test asks just that
    // they are not called keyword lines.
    if (c.refused) EXPECT_EQ(code, 17);
  }
}

// The first of two sections of one name was read and the other passed over.
TEST(ModelObject, SectionGivenTwiceThrows17) {
  // "[snow_model]x" is another word and no second head, so that section is read as usual. The
  // indented " [rain_model]" does count as a repeat.
  Fixture f("[snow_model]\n1\n[snow_model]x\n[rain_model] note\n2\n [rain_model]\n3\n");
  EXPECT_EQ(f.object->SeekSection("[snow_model]", true), 1);
  int value = 0;
  f.object->ReadParameterLine(f.object->controlFile, value, "value");
  EXPECT_EQ(value, 1);
  // A repeated head throws even when the section is optional; false excuses a missing section, not
  // a doubled one.
  EXPECT_EQ(ThrownCode([&] { f.object->SeekSection("[rain_model]", false); }), 17);
  EXPECT_NE(f.captured.console().find(
                "error in control file, [rain_model] is given twice; only one section may give "
                "its values"),
            std::string::npos);
}

TEST(ModelObject, ErrorThrowers) {
  // A write error throws 18 and a read error 19, and the number passed in is repeated in brackets
  // in the message.
  Fixture f;
  EXPECT_EQ(ThrownCode([&] { f.object->ThrowWriteError("out.asc", 4); }), 18);
  EXPECT_EQ(ThrownCode([&] { f.object->ThrowReadError("in.asc", 5); }), 19);
  EXPECT_NE(f.captured.console().find("write error out.asc ! (4)"), std::string::npos);
  EXPECT_NE(f.captured.console().find("read error in.asc ! (5)"), std::string::npos);
}

TEST(WeightedStatistics, SkipsNodataAndWeighsValues) {
  WeightedStatistics o(-9999);
  // -9998.5 is skipped although it is not exactly the nodata value, so three values of weight 1
  // remain and the sum is 5 + 3 + 9 = 17.
  for (double v : {5.0, 3.0, 9.0, -9998.5}) o.Add(v, 1);
  double w, mn, mx, sum, mean, sd;
  o.Get(w, mn, mx, sum, mean, sd);
  EXPECT_EQ(w, 3);
  EXPECT_EQ(mn, 3);
  EXPECT_EQ(mx, 9);
  EXPECT_EQ(sum, 17);
  EXPECT_DOUBLE_EQ(mean, 17.0 / 3);
  // The squared deviations from 17 / 3 add up to about 18.667. Divided by 3 - 1 this gives 9.333,
  // whose root is 3.055.
  EXPECT_NEAR(sd, 3.055, 5e-4);
  // -9997 is far enough from nodata to count, and it becomes the new minimum.
  o.Add(-9997, 1);
  o.Get(w, mn, mx, sum, mean, sd);
  EXPECT_EQ(w, 4);
  EXPECT_EQ(mn, -9997);

  // Two values are too few for a deviation, which is then given as nodata.
  WeightedStatistics two(-9999);
  two.Add(1, 1);
  two.Add(2, 1);
  two.Get(w, mn, mx, sum, mean, sd);
  EXPECT_EQ(sd, -9999);

  // Equal values: rounding must not give a negative deviation.
  WeightedStatistics equal(-9999);
  for (int k = 0; k < 7; ++k) equal.Add(0.1, 0.7);
  equal.Get(w, mn, mx, sum, mean, sd);
  EXPECT_EQ(sd, 0);

  WeightedStatistics none(-9999);
  // With nothing added the mean is nodata and not the result of a division by zero weight.
  none.Get(w, mn, mx, sum, mean, sd);
  EXPECT_EQ(mean, -9999);
}

// What the set-up gives an object is read by everyone and written by the
// object alone.
template <typename Field, typename Value>
constexpr bool kWritable = std::is_assignable_v<Field, Value>;
using Object = modelobject&;
// The double brackets make decltype give an lvalue reference, so the check asks whether code
// outside the class could assign to the field. With single brackets an int field would be tested
// as a temporary, which can't be assigned to, and the check would pass even for a writable field.
static_assert(!kWritable<decltype((std::declval<Object>().relCellArea)), Grid>);
static_assert(!kWritable<decltype((std::declval<Object>().mpiRegions)), Grid>);
static_assert(!kWritable<decltype((std::declval<Object>().masterHruGrid)), Grid>);
static_assert(!kWritable<decltype((std::declval<Object>().hruSwitch)), int>);
static_assert(!kWritable<decltype((std::declval<Object>().initialised)), int>);
static_assert(!kWritable<decltype((std::declval<Object>().outputDirectory)), const std::string*>);
static_assert(!kWritable<decltype((std::declval<Object>().listedZones)), std::vector<int>>);
// One element stands for the whole array here and in the next check.
static_assert(!kWritable<decltype((std::declval<Object>().daysPerMonth[2])), int>);
static_assert(!kWritable<decltype((std::declval<Object>().header[6])), double>);

TEST(ModelObject, LinkedGridsReadAsPlainFields) {
  kalmo_test::CapturedLog captured;
  ModelObjectArgs args;
  args.log = &captured.log();
  args.hruSwitch = 1;
  // The grids are left out of the arguments, so they must read as empty. The object is const,
  // which shows that reading needs no write access.
  const modelobject o(args);
  EXPECT_EQ(o.hruSwitch, 1);
  EXPECT_FALSE(o.mpiRegions);
  EXPECT_EQ(o.relCellArea ? 1 : 0, 0);
  static_assert(sizeof(o.mpiRegions) == sizeof(Grid), "held in place, not through a view");
}

TEST(ModelObject, InterpolateLinearAndEndDate) {
  EXPECT_EQ(modelobject::InterpolateLinear(0, 10, 0, 20, 5), 10);
  EXPECT_EQ(modelobject::InterpolateLinear(0, 10, 10, 20, 5), 15);
  // Beyond the second point the line is carried on and not held at its end value: 10 + (20 - 10) *
  // 20 / 10 = 30.
  EXPECT_EQ(modelobject::InterpolateLinear(0, 10, 10, 20, 20), 30);
  Fixture f;
  f.object->SetEndDate(2017, 9, 14, 12);
  // One call must set both the key and the separate date fields, which would otherwise disagree.
  EXPECT_EQ(f.object->endDateKey, DateKey(2017, 9, 14, 12));
  EXPECT_EQ(f.object->endDate.month, 9);
}

TEST(ModelObject, PrefixDirectory) {
  const std::string out = "out/";
  struct Case {
    const std::string* dir;
    const char* name;
    const char* expected;
  };
  // The directory goes before a relative name only. A name that starts with "/" or "~" stays as it
  // is, and so does any name when there is no directory.
  const Case cases[] = {{&out, "q.asc", "out/q.asc"},
                        {&out, "/data/q.asc", "/data/q.asc"},
                        {&out, "~/q.asc", "~/q.asc"},
                        {nullptr, "q.asc", "q.asc"}};
  for (const Case& k : cases) {
    std::string name = k.name;
    modelobject::PrefixDirectory(k.dir, name);
    EXPECT_EQ(name, k.expected);
  }
}

TEST(ModelObject, WriteModelLogAppendsOnProcessZero) {
  kalmo_test::TempDir dir;
  const auto cwd = std::filesystem::current_path();
  // The log goes to the current directory, so the test moves into its own one and goes back before
  // any check.
  std::filesystem::current_path(dir.path());
  Fixture f;
  f.object->WriteModelLog("filled 3 cells");
  f.object->WriteModelLog("second");
  std::filesystem::current_path(cwd);
  const std::string text = kalmo_test::ReadTextFile(dir.file("modell_0.log"));
  // The pattern must match the whole file, so the second call has to append. Each entry is a date
  // line of 24 characters, such as "Thu Sep 14 12:00:00 2017", followed by the text after a colon;
  // a day below 10 is padded with a blank.
  EXPECT_TRUE(
      std::regex_match(text, std::regex("\\w{3} \\w{3} [ \\d]\\d \\d\\d:\\d\\d:\\d\\d \\d{4}\n"
                                        ": filled 3 cells\n.{24}\n: second\n")))
      << text;
}

TEST(ModelObject, CleanupLogsTheModule) {
  Fixture f;
  f.object->Cleanup();
  EXPECT_NE(f.captured.console().find("deleting module probe"), std::string::npos);
}

TEST(StringTools, SplitTokens) {
  // With keep set, empty tokens stay: "a b " ends in one, and an empty text gives one. Without it,
  // a run of separators counts as one.
  struct Case {
    std::string text;
    bool keep;
    std::vector<std::string> tokens;
  };
  // A quoted part is one token even with blanks in it, and its quotes are kept. An escaped quote
  // does not end it, and a quote left open runs to the end of the text.
  const Case cases[] = {{"a  b", false, {"a", "b"}},
                        {"a b ", true, {"a", "b", ""}},
                        {"x \"y z\" w", false, {"x", "\"y z\"", "w"}},
                        {"\"a\\\"b\" c", false, {"\"a\\\"b\"", "c"}},
                        {"\"open quote", false, {"\"open quote"}},
                        {"", true, {""}},
                        {"", false, {}},
                        {"   ", false, {}}};
  for (const Case& k : cases) {
    std::vector<std::string> tokens;
    EXPECT_EQ(SplitTokens(k.text, " ", tokens, k.keep), static_cast<int>(k.tokens.size()));
    EXPECT_EQ(tokens, k.tokens) << "[" << k.text << "]";
  }
  std::vector<std::string> more = {"old"};
  // Tokens are appended, and the result is the size of the whole vector: "old" and the two new
  // ones make 3.
  EXPECT_EQ(SplitTokens("p,q", ",", more, false), 3);
}

TEST(StringTools, SubstringPositionAndCutString) {
  EXPECT_EQ(SubstringPosition("abc", "bc"), 1);
  // 0 stands both for a match at the start and for no match, so a caller can't tell them apart by
  // the result.
  EXPECT_EQ(SubstringPosition("abc", "ab"), 0);
  EXPECT_EQ(SubstringPosition("abc", "xy"), 0);
  std::string s = "abcdef";
  // The last argument is one less than the length: start 1 and 2 give the three characters at 1 to
  // 3. A length past the end is cut, and a negative start gives the whole text. The string is set
  // anew before each call so that the cases stay independent.
  EXPECT_EQ(CutString(s, 1, 2), "bcd");
  s = "abcdef";
  EXPECT_EQ(CutString(s, 4, 10), "ef");
  s = "abcdef";
  EXPECT_EQ(CutString(s, -1, 2), "abcdef");
}
