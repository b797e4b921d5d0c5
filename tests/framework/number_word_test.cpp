/*
 * Checks the parsers that decide whether a word is a number, each against words it must take and
 * words it must refuse. One table serves the decimal and the whole-number parser, so a word's two
 * readings stand side by side. The remaining tests cover the limits of the number types, the
 * telling of mistyped numbers from plain words, the numbers written into state files and the
 * splitting of a text into words.
 */
#include "framework/number_word.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>

namespace {

struct Word {
  const char* text;
  std::optional<double> number;  // none: no number
  // Empty also for numbers that are not written as whole ones or do not fit: "1E3" has an
  // exponent, and 9223372036854775808 is one above the largest 64-bit value.
  std::optional<std::int64_t> whole;
};

// The words of the issue and their edges; strtod, the reference where it
// reads a word whole, must agree on every number.
const Word kWords[] = {
    {"0,5", {}, {}},
    {"150,000", {}, {}},
    {"1.5e2x", {}, {}},
    {"0x10", {}, {}},
    {"0x4E20", {}, {}},
    {"inf", {}, {}},
    {"-INF", {}, {}},
    {"infinity", {}, {}},
    {"nan", {}, {}},
    {"NaN", {}, {}},
    {"5.", 5, 5},
    {".5", 0.5, {}},
    {"+2", 2, 2},
    {"1E3", 1000, {}},
    {"-0", 0, 0},
    {"60.0", 60, 60},
    {"60.00", 60, 60},
    {"60.5", 60.5, {}},
    {"2.5e-3", 2.5e-3, {}},
    {"-.5E+2", -50, {}},
    {"1.e5", 1e5, {}},
    {".", {}, {}},
    {"+", {}, {}},
    {"-", {}, {}},
    {"e5", {}, {}},
    {"1e", {}, {}},
    {"1e+", {}, {}},
    {"+-2", {}, {}},
    {"--2", {}, {}},
    {"++2", {}, {}},
    {"1.2.3", {}, {}},
    {"1.5mm", {}, {}},
    {"", {}, {}},
    {" 5", {}, {}},
    {"5 ", {}, {}},
    {"00150", 150, 150},
    {"9223372036854775807", 9223372036854775807.0, 9223372036854775807},
    {"9223372036854775808", 9223372036854775808.0, {}},
};

TEST(NumberWord, ReadsADecimalWordWholeAndNothingElse) {
  for (const Word& w : kWords) {
    // No word in the table means -1, so a value still at -1 shows that a refused word wrote
    // nothing.
    double value = -1;
    const bool read = number_word::ParseDecimal(w.text, value);
    EXPECT_EQ(read, w.number.has_value()) << w.text;
    if (!w.number) {
      EXPECT_EQ(value, -1) << w.text << ": a refused word leaves the value";
      continue;
    }
    EXPECT_EQ(value, *w.number) << w.text;
    // strtod gives the same double for every word the grammar takes.
    char* end = nullptr;
    // Compared for accepted words alone, because strtod by itself also reads "0x10", "inf" and
    // "nan", which the parser must refuse.
    EXPECT_EQ(value, std::strtod(w.text, &end)) << w.text;
    EXPECT_EQ(*end, '\0') << w.text;
  }
  // -0 equals 0 in a comparison, so the table can't show a lost sign and signbit has to.
  double minusZero = 1;
  ASSERT_TRUE(number_word::ParseDecimal("-0", minusZero));
  EXPECT_TRUE(std::signbit(minusZero));
}

TEST(NumberWord, ReadsAWholeNumberWithItsPointAndZeros) {
  for (const Word& w : kWords) {
    std::int64_t value = -1;
    EXPECT_EQ(number_word::ParseWhole(w.text, value), w.whole.has_value()) << w.text;
    if (w.whole) {
      EXPECT_EQ(value, *w.whole) << w.text;
    }
  }
  int i = 0;
  EXPECT_TRUE(number_word::ParseInt("2147483647", i));
  // One above the largest int is refused, and i keeps the value of the call before.
  EXPECT_FALSE(number_word::ParseInt("2147483648", i));
  EXPECT_EQ(i, 2147483647);
  std::int64_t bounded = 0;
  // The last two arguments are the lowest and highest value allowed, so -1 is refused for its
  // range and not for its form.
  EXPECT_FALSE(number_word::ParseWhole("-1", bounded, 0, 10));
}

TEST(NumberWord, NumbersBeyondTheDoubleAreReadForTheRangeChecks) {
  double v = 0;
  // Too large a number is still accepted and becomes infinity, so that a later range check can
  // refuse it, while the word "inf" is no number at all. Too small a number becomes 0.
  ASSERT_TRUE(number_word::ParseDecimal("1e999", v));
  EXPECT_TRUE(std::isinf(v) && v > 0);
  ASSERT_TRUE(number_word::ParseDecimal("-1e999", v));
  EXPECT_TRUE(std::isinf(v) && v < 0);
  ASSERT_TRUE(number_word::ParseDecimal("1e-999", v));
  EXPECT_EQ(v, 0);
  ASSERT_TRUE(number_word::ParseDecimal("4.9e-324", v));
  EXPECT_EQ(v, std::strtod("4.9e-324", nullptr));
}

TEST(NumberWord, TellsWordsMeantAsNumbersFromWordsAndNanMarks) {
  for (const char* meant :
       {"0,5", "150,000", "1.5e2x", "0x10", ".5x", "-3x", "inf", "-Inf", "INFINITY", "nan", "+NaN",
        // A number's parts without a number: signs doubled, a sign or point
        // alone, an exponent alone, a word processor's minus sign or dash.
        "+-1", "++1", "--", "-", "+", ".", "-.", "e5", "E-3", "\u22121", "\u2212.5",
        "\u2013"
        "1",
        "\uFF0D"
        "2",
        "\u2212"})
    EXPECT_TRUE(number_word::MeantAsNumber(meant)) << meant;
  // A sign or an "e" alone does not make a number: "e5" above is an exponent without its number,
  // but "e5x" and "-x" are words.
  for (const char* word : {"abc", "P-type", "information", "nanometre", "", "#", "e", "ex5", "e5x",
                           "-x", "--help", "\u2212x", "none", "end"})
    EXPECT_FALSE(number_word::MeantAsNumber(word)) << word;
  // A narrower test than the one above: after an optional sign and point there must be a digit, so
  // "inf" and "-" fail here although they are meant as numbers.
  for (const char* begins : {"000", "5x", "-.5", "+1"})
    EXPECT_TRUE(number_word::BeginsLikeNumber(begins)) << begins;
  for (const char* not_ : {"inf", "x5", ".x", "-"})
    EXPECT_FALSE(number_word::BeginsLikeNumber(not_)) << not_;
  for (const char* mark : {"nan", "NaN", "NAN", "-nan", "+nan"})
    EXPECT_TRUE(number_word::IsNanWord(mark)) << mark;
  for (const char* no : {"nan(1)", "nann", "na", "inf"})
    EXPECT_FALSE(number_word::IsNanWord(no)) << no;
}

TEST(NumberWord, ReadsTheWordsTheModelWritesIntoItsStateFiles) {
  char text[64];
  for (const double v :
       {0.1, -1e-300, 123456789.125, std::nan(""), -std::nan(""), HUGE_VAL, -HUGE_VAL}) {
    // 17 significant digits are enough to give back the very same double, which is why the check
    // below can ask for equality.
    std::snprintf(text, sizeof text, "%.17g", v);
    double back = 0;
    ASSERT_TRUE(number_word::ParseWritten(text, back)) << text;
    // A NaN is not equal even to itself, so it needs its own check.
    if (std::isnan(v))
      EXPECT_TRUE(std::isnan(back)) << text;
    else
      EXPECT_EQ(back, v) << text;
  }
  double v = 0;
  // Infinity is taken in the lower-case form printf writes, not in capitals.
  EXPECT_FALSE(number_word::ParseWritten("INF", v));
  EXPECT_FALSE(number_word::ParseWritten("0,5", v));
}

TEST(NumberWord, SplitsATextIntoItsWords) {
  number_word::Words words(" 1 \t2.5\n x ");
  int i = 0;
  double d = 0;
  EXPECT_TRUE(words.Int(i));
  EXPECT_EQ(i, 1);
  EXPECT_TRUE(words.Number(d));
  EXPECT_EQ(d, 2.5);
  // The words are taken in order, and "x" is still left. After it only a blank remains, which
  // counts as the end, and a further Next gives an empty word.
  EXPECT_FALSE(words.AtEnd());
  EXPECT_EQ(words.Next(), "x");
  EXPECT_TRUE(words.AtEnd());
  EXPECT_EQ(words.Next(), "");
  EXPECT_EQ(number_word::FirstWord("  ab c"), "ab");
}

}  // namespace
