/*
 * Looks up keys in the text of an output section and checks the statements of its file blocks.
 * Each key reader goes through one search that yields a view of the value, then trims, splits or
 * converts it. Single values come from a key's first occurrence and lists from its last, and the
 * warning about repeated keys follows the same split. A separate walk cuts a block at ";", "{" and
 * "}" for the two checks that need every statement. Unreadable text ends in a
 * SpecialOutputSyntaxError.
 */
#include "application/special_output_keys.h"

#include <algorithm>
#include <cctype>

#include "framework/keyed_entries.h"
#include "framework/label_watch.h"
#include "framework/number_word.h"
#include "framework/string_tools.h"
#include "framework/unknown_keyword.h"

namespace {

// The keys are looked for in the section's file blocks alone.
void NoteKey(std::string_view key) { NoteLabelledRead("[special_output]", key); }

// The cast matters because std::isalnum is undefined for negative values, which a plain char can
// hold for non-ASCII bytes.
bool IsNameCharacter(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Looks only at the character before p: "ID" found at 2 in "GRID" follows an "R" and is refused.
// What follows the word is left to the caller.
bool StartsWord(std::string_view text, std::size_t p) {
  return p == 0 || !IsNameCharacter(text[p - 1]);
}

// Position just after the '=' of an occurrence of the key at p, or npos.
std::size_t ValueStart(std::string_view text, std::string_view key, std::size_t p) {
  if (!StartsWord(text, p)) return std::string_view::npos;
  std::size_t q = p + key.size();
  while (q < text.size() && (text[q] == ' ' || text[q] == '\t')) ++q;
  // Also rejects longer names that begin with the key. For key "ID" at 0, "ID = 5" skips the
  // blank, finds "=" at 3 and gives 4, while "IDx = 5" stops at "x" and gives npos. A line break
  // before the "=" is not skipped either.
  return q < text.size() && text[q] == '=' ? q + 1 : std::string_view::npos;
}

// The text between the '=' of the first (or last) whole occurrence of the
// key and the next ';'; false when the key does not occur.
bool KeyValue(std::string_view text, std::string_view key, bool last, std::string_view& value) {
  // Noted before the search, so a key that does not occur is noted too.
  NoteKey(key);
  std::size_t found = std::string_view::npos;
  for (std::size_t p = text.find(key); p != std::string_view::npos; p = text.find(key, p + 1)) {
    const std::size_t start = ValueStart(text, key, p);
    if (start == std::string_view::npos) continue;
    found = start;
    if (!last) break;
  }
  if (found == std::string_view::npos) return false;
  // Without a closing ";" the value runs to the end of the text. The result is a view into the
  // text, valid only as long as the text lives.
  const std::size_t end = text.find(';', found);
  value = text.substr(found, end == std::string_view::npos ? std::string_view::npos : end - found);
  return true;
}

std::string_view RequiredValue(std::string_view text, std::string_view key) {
  std::string_view value;
  if (!KeyValue(text, key, false, value))
    throw SpecialOutputSyntaxError("key \"" + std::string(key) + "\" not found");
  return value;
}

std::vector<std::string> ListTokens(std::string_view text, std::string_view key) {
  std::vector<std::string> tokens;
  std::string_view value;
  // A key that is absent leaves the tokens empty, so a list, unlike a single value, may be left
  // out without an error.
  if (KeyValue(text, key, true, value)) SplitTokens(value, " \t\r\n;,", tokens, false);
  return tokens;
}

[[noreturn]] void ThrowNotANumber(std::string_view key, const std::string& token) {
  throw SpecialOutputSyntaxError("value \"" + token + "\" of key \"" + std::string(key) +
                                 "\" is not a number");
}

int ParseInt(std::string_view key, const std::string& token) {
  int value = 0;
  if (!number_word::ParseInt(token, value)) ThrowNotANumber(key, token);
  return value;
}

std::string_view Trimmed(std::string_view text, std::string_view space) {
  const std::size_t start = text.find_first_not_of(space);
  if (start == std::string_view::npos) return {};
  // A non-space character exists here, so find_last_not_of cannot return npos. For " ab " start is
  // 1 and the last position 2, giving a length of 2.
  return text.substr(start, text.find_last_not_of(space) + 1 - start);
}

// The value's one word: a word after it (a file name with a blank,
// "numfiles = 1 2;") was passed over without a word.
std::string_view OneWordValue(std::string_view text, std::string_view key, const char* expected) {
  constexpr std::string_view kSpace = " \t\r\n\v\f";
  const std::string_view value = Trimmed(RequiredValue(text, key), kSpace);
  // The ends are already trimmed, so a space left inside means at least two words.
  if (value.find_first_of(kSpace) != std::string_view::npos)
    throw SpecialOutputSyntaxError("key \"" + std::string(key) + "\": \"" + OneLine(value) +
                                   "\" read, expected " + expected +
                                   " (the value ends at the \";\")");
  return value;
}

}  // namespace

int ReadKeyInt(std::string_view text, std::string_view key) {
  // The value whole: "5x" or "0x10" is no number.
  const std::string_view value = OneWordValue(text, key, "one whole number");
  // Reads the value again untrimmed, so that the message quotes what stands between "=" and ";".
  if (value.empty()) ThrowNotANumber(key, std::string(RequiredValue(text, key)));
  return ParseInt(key, std::string(value));
}

std::string ReadKeyString(std::string_view text, std::string_view key) {
  // Unlike the integer reader, this accepts an empty value and returns an empty string.
  return std::string(OneWordValue(text, key, "one word"));
}

std::string ReadKeyFirstWord(std::string_view text, std::string_view key) {
  constexpr std::string_view kSpace = " \t\r\n\v\f";
  const std::string_view value = Trimmed(RequiredValue(text, key), kSpace);
  // With a single word find_first_of gives npos, and substr then takes the whole value.
  return std::string(value.substr(0, value.find_first_of(kSpace)));
}

void ReadKeyDoubleList(std::string_view text, std::string_view key, std::vector<double>& list) {
  for (const std::string& token : ListTokens(text, key)) {
    double value = 0;
    if (!number_word::ParseDecimal(token, value)) ThrowNotANumber(key, token);
    // Numbers are appended as they are read, so those before an unreadable token stay in the list
    // when it throws.
    list.push_back(value);
  }
}

void ReadKeyIntList(std::string_view text, std::string_view key, std::vector<int>& list) {
  for (const std::string& token : ListTokens(text, key)) list.push_back(ParseInt(key, token));
}

std::string ExtractBraceBlock(std::string& text) {
  const std::size_t open = text.find('{');
  if (open == std::string::npos) throw SpecialOutputSyntaxError("an entity without \"{\"");
  const std::size_t close = text.find('}', open);
  if (close == std::string::npos) throw SpecialOutputSyntaxError("an entity without \"}\"");
  // The length close - open keeps the "}": "{ab}" has open 0 and close 3, giving "ab}". Braces are
  // not nested; the first "}" ends the block.
  std::string block = text.substr(open + 1, close - open);
  // Drops whatever stood before the "{" as well, so repeated calls walk through the entities in
  // order. When a brace is missing the text is left unchanged.
  text.erase(0, close + 1);
  return block;
}

namespace {

constexpr std::string_view kSpace = " \t\r\n\v\f";

// Every statement of a file block after its opening '{', empty ones too,
// with the character that ends it (';', '{' or '}') and where it starts in
// the block.
template <typename Statement>
void ForEachStatement(std::string_view block, Statement statement) {
  const std::size_t open = block.find('{');
  if (open == std::string_view::npos) return;  // the block's reader names what is missing
  std::size_t start = open + 1;
  // Text after the last ";", "{" or "}" is not passed on, as no character ends it.
  for (std::size_t end = block.find_first_of(";{}", start); end != std::string_view::npos;
       start = end + 1, end = block.find_first_of(";{}", start))
    statement(Trimmed(block.substr(start, end - start), kSpace), block[end],
              block.find_first_not_of(kSpace, start));
}

}  // namespace

void RequireKnownKeys(std::string_view block) {
  static constexpr std::string_view kKeys[] = {"header",  "filename", "ID",   "Symbol",
                                               "Xcoords", "Ycoords",  "Level"};
  static constexpr std::string_view kEntity[] = {"entity"};
  ForEachStatement(block, [&](std::string_view statement, char end, std::size_t) {
    if (statement.empty()) return;
    const std::size_t equals = statement.find('=');
    if (equals == std::string_view::npos) {
      // The word is accepted only directly before a "{"; "entity;" falls through to the last
      // error.
      if (end == '{' && statement == kEntity[0]) return;
      if (end == '{')
        throw SpecialOutputSyntaxError("unknown word before \"{\": " +
                                       UnknownKeywordText(statement, kEntity));
      throw SpecialOutputSyntaxError("\"" + std::string(statement) +
                                     "\" is no statement \"key = value;\"");
    }
    // The comparison is exact, case included, so "id" is refused although "ID" is known.
    const std::string_view key = Trimmed(statement.substr(0, equals), kSpace);
    if (std::find(std::begin(kKeys), std::end(kKeys), key) == std::end(kKeys))
      throw SpecialOutputSyntaxError("unknown key: " + UnknownKeywordText(key, kKeys));
  });
}

void WarnRepeatedKeys(DiagnosticsLog& log, const KeySource& source, std::string_view block,
                      int firstLine) {
  // The file's statements (0) and each entity's apart.
  std::vector<KeyedEntries> groups(1);
  bool inEntity = false;
  ForEachStatement(block, [&](std::string_view statement, char end, std::size_t at) {
    if (statement.find('=') != std::string_view::npos) {
      const int line = LineOfPosition(block, at, firstLine);
      (inEntity ? groups.back() : groups.front()).Add(statement, line);
    }
    // Every "{" opens a group, even for an entity without statements, so the index of a group is
    // the number of its entity.
    if (end == '{') groups.emplace_back();
    // Updated after the statement is filed, so one that ends at "}" without a ";" still counts for
    // its entity. After the "}" statements go to the file's group again.
    inEntity = end == '{' || (inEntity && end != '}');
  });
  // The lists take their last entry, the single values their first.
  const auto rule = [](std::string_view key) {
    // Must agree with the readers: ListTokens asks KeyValue for the last occurrence, RequiredValue
    // for the first. A key that moves from one to the other has to change here too, or the warning
    // names the wrong entry.
    return key == "Xcoords" || key == "Ycoords" || key == "Level" ? RepeatedKey::kLastCounts
                                                                  : RepeatedKey::kFirstCounts;
  };
  for (std::size_t e = 0; e < groups.size(); ++e) {
    const std::string where =
        std::string(source.where) + (e == 0 ? "" : ", entity " + std::to_string(e));
    groups[e].CheckRepeatedKeys(log, 0, {source.file, where}, rule);
  }
}

bool ContainsWord(std::string_view text, std::string_view word) {
  NoteKey(word);
  // Only the start of the word is checked, so "entity" is also found in "entity2", and no "=" is
  // needed after it.
  for (std::size_t p = text.find(word); p != std::string_view::npos; p = text.find(word, p + 1))
    if (StartsWord(text, p)) return true;
  return false;
}
