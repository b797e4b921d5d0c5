/*
 * Decides whether a number read from input is acceptable and words the messages when it is not.
 * RequireValue asks ValueCheck::Accepts and, on refusal, goes through RefuseValue to Fatal, with
 * the expectation built from the same bounds that were tested. Labels pass through KeyOfLabel and
 * values through Trimmed, so callers can hand over raw text. SingleValueWord works earlier, on the
 * text of a value, and only warns.
 */
#include "framework/value_check.h"

#include <cmath>
#include <cstdio>

#include "framework/diagnostics_log.h"
#include "framework/fatal_error.h"
#include "framework/number_word.h"

namespace {

std::string_view Trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  // Blank text has to return here: first would be npos, and substr throws when it starts past the
  // end.
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

}  // namespace

std::string_view KeyOfLabel(std::string_view label) {
  std::string_view key = Trimmed(label);
  // A bracketed section is cut only when a joining word stands before it: "Konstante Regen fuer
  // [precipitation_correction]" becomes "Konstante Regen fuer" here and "Konstante Regen" below,
  // while "depth [mm]" stays whole.
  if (key.ends_with(']')) {
    const auto open = key.rfind(" [");
    if (open != std::string_view::npos) {
      const std::string_view head = Trimmed(key.substr(0, open));
      for (const std::string_view joint : {" for", " fuer", " in"})
        if (head.ends_with(joint)) key = head;
    }
  }
  for (const std::string_view joint : {" for", " fuer", " in"})
    if (key.ends_with(joint)) return Trimmed(key.substr(0, key.size() - joint.size()));
  return key;
}

bool ValueCheck::Accepts(double value) const {
  // Comes first because an infinite value would otherwise pass a side without a bound.
  if (!std::isfinite(value)) return false;
  if (writeCode) {
    // The range also keeps the cast to int below within what an int holds. Write codes are judged
    // by their digits alone; low and high are not consulted.
    if (value != std::trunc(value) || value < 0 || value > 9999) return false;
    const int code = static_cast<int>(value);
    // Each digit has its own limit, so being below 2388 is not enough: 2388 passes, but 1400 fails
    // on its hundreds and 1290 on its tens.
    return code % 10 <= 8 && code / 10 % 10 <= 8 && code / 100 % 10 <= 3 && code / 1000 <= 2;
  }
  // A missing bound is infinite, which every finite value satisfies, so it needs no case of its
  // own.
  if (lowOpen ? !(value > low) : !(value >= low)) return false;
  if (highOpen ? !(value < high) : !(value <= high)) return false;
  return true;
}

std::string ValueCheck::ExpectedText() const {
  if (!expected.empty()) return std::string(expected);
  const bool hasLow = std::isfinite(low);
  const bool hasHigh = std::isfinite(high);
  // The bracket shows whether the end belongs to the range: 0 to 2 with both ends open reads "a
  // number in (0, 2)".
  if (hasLow && hasHigh)
    return std::string("a number in ") + (lowOpen ? "(" : "[") + ValueText(low) + ", " +
           ValueText(high) + (highOpen ? ")" : "]");
  if (hasLow) return std::string("a number ") + (lowOpen ? "> " : ">= ") + ValueText(low);
  if (hasHigh) return std::string("a number ") + (highOpen ? "< " : "<= ") + ValueText(high);
  return "a finite number";
}

std::string ValueText(double value) {
  char text[64];
  // Ten significant digits show 0.1 as "0.1" without binary rounding noise; longer numbers are
  // rounded, so 12345678901 appears as 1.23456789e+10.
  std::snprintf(text, sizeof text, "%.10g", value);
  return text;
}

void RefuseValue(DiagnosticsLog& log, std::string_view where, std::string_view key,
                 std::string_view valueText, const ValueCheck& check) {
  Fatal(log, check.code, "impossible value in ", where, ", ", KeyOfLabel(key), ": ",
        Trimmed(valueText), " read, expected ", check.ExpectedText());
}

void RefuseWord(DiagnosticsLog& log, int code, std::string_view where, std::string_view key,
                std::string_view word, std::string_view expected) {
  Fatal(log, code, "unreadable value in ", where, ", ", KeyOfLabel(key), ": ", Trimmed(word),
        " read, expected ", expected);
}

void RefuseKeywordLine(DiagnosticsLog& log, std::string_view where, std::string_view key,
                       std::string_view line) {
  const std::string_view shown = KeyOfLabel(key);
  Fatal(log, error_code::kControlFile, "keyword line in place of a value in ", where, ", ", shown,
        ": \"", Trimmed(line), "\" read, expected the value of ", shown,
        " at the start of its line (read by its place): a keyword line is no such value, and the "
        "line of ",
        shown, ", or a line before it, is missing");
}

bool CommentBeginsWithNumber(std::string_view comment) {
  const std::string_view words = Trimmed(comment);
  // With a single word find_first_of gives npos, and substr then takes the whole text.
  return number_word::BeginsLikeNumber(words.substr(0, words.find_first_of(" \t")));
}

void WarnCommentAfterNumber(DiagnosticsLog& log, std::string_view where, std::string_view key,
                            std::string_view value, std::string_view comment) {
  const std::string_view words = Trimmed(comment);
  // Only the first word of the comment is joined to the number in the suggestion: "20" followed by
  // "000  # search radius" is quoted as "20 000".
  const std::string_view next = words.substr(0, words.find_first_of(" \t"));
  const std::string number(Trimmed(value));
  log << "WARNING: " << std::string(where) << ", " << std::string(KeyOfLabel(key)) << ": " << number
      << " taken, and \"" << std::string(words)
      << "\" after it passed over as a comment; a number is one word: if \"" << number << " "
      << std::string(next) << "\" is one number with a blank as a thousands mark, write it "
      << "without the blank"
      << "[end-entry]";
}

std::string_view SingleValueWord(DiagnosticsLog& log, std::string_view where, std::string_view key,
                                 std::string_view value) {
  const std::string_view word = number_word::FirstWord(value);
  if (word.empty()) return word;
  // The subtraction needs word to be a view into value itself. For "150 000" the word ends at
  // offset 3 and the rest is " 000", which triggers the warning.
  const std::string_view rest = value.substr(static_cast<std::size_t>(word.end() - value.begin()));
  if (CommentBeginsWithNumber(rest)) WarnCommentAfterNumber(log, where, key, word, rest);
  return word;
}

void RequireValue(DiagnosticsLog& log, double value, const ValueCheck& check,
                  std::string_view where, std::string_view key, std::string_view valueText) {
  if (check.Accepts(value)) return;
  // RefuseValue does not return, so the second call is reached only with a text to show.
  if (valueText.empty()) RefuseValue(log, where, key, ValueText(value), check);
  RefuseValue(log, where, key, valueText, check);
}
