// Numbers that cannot describe any basin are refused where they are read,
// with the reader's code and a message naming where, the key and the value.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "framework/control_file.h"
#include "framework/modelobject.h"
#include "framework/state_file.h"
#include "framework/value_check.h"
#include "snow/snow_settings.h"
#include "test_support.h"

namespace {

using kalmo_test::ThrownCode;

// Passed to the checks directly, since the control-file readers refuse the word inf before any
// check sees it.
constexpr double kInf = std::numeric_limits<double>::infinity();

// A bare model object for reading control-file text without a basin: its messages go into a
// captured log that the tests can search.
struct Probe {
  // Has to stay ahead of object: the object is given a pointer to this log, and members are
  // destroyed in reverse order, so the log outlives it.
  kalmo_test::CapturedLog captured;
  std::unique_ptr<modelobject> object;
  explicit Probe(const std::string& control) {
    ModelObjectArgs args;
    args.log = &captured.log();
    object = std::make_unique<modelobject>(args);
    object->name = "snow_model";
    // Takes the control text itself, not a path, so no file is needed.
    object->controlFile.OpenText(control);
  }
};

}  // namespace

// Bounds belong to the accepted range unless Between is told to leave them out with its two flags.
// The values of 1e-300 on either side of 0 show that no tolerance is applied.
TEST(ValueCheck, AcceptsOnlyFiniteNumbersWithinItsBounds) {
  struct Case {
    ValueCheck check;
    double value;
    bool accepted;
  };
  // A NaN compares false with every number, so a check that only looked for values outside its
  // bounds would let it through. It is therefore tried both with and without bounds.
  const double nan = std::nan("");
  for (const Case& c : {
           Case{ValueCheck::Finite(), 0, true},
           Case{ValueCheck::Finite(), -1e300, true},
           Case{ValueCheck::Finite(), nan, false},
           Case{ValueCheck::Finite(), kInf, false},
           Case{ValueCheck::Finite(), -kInf, false},
           Case{ValueCheck::AtLeast(0), 0, true},
           Case{ValueCheck::AtLeast(0), -1e-300, false},
           Case{ValueCheck::Above(0), 0, false},
           Case{ValueCheck::Above(0), 1e-300, true},
           Case{ValueCheck::AtMost(1), 1, true},
           Case{ValueCheck::AtMost(1), kInf, false},
           Case{ValueCheck::Between(0, 1), 1, true},
           Case{ValueCheck::Between(0, 1), 1.0000001, false},
           Case{ValueCheck::Between(0, 2, true, true), 2, false},
           Case{ValueCheck::Between(0, 2, true, true), 0, false},
           Case{ValueCheck::Between(0, 2, true, true), 1.9, true},
           Case{ValueCheck::Between(0, 2, true, true), nan, false},
       })
    EXPECT_EQ(c.check.Accepts(c.value), c.accepted)
        << c.value << " against " << c.check.ExpectedText();
}

// These texts end up after "expected" in the messages of the readers, so their wording is part of
// what users see. Square brackets stand for a bound that is accepted, round ones for a bound that
// is not.
TEST(ValueCheck, SaysWhatWasExpected) {
  EXPECT_EQ(ValueCheck::Finite().ExpectedText(), "a finite number");
  EXPECT_EQ(ValueCheck::AtLeast(0).ExpectedText(), "a number >= 0");
  EXPECT_EQ(ValueCheck::Above(0).ExpectedText(), "a number > 0");
  EXPECT_EQ(ValueCheck::AtMost(1).ExpectedText(), "a number <= 1");
  EXPECT_EQ(ValueCheck::Between(0, 1).ExpectedText(), "a number in [0, 1]");
  EXPECT_EQ(ValueCheck::Between(0, 2, true, true).ExpectedText(), "a number in (0, 2)");
  // Expecting replaces the text derived from the bounds with one in the caller's own words.
  EXPECT_EQ(ValueCheck::Above(0).Expecting("a positive thickness").ExpectedText(),
            "a positive thickness");
}

// Every double of a control-file line is finite, whatever the caller; a
// declared check refuses with its own code; the message names the section,
// the key and the value as written.
TEST(ImpossibleValues, ControlFileLineReaders) {
  struct Case {
    const char* name;
    std::string line;
    // Each case brings its own reader, so one loop covers single numbers, integers and pairs, with
    // and without a declared check.
    std::function<void(modelobject&)> read;
    int code;
    std::string message;
  };
  // No check is declared here, yet 1e999 must still be refused as not finite. The space that ends
  // the label does not appear in the message, where the colon follows the key directly.
  const auto plain = [](modelobject& m) {
    double v = 0;
    m.ReadParameterLine(m.controlFile, v, "temperature threshold ");
  };
  const auto weight = [](modelobject& m) {
    double v = 0;
    m.ReadParameterLine(m.controlFile, v, "time weight ", ValueCheck::Between(0, 1));
  };
  // WithCode puts 91 in place of the 17 that the other checks end in. Both ends are left out, so
  // 2.0 is refused and 1.8 passes.
  const auto sor = [](modelobject& m) {
    double v = 0;
    m.ReadParameterLine(m.controlFile, v, "SOR factor ",
                        ValueCheck::Between(0, 2, true, true).WithCode(91));
  };
  // The same kind of check also guards an integer: 0 layers are refused, and the message still
  // speaks of a number >= 1.
  const auto layers = [](modelobject& m) {
    int v = 0;
    m.ReadParameterLine(m.controlFile, v, "number of layers ", ValueCheck::AtLeast(1));
  };
  // Both numbers stand on one line. An unreadable one is quoted alone, as inf, while an
  // overflowing one is quoted with its neighbour, as 3 1e999.
  const auto pair = [](modelobject& m) {
    double a = 0, b = 0;
    m.ReadParameterPair(m.controlFile, a, b, "control point ");
  };
  const std::string head = "impossible value in control file, line 2, section [snow_model], ";
  // nan and inf are no numbers: words refused as they are read.
  const std::string word = "unreadable value in control file, line 2, section [snow_model], ";
  // Two ways to fail are told apart: nan and inf are words and count as unreadable, while 1e999 is
  // written as a number, overflows the doubles and counts as impossible. The value is quoted as it
  // was written, so 2.0 must not turn into 2 nor NaN into nan.
  const std::vector<Case> cases = {
      {"nan", "nan # comment", plain, 17,
       word + "temperature threshold: nan read, expected a number"},
      {"inf", "-inf", plain, 17, word + "temperature threshold: -inf read, expected a number"},
      {"overflow", "1e999", plain, 17,
       head + "temperature threshold: 1e999 read, expected a finite number"},
      {"finite", "-2.5 degrees", plain, 0, ""},
      {"weight above 1", "1.5", weight, 17,
       head + "time weight: 1.5 read, expected a number in [0, 1]"},
      {"weight 1", "1", weight, 0, ""},
      {"weight NaN", "NaN", weight, 17, word + "time weight: NaN read, expected a number"},
      {"SOR 2", "2.0", sor, 91, head + "SOR factor: 2.0 read, expected a number in (0, 2)"},
      {"SOR 1.8", "1.8", sor, 0, ""},
      {"no layers", "0", layers, 17, head + "number of layers: 0 read, expected a number >= 1"},
      {"pair inf", "3 inf", pair, 17, word + "control point: inf read, expected a number"},
      {"pair overflow", "3 1e999", pair, 17,
       head + "control point: 3 1e999 read, expected a finite number"},
      {"pair", "3 4", pair, 0, ""},
  };
  for (const Case& c : cases) {
    Probe p("[snow_model]\n" + c.line + "\n");
    // Has to come before the read: it moves the control file past the header, to the line with the
    // value.
    p.object->SeekSection("[snow_model]", true);
    EXPECT_EQ(ThrownCode([&] { c.read(*p.object); }), c.code) << c.name << "\n"
                                                              << p.captured.console();
    // Accepted cases have code 0 and no message, so there is nothing to look for in the log.
    if (!c.message.empty()) {
      EXPECT_NE(p.captured.console().find(c.message), std::string::npos) << c.name << "\n"
                                                                         << p.captured.console();
    }
  }
}

// Readers that scan numbers themselves take no word for a number and a
// number beyond the doubles for none: their own unreadable-value paths
// refuse them.
TEST(ImpossibleValues, NumbersScannedFromTheControlFileAreFinite) {
  // The 5 behind each text catches a reader that steps over what it refused: the next read would
  // then succeed and yield 5.
  for (const char* text : {"nan", "inf", "-INF", "1e400", "infinity"}) {
    ControlFile f;
    f.OpenText(std::string(text) + " 5");
    double v = -1;
    // A refused read returns false and leaves the variable alone, so v keeps its -1.
    EXPECT_FALSE(f.ReadDouble(v)) << text;
    EXPECT_EQ(v, -1) << text;
    double raw = 0;
    // ReadNumber does recognise 1e400 as a written number, though ReadDouble refuses it; this
    // keeps an overflow distinct from a word. What it stores must not pass for a usable value, so
    // raw is either still 0 or not finite.
    EXPECT_EQ(f.ReadNumber(raw), std::string(text) == "1e400") << text;
    EXPECT_FALSE(std::isfinite(raw) && raw != 0) << text;
  }
  ControlFile f;
  // Leading spaces are skipped and the number ends at the blank before x: 2.5e3 is 2500.
  f.OpenText("  2.5e3 x");
  double v = 0;
  EXPECT_TRUE(f.ReadDouble(v));
  EXPECT_EQ(v, 2500);
}

TEST(ImpossibleValues, StateFileNumbersAreFinite) {
  kalmo_test::TempDir dir;
  const std::string path = dir.file("state");
  kalmo_test::WriteTextFile(path, "1.5 (a)\nnan (b)\ninf (c)\n");
  std::FILE* file = std::fopen(path.c_str(), "r");
  ASSERT_NE(file, nullptr);
  double v = 0;
  EXPECT_TRUE(state_file::ReadNumber(file, v));
  EXPECT_EQ(v, 1.5);
  // Reading a number leaves the rest of its line, here the label in brackets, so the line has to
  // be skipped before the next read. After a refused number the same call moves on past the word.
  state_file::SkipLine(file);
  EXPECT_FALSE(state_file::ReadNumber(file, v));
  state_file::SkipLine(file);
  EXPECT_FALSE(state_file::ReadNumber(file, v));
  // Neither refused read touched v: it still holds the number of the first line.
  EXPECT_EQ(v, 1.5);
  std::fclose(file);
}

// The melt parameters of [snow_model] that would melt at frost, freeze in
// the warmth or hold negative water are refused with 17.
TEST(ImpossibleValues, SnowSettings) {
  // Lines 3 to 16 by position; the names and codes of lines 17 to 43 after.
  const std::vector<std::string> numbers = {"1", "1",   "0.5",  "0", "0.1", "0.5", "3",
                                            "1", "0.2", "0.01", "1", "3",   "0.5", "0.9"};
  // Runs parallel to numbers: the same index gives the value and the key that the message must
  // name.
  const char* keys[] = {"method", "transzone", "T0R",         "T0",         "CWH",
                        "CRFR",   "C0",        "C1",          "C2",         "z0",
                        "RMFMIN", "RMFMAX",    "ALBsnow_min", "ALBsnow_max"};
  // Builds a whole section with the number at index line replaced by value. The grids and tables
  // must follow even though no case changes them, because the accepted cases read the section to
  // its end: 9 grids of two lines, 8 tables of one line and the closing 0 make 27 lines.
  const auto section = [&](std::size_t line, const std::string& value) {
    std::string t = "[snow_model]\n";
    for (std::size_t i = 0; i < numbers.size(); ++i) t += (i == line ? value : numbers[i]) + "\n";
    // g: a grid's name and write code, s: a statistics table.
    for (char kind : std::string("gsgsgsgssgsgsggsg"))
      t += kind == 'g' ? "grid.asc\n0\n" : "table.txt 0\n";
    return t + "0\n";
  };
  struct Case {
    std::size_t line;
    std::string value;
    int code;
    std::string expected;
  };
  // The first entry is an index into numbers and keys, not a line of the text. Index 2 has no
  // lower bound in its message, only the demand for a finite number, and the last two cases show
  // that 0 itself satisfies a bound of >= 0.
  const std::vector<Case> cases = {
      {1, "-1", 17, "a number >= 0"},
      {4, "-0.1", 17, "a number >= 0"},
      {5, "-0.5", 17, "a number >= 0"},
      {6, "-3", 17, "a number >= 0"},
      {7, "-1", 17, "a number >= 0"},
      {8, "-0.2", 17, "a number >= 0"},
      {10, "-1", 17, "a number >= 0"},
      {11, "-3", 17, "a number >= 0"},
      {12, "1.5", 17, "a number in [0, 1]"},
      {13, "-0.1", 17, "a number in [0, 1]"},
      {2, "1e999", 17, "a finite number"},
      {4, "0", 0, ""},
      {6, "0", 0, ""},
  };
  for (const Case& c : cases) {
    Probe p(section(c.line, c.value));
    p.object->SeekSection("[snow_model]", true);
    EXPECT_EQ(ThrownCode([&] { ReadSnowSettings(*p.object); }), c.code)
        << keys[c.line] << " " << c.value << "\n"
        << p.captured.console();
    // An accepted value leaves no message to compare.
    if (c.code == 0) continue;
    // The key without the " for" of its label, on its line below the head.
    const std::string message = "impossible value in control file, line " +
                                std::to_string(c.line + 2) + ", section [snow_model], " +
                                std::string(keys[c.line]) + ": " + c.value + " read, expected " +
                                c.expected;
    EXPECT_NE(p.captured.console().find(message), std::string::npos) << message << "\n"
                                                                     << p.captured.console();
  }
}
