#pragma once
// The one reader of the numbers of every input file. A number is a word of
// its own in decimal notation: an optional sign, digits with an optional
// fraction or a fraction alone ("5.", ".5"), and an optional exponent
// ("1E3"), the whole word and nothing else. Read by its leading digits,
// "150,000" was 150 and "0,5" was 0 without a word; "0x10" was 16 and "inf"
// or "nan" ran every value it touched into nan. None of these is a number
// here: each reader refuses the word with its own code, naming where it
// stands and what was expected.

#include <cstdint>
#include <limits>
#include <string_view>

namespace number_word {

inline constexpr std::string_view kNumber = "a number";
inline constexpr std::string_view kWholeNumber = "a whole number";

// Whether [first, last) is a decimal number as a whole; value takes the
// nearest double (a number beyond the double's range gives +-inf or 0, for
// the caller's range check to refuse).
bool ParseDecimal(const char* first, const char* last, double& value);
inline bool ParseDecimal(std::string_view word, double& value) {
  return ParseDecimal(word.data(), word.data() + word.size(), value);
}

// Whether word is a whole number in [low, high]: an optional sign and
// digits, which may end in a point and zeros ("60.0", "2.").
bool ParseWhole(std::string_view word, std::int64_t& value,
                std::int64_t low = std::numeric_limits<std::int64_t>::min(),
                std::int64_t high = std::numeric_limits<std::int64_t>::max());
bool ParseInt(std::string_view word, int& value);

// A number as the model itself writes one ("%.17g"): a decimal, or "inf",
// "-inf", "nan" or "-nan" for a value that is no finite number (a sum that
// went wrong, carried across a warm start as it stands). For the model's
// own state files only: no input a user writes holds such a word.
bool ParseWritten(std::string_view word, double& value);

// The first word of text, white space passed over; empty when it holds none.
std::string_view FirstWord(std::string_view text);

// Whether word is "nan" in any case, with or without a sign: the mark of a
// cell of no value that GIS programs write into a grid whose nodata value
// is nan.
bool IsNanWord(std::string_view word);

// Whether word begins as a number does: a digit, or a sign or a point before
// one. Such a word is a number mistyped ("0,5", "1.5e2x") or the rest of one
// ("000" of "20 000"), never a name or the start of a comment.
bool BeginsLikeNumber(std::string_view word);

// Whether a word that is no number was meant as one: it begins like one, or
// it is a word that other readers take for a number ("inf", "nan"), or it
// is made of a number's parts without being one: signs doubled or a minus
// sign or dash in place of '-' ("+-1", "++1", "\u22121"), a sign or a point
// alone ("-", "."), an exponent alone ("e5"). A reader refuses such a word
// as an unreadable value, naming it.
bool MeantAsNumber(std::string_view word);

// The words of a text, separated by white space, read in turn.
class Words {
 public:
  explicit Words(std::string_view text) : rest_(text) {}
  // The next word; empty at the end of the text.
  std::string_view Next();
  // The next word read whole as a number or an int; false when it is none
  // (the word is taken all the same).
  bool Number(double& value) { return ParseDecimal(Next(), value); }
  bool Int(int& value) { return ParseInt(Next(), value); }
  // Whether nothing but white space is left.
  bool AtEnd() const;
  // The text not read yet.
  std::string_view Rest() const { return rest_; }

 private:
  std::string_view rest_;
};

}  // namespace number_word
