#include "framework/number_word.h"

#include <charconv>
#include <cstdlib>
#include <string>
#include <system_error>

namespace number_word {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsSign(char c) { return c == '+' || c == '-'; }

const char* Digits(const char* p, const char* last) {
  while (p < last && IsDigit(*p)) ++p;
  return p;
}

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameLetters(std::string_view word, std::string_view lower) {
  if (word.size() != lower.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i)
    if (Lower(word[i]) != lower[i]) return false;
  return true;
}

std::string_view Unsigned(std::string_view word) {
  if (!word.empty() && IsSign(word.front())) word.remove_prefix(1);
  return word;
}

}  // namespace

bool ParseDecimal(const char* first, const char* last, double& value) {
  // from_chars reads exactly this grammar once the first character after
  // the sign is a digit or a point (no "inf", "nan" or hexadecimal), but
  // takes no '+'; the number must end where the word ends.
  const char* digits = first < last && *first == '+' ? first + 1 : first;
  const char* lead = digits < last && *digits == '-' && digits == first ? digits + 1 : digits;
  if (lead == last || !(IsDigit(*lead) || *lead == '.')) return false;
  double parsed = 0;
  const auto [stop, error] = std::from_chars(digits, last, parsed);
  if (stop != last) return false;
  if (error == std::errc::result_out_of_range) {
    // Rare: beyond the range of a double, the value strtod gives (+-inf, or
    // 0 and the smallest ones), which the readers' range checks refuse.
    parsed = std::strtod(std::string(first, last).c_str(), nullptr);
  } else if (error != std::errc()) {
    return false;
  }
  value = parsed;
  return true;
}

bool ParseWhole(std::string_view word, std::int64_t& value, std::int64_t low, std::int64_t high) {
  const char* first = word.data();
  const char* last = first + word.size();
  const char* p = first < last && IsSign(*first) ? first + 1 : first;
  const char* digitsEnd = Digits(p, last);
  if (digitsEnd == p) return false;
  // "60.0" and "2." are the whole numbers they show.
  if (digitsEnd < last) {
    if (*digitsEnd != '.') return false;
    for (const char* z = digitsEnd + 1; z < last; ++z)
      if (*z != '0') return false;
  }
  std::int64_t parsed = 0;
  const char* from = *first == '+' ? first + 1 : first;
  const auto [stop, error] = std::from_chars(from, digitsEnd, parsed);
  if (error != std::errc() || stop != digitsEnd || parsed < low || parsed > high) return false;
  value = parsed;
  return true;
}

bool ParseInt(std::string_view word, int& value) {
  std::int64_t v = 0;
  if (!ParseWhole(word, v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()))
    return false;
  value = static_cast<int>(v);
  return true;
}

bool ParseWritten(std::string_view word, double& value) {
  if (ParseDecimal(word, value)) return true;
  const bool negative = !word.empty() && word.front() == '-';
  const std::string_view rest = negative ? word.substr(1) : word;
  if (rest == "inf") {
    value = negative ? -std::numeric_limits<double>::infinity()
                     : std::numeric_limits<double>::infinity();
    return true;
  }
  if (rest != "nan") return false;
  value = negative ? -std::numeric_limits<double>::quiet_NaN()
                   : std::numeric_limits<double>::quiet_NaN();
  return true;
}

std::string_view FirstWord(std::string_view text) {
  constexpr std::string_view kWhite = " \t\r\n\v\f";
  const std::size_t start = text.find_first_not_of(kWhite);
  if (start == std::string_view::npos) return {};
  return text.substr(start, text.find_first_of(kWhite, start) - start);
}

bool IsNanWord(std::string_view word) { return SameLetters(Unsigned(word), "nan"); }

bool BeginsLikeNumber(std::string_view word) {
  const std::string_view rest = Unsigned(word);
  if (rest.empty()) return false;
  if (IsDigit(rest[0])) return true;
  return rest[0] == '.' && rest.size() > 1 && IsDigit(rest[1]);
}

namespace {

// The signs a number may be written with: '+', '-', and the minus sign,
// dashes and full-width signs that word processors put in place of them.
std::size_t SignLength(std::string_view word) {
  if (!word.empty() && IsSign(word.front())) return 1;
  for (const std::string_view sign : {"\u2212", "\u2012", "\u2013", "\uFE63", "\uFF0B", "\uFF0D"})
    if (word.starts_with(sign)) return sign.size();
  return 0;
}

bool IsExponent(std::string_view word) {
  if (word.empty() || (word[0] != 'e' && word[0] != 'E')) return false;
  word.remove_prefix(1);
  if (!word.empty() && IsSign(word[0])) word.remove_prefix(1);
  return !word.empty() &&
         Digits(word.data(), word.data() + word.size()) == word.data() + word.size();
}

}  // namespace

bool MeantAsNumber(std::string_view word) {
  const std::string_view rest = Unsigned(word);
  if (BeginsLikeNumber(word) || IsNanWord(word) || SameLetters(rest, "inf") ||
      SameLetters(rest, "infinity"))
    return true;
  // Signs doubled or of another alphabet ("+-1", "++1", "\u22121"), a sign or a
  // point alone, or an exponent without its number ("e5"): a number
  // mistyped, which no name looks like.
  std::string_view body = word;
  std::size_t signs = 0;
  for (std::size_t n; (n = SignLength(body)) > 0; ++signs) body.remove_prefix(n);
  if (body.empty()) return signs > 0;
  if (body == ".") return true;
  if (signs > 0 && (IsDigit(body[0]) || body[0] == '.')) return true;
  return IsExponent(body);
}

std::string_view Words::Next() {
  const std::string_view word = FirstWord(rest_);
  rest_ =
      word.empty() ? std::string_view() : rest_.substr(word.data() + word.size() - rest_.data());
  return word;
}

bool Words::AtEnd() const { return FirstWord(rest_).empty(); }

}  // namespace number_word
