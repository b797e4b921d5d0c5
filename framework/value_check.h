#pragma once
// What a number read from the input must be to describe any basin: finite
// always, and inside its bounds where it has any. A reader declares the
// check with the value it reads, so that a mistyped number stops the set-up
// where it is read, with a message naming where, the key, the value and what
// was expected.

#include <concepts>
#include <limits>
#include <string>
#include <string_view>

#include "framework/error_codes.h"

class DiagnosticsLog;

struct ValueCheck {
  static constexpr double kNone = std::numeric_limits<double>::infinity();

  double low = -kNone;
  double high = kNone;
  bool lowOpen = false;
  bool highOpen = false;
  int code = error_code::kControlFile;
  // Replaces the text built from the bounds, e.g. "a zone code of the basin".
  std::string_view expected{};
  // A write code: each of its digits must name an output (docs/outputs.md).
  bool writeCode = false;

  static constexpr ValueCheck Finite() { return {}; }
  static constexpr ValueCheck AtLeast(double low) { return {low, kNone, false, false}; }
  static constexpr ValueCheck Above(double low) { return {low, kNone, true, false}; }
  static constexpr ValueCheck AtMost(double high) { return {-kNone, high, false, false}; }
  // Closed unless told open at either end.
  static constexpr ValueCheck Between(double low, double high, bool lowOpen = false,
                                      bool highOpen = false) {
    return {low, high, lowOpen, highOpen};
  }

  // A write code of the outputs: a whole number of at most four digits,
  // the thousands 0 to 2 (none, the vegetation period's sum or mean), the
  // hundreds 0 to 3 (none, minimum, maximum, both), the tens 0 to 8 (none,
  // sums and means of the run, year, month, day) and the units 0 to 8 (when
  // the grid itself is written). A digit beyond them selects nothing: 9
  // written for 0 or for 3 would leave the run without the output meant.
  static constexpr ValueCheck WriteCode() {
    ValueCheck v{0, 2388, false, false};
    v.writeCode = true;
    v.expected = kWriteCodeText;
    return v;
  }
  // A statistics code: type x 1000 + steps a row, the types 1 to 6; below
  // 1001 no table.
  static constexpr ValueCheck StatisticsCode() {
    return ValueCheck{-kNone, 6999, false, false}.Expecting(kStatisticsCodeText);
  }
  static constexpr std::string_view kStatisticsCodeText =
      "a statistics code: type 1 to 6 x 1000 + the steps a row, or below 1001 for no table";
  static constexpr std::string_view kWriteCodeText =
      "a write code: a whole number of at most four digits, its thousands 0 to 2, hundreds 0 to "
      "3, tens 0 to 8 and units 0 to 8";

  constexpr ValueCheck WithCode(int c) const {
    ValueCheck v = *this;
    v.code = c;
    return v;
  }
  constexpr ValueCheck Expecting(std::string_view text) const {
    ValueCheck v = *this;
    v.expected = text;
    return v;
  }

  bool Accepts(double value) const;
  // "a finite number", "a number >= 0", "a number in (0, 2)" ...
  std::string ExpectedText() const;
};

// The key a reader's label names: the labels end in the word that once joined
// them to the module's name ("CWH for ", "starting hour in ", "Konstante
// Regen fuer [precipitation_correction]"), which is no part of the key.
std::string_view KeyOfLabel(std::string_view label);

// Logs "FATAL: impossible value in <where>, <key>: <value> read, expected
// <what>" and throws the check's code. A key given as a reader's label is
// shown without the " for" or " in" that ends it.
[[noreturn]] void RefuseValue(DiagnosticsLog& log, std::string_view where, std::string_view key,
                              std::string_view valueText, const ValueCheck& check);

// Logs "FATAL: unreadable value in <where>, <key>: <word> read, expected
// <expected>" and throws code: a word where a number stands is no 0.
[[noreturn]] void RefuseWord(DiagnosticsLog& log, int code, std::string_view where,
                             std::string_view key, std::string_view word,
                             std::string_view expected = "a number");

// Logs "FATAL: keyword line in place of a value in <where>, <key>: "<line>"
// read, expected ..." and throws 17: a line "Key = value" stands where a
// line read by its place should, which is missing there or above.
[[noreturn]] void RefuseKeywordLine(DiagnosticsLog& log, std::string_view where,
                                    std::string_view key, std::string_view line);

// Refuses the value unless the check accepts it; the value is shown as read
// (valueText) or, when that is empty, as the number.
void RequireValue(DiagnosticsLog& log, double value, const ValueCheck& check,
                  std::string_view where, std::string_view key, std::string_view valueText = {});
// The same with the place built by where() only for a value refused: finding
// the line in the file the user wrote reads that file.
template <std::invocable Where>
void RequireValue(DiagnosticsLog& log, double value, const ValueCheck& check, const Where& where,
                  std::string_view key, std::string_view valueText = {}) {
  if (!check.Accepts(value)) RequireValue(log, value, check, where(), key, valueText);
}

// Whether the free comment after a value begins with a word that begins like
// a number: "000  # search radius" after "20" is most likely the rest of
// "20 000", written with a blank as a thousands mark.
bool CommentBeginsWithNumber(std::string_view comment);
// Logs "WARNING: <where>, <key>: <value> taken, and "<comment>" after it
// passed over as a comment ...": the value read may be the head of a number
// split by a thousands mark.
void WarnCommentAfterNumber(DiagnosticsLog& log, std::string_view where, std::string_view key,
                            std::string_view value, std::string_view comment);
// The first word of a key's value that holds one number. A rest that begins
// like a number ("150 000") is warned as above, naming where.
std::string_view SingleValueWord(DiagnosticsLog& log, std::string_view where, std::string_view key,
                                 std::string_view value);

// A number as the messages above show it ("%.10g").
std::string ValueText(double value);
