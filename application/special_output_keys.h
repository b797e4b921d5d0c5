#pragma once
// Readers of the [special_output] section text: "key = value;" pairs, lists
// of numbers and the brace blocks of entities. A key counts only as a whole
// key followed by '=', so that a value such as "GRID" is never taken for the
// key "ID". The key readers and ContainsWord note the key or word they look
// for as one of the section's (framework/label_watch.h).

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "framework/unknown_keyword.h"

class DiagnosticsLog;

// A section text that cannot be read; the construction reports it as 104.
class SpecialOutputSyntaxError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Value of the first occurrence of the key up to its ';': one whole number,
// or one word. A missing key, an unreadable integer or a second word throws.
int ReadKeyInt(std::string_view text, std::string_view key);
std::string ReadKeyString(std::string_view text, std::string_view key);
// The value's first word, the rest passed over: a header of two words is
// its first word, as the tables written so far hold.
std::string ReadKeyFirstWord(std::string_view text, std::string_view key);
// Appends the numbers of the last occurrence of the key, split at blanks,
// tabs, line ends, ';' and ','; nothing when the key does not occur.
void ReadKeyDoubleList(std::string_view text, std::string_view key, std::vector<double>& list);
void ReadKeyIntList(std::string_view text, std::string_view key, std::vector<int>& list);
// The next block: from after the first '{' to its first '}' included; the
// text keeps what follows that '}'. A text without '{' throws.
std::string ExtractBraceBlock(std::string& text);
// Every statement of a file block after its opening '{' is "key = value"
// with one of the keys a file or entity block knows, or the word "entity"
// before an entity's '{': a key typed otherwise ("Xcoord", "Levels") was
// passed over, and its entity lost its points or levels without a word.
// Throws naming the statement and the known keys it resembles.
void RequireKnownKeys(std::string_view block);
// Tells a key that a file block, or one of its entities, gives more than
// once (the block's first line is line firstLine of the control file's copy,
// 0 unknown): the single values take their first entry, the lists
// (Xcoords, Ycoords, Level) their last.
void WarnRepeatedKeys(DiagnosticsLog& log, const KeySource& source, std::string_view block,
                      int firstLine);
// Whether the word starts somewhere in the text (not inside a longer name).
bool ContainsWord(std::string_view text, std::string_view word);
