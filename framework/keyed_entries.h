#pragma once
// The entries "key = value" of the control file's blocks and key lines, their
// keys matched whole: an entry's key is the text before its '=', blanks at
// either end left out, and it answers only to a key spelt exactly so.
// "ksat_old" is no "ksat", "max_error2" no "max_error", and a value that
// holds a key's name is no entry of that key. A key that no reader of the
// block knows is refused, naming the known keys it resembles.

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "framework/entry_counts.h"
#include "framework/unknown_keyword.h"

class ControlFile;
class DiagnosticsLog;

struct KeyedEntry {
  std::string key;    // as written, without the blanks around it
  std::string value;  // the text after the '=', empty when the entry has none
  bool hasEquals = false;
  int line = 0;  // the line of the control file's copy that holds the key; 0 unknown
  // Where the value's words stand in the text the entries were cut from.
  std::size_t valueStart = 0, valueEnd = 0;
};

class KeyedEntries {
 public:
  // The entries between the first '{' of text and the first '}' after it
  // (the end of the text when none): pieces cut at every ';', the last one
  // running to the '}'; pieces of white space alone are no entry. firstLine:
  // the line of the copy that holds the text's start (0 unknown), from which
  // each entry's line is counted. at: where the text stands in the control
  // file, when it was read from it, so that a label watch learns where each
  // value read stood.
  static KeyedEntries InBraces(std::string_view text, int firstLine = 0, std::size_t at = kNowhere);
  // The entries of a body without braces, cut at every ';'.
  static KeyedEntries Body(std::string_view body, int firstLine = 0, std::size_t at = kNowhere);
  static constexpr std::size_t kNowhere = static_cast<std::size_t>(-1);

  // One entry "key = value", cut at its first '='; a text without '=' is a
  // key without value. at: where the text begins in the text of the entries.
  void Add(std::string_view text, int line = 0, std::size_t at = 0);

  // The value of the key's first or last entry; none when no entry has the key.
  std::optional<std::string_view> First(std::string_view key) const;
  std::optional<std::string_view> Last(std::string_view key) const;
  bool Has(std::string_view key) const { return First(key).has_value(); }
  // The key's first or last entry itself; null when no entry has the key.
  const KeyedEntry* FirstEntry(std::string_view key) const;
  const KeyedEntry* LastEntry(std::string_view key) const;

  // Every key given more than once: refused with code or named in a WARNING
  // as rule(key) says (CheckRepeatedKey).
  void CheckRepeatedKeys(DiagnosticsLog& log, int code, const KeySource& source,
                         const std::function<RepeatedKey(std::string_view key)>& rule) const;
  void CheckRepeatedKeys(DiagnosticsLog& log, int code, const KeySource& source,
                         RepeatedKey rule) const;

  // The first entry whose key is none of known; null when every key is known.
  const KeyedEntry* FirstUnknown(std::span<const std::string_view> known) const;
  // Refuses the first entry whose key is none of known (RefuseUnknownKey).
  void RequireKnown(DiagnosticsLog& log, int code, const KeySource& source,
                    std::span<const std::string_view> known) const;

  const std::vector<KeyedEntry>& Entries() const { return entries_; }

 private:
  // Tells a label watch which key was looked for and where its value stood.
  void Note(std::string_view key, const KeyedEntry* found) const;

  std::vector<KeyedEntry> entries_;
  std::size_t at_ = kNowhere;

  friend KeyedEntries ReadKeyLines(ControlFile& file);
};

// The "name= value" pairs of a text ("(Km= 2, Kf= 5, ...)", "readcode = 0
// defaultValue = 0.2"): each '=' with the name written right before it, which
// begins after a blank, a '(', a ',' or a ';' (empty when none stands there),
// and the position after the '='.
struct NamedValue {
  std::string name;
  std::size_t valueAt;
};
std::vector<NamedValue> NamedValues(std::string_view text);
// The pair named name whole; null when none is.
const NamedValue* FindNamed(std::span<const NamedValue> pairs, std::string_view name);
// Refuses the first pair whose name is none of known (RefuseUnknownKey).
void RequireKnownNames(DiagnosticsLog& log, int code, const KeySource& source,
                       std::span<const NamedValue> pairs, std::span<const std::string_view> known);

// The lines "key = value" that follow a section head: up to a line that is
// empty or blank, the next section head ('[' first) or the end of the file;
// a last line without its line end is not taken. Blanks and tabs before a
// key are passed over.
KeyedEntries ReadKeyLines(ControlFile& file);

// The line that holds position of text, whose first character stands on
// line firstLine; 0 when firstLine is 0 (unknown).
int LineOfPosition(std::string_view text, std::size_t position, int firstLine);

// The control file as the user wrote it: the expanded copy the readers read
// ("basin.ctl.$$$") stands for the file it was made from.
std::string UserControlFile(std::string_view path);

// Logs "FATAL: " and UnknownNameText of the key and throws code.
[[noreturn]] void RefuseUnknownKey(DiagnosticsLog& log, int code, const KeySource& source,
                                   std::string_view key, std::span<const std::string_view> known);
