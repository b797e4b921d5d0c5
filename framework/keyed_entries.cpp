/*
 * Cuts control-file text into keys and values and answers exact look-ups on them. InBraces narrows
 * a text to its braces and hands it to Body, which, like ReadKeyLines, passes each piece to Add
 * with its line and position. First, Last and Has go through FirstEntry or LastEntry, and these
 * report to the label watch by way of Note, so even a bare query leaves a record while a watch
 * runs. The checks for repeated and unknown keys compare the entries directly instead. NamedValues
 * serves texts whose pairs are not cut at ';', and finds each name by walking back from its '='.
 */
#include "framework/keyed_entries.h"

#include <algorithm>

#include "framework/control_file.h"
#include "framework/fatal_error.h"
#include "framework/label_watch.h"

namespace {

constexpr std::string_view kBlanks = " \t\r\n\v\f";

int LineEndsIn(std::string_view text) { return static_cast<int>(std::ranges::count(text, '\n')); }

// The result is a view into text, so it lives no longer than text does. Blanks alone give an empty
// view, which Body and ReadKeyLines use as their test for a piece without an entry.
std::string_view Trimmed(std::string_view text) {
  const std::size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

}  // namespace

KeyedEntries KeyedEntries::InBraces(std::string_view text, int firstLine, std::size_t at) {
  const std::size_t open = text.find('{');
  if (open == std::string_view::npos) return {};
  const std::size_t close = text.find('}', open);
  // Counting lines from the '{' serves the body too, since the brace is no line end. The body
  // begins one past it: a text at 100 with its '{' at index 4 has its body at 105. kNowhere is
  // passed on as it is, because adding to it would wrap round to a small number that looks like a
  // real position.
  return Body(text.substr(open + 1, close == std::string_view::npos ? close : close - open - 1),
              LineOfPosition(text, open, firstLine), at == kNowhere ? at : at + open + 1);
}

KeyedEntries KeyedEntries::Body(std::string_view body, int firstLine, std::size_t at) {
  KeyedEntries entries;
  entries.at_ = at;
  int line = firstLine;
  std::size_t counted = 0;  // line ends are counted up to here
  for (std::size_t start = 0; start <= body.size();) {
    // With no ';' left the piece runs to the end of the body, and start then becomes size + 1,
    // which ends the loop. A body that ends in ';' gives one last empty piece, skipped below.
    const std::size_t semicolon = std::min(body.find(';', start), body.size());
    const std::string_view piece = body.substr(start, semicolon - start);
    if (!Trimmed(piece).empty()) {
      const std::size_t key = start + piece.find_first_not_of(kBlanks);
      if (line != 0) line += LineEndsIn(body.substr(counted, key - counted));
      counted = key;
      entries.Add(piece, line, start);
    }
    start = semicolon + 1;
  }
  return entries;
}

void KeyedEntries::Add(std::string_view text, int line, std::size_t at) {
  const std::size_t equals = text.find('=');
  KeyedEntry e;
  // Without an '=' equals is npos, and the whole text becomes the key.
  e.key = Trimmed(text.substr(0, equals));
  e.hasEquals = equals != std::string_view::npos;
  if (e.hasEquals) {
    e.value = text.substr(equals + 1);
    // The value keeps its blanks, but its bounds leave them out: "a = 5 " added at 10 has value "
    // 5 ", valueStart 14 and valueEnd 15. A value of blanks alone gets equal bounds, which Note
    // takes as having no place.
    const std::size_t first = text.find_first_not_of(kBlanks, equals + 1);
    e.valueStart = at + (first == std::string_view::npos ? text.size() : first);
    e.valueEnd =
        first == std::string_view::npos ? e.valueStart : at + text.find_last_not_of(kBlanks) + 1;
  }
  e.line = line;
  entries_.push_back(std::move(e));
}

void KeyedEntries::Note(std::string_view key, const KeyedEntry* found) const {
  // The entry's bounds count from the text that was cut, so at_ is added to get positions in the
  // control file. A key not found, a value without words or a text of unknown place is noted by
  // name only.
  if (found && at_ != kNowhere && found->valueEnd > found->valueStart)
    NoteKeyValue(key, at_ + found->valueStart, at_ + found->valueEnd);
  else
    NoteKeyRead(key);
}

std::optional<std::string_view> KeyedEntries::First(std::string_view key) const {
  const KeyedEntry* e = FirstEntry(key);
  if (!e) return std::nullopt;
  // The view points into the entry and holds only while the entry does. A key written without '='
  // gives an empty view, not nullopt, so Has is true for it.
  return std::string_view(e->value);
}

std::optional<std::string_view> KeyedEntries::Last(std::string_view key) const {
  const KeyedEntry* e = LastEntry(key);
  if (!e) return std::nullopt;
  return std::string_view(e->value);
}

const KeyedEntry* KeyedEntries::FirstEntry(std::string_view key) const {
  const auto it = std::ranges::find(entries_, key, &KeyedEntry::key);
  // The pointer leads into entries_; a later Add may move the entries and leave it dangling.
  const KeyedEntry* found = it == entries_.end() ? nullptr : &*it;
  Note(key, found);
  return found;
}

const KeyedEntry* KeyedEntries::LastEntry(std::string_view key) const {
  const auto it = std::ranges::find(entries_.rbegin(), entries_.rend(), key, &KeyedEntry::key);
  const KeyedEntry* found = it == entries_.rend() ? nullptr : &*it;
  Note(key, found);
  return found;
}

void KeyedEntries::CheckRepeatedKeys(
    DiagnosticsLog& log, int code, const KeySource& source,
    const std::function<RepeatedKey(std::string_view key)>& rule) const {
  for (std::size_t k = 0; k < entries_.size(); ++k) {
    const std::string& key = entries_[k].key;
    // Each key once, at its first entry.
    if (std::ranges::find(entries_.begin(), entries_.begin() + static_cast<std::ptrdiff_t>(k), key,
                          &KeyedEntry::key) != entries_.begin() + static_cast<std::ptrdiff_t>(k))
      continue;
    std::vector<int> lines;
    for (std::size_t j = k; j < entries_.size(); ++j)
      if (entries_[j].key == key) lines.push_back(entries_[j].line);
    CheckRepeatedKey(log, code, source, key, lines, rule(key));
  }
}

void KeyedEntries::CheckRepeatedKeys(DiagnosticsLog& log, int code, const KeySource& source,
                                     RepeatedKey rule) const {
  CheckRepeatedKeys(log, code, source, [rule](std::string_view) { return rule; });
}

const KeyedEntry* KeyedEntries::FirstUnknown(std::span<const std::string_view> known) const {
  for (const KeyedEntry& e : entries_)
    if (std::ranges::find(known, std::string_view(e.key)) == known.end()) return &e;
  return nullptr;
}

void KeyedEntries::RequireKnown(DiagnosticsLog& log, int code, const KeySource& source,
                                std::span<const std::string_view> known) const {
  if (const KeyedEntry* unknown = FirstUnknown(known))
    RefuseUnknownKey(log, code, source, unknown->key, known);
}

std::vector<NamedValue> NamedValues(std::string_view text) {
  std::vector<NamedValue> pairs;
  for (std::size_t equals = text.find('='); equals != std::string_view::npos;
       equals = text.find('=', equals + 1)) {
    // Walks back over blanks to the name's end, then to its start. In "(Km= 2, Kf= 5)" the first
    // '=' is at 3, so the name spans 1 to 3 and valueAt is 4. Only spaces and tabs are passed over
    // before the '=', so a name on the line above is not taken.
    std::size_t end = equals;
    while (end > 0 && (text[end - 1] == ' ' || text[end - 1] == '\t')) --end;
    std::size_t start = end;
    while (start > 0 && kBlanks.find(text[start - 1]) == std::string_view::npos &&
           std::string_view("(,;)").find(text[start - 1]) == std::string_view::npos)
      --start;
    pairs.push_back({std::string(text.substr(start, end - start)), equals + 1});
  }
  return pairs;
}

const NamedValue* FindNamed(std::span<const NamedValue> pairs, std::string_view name) {
  // Noted before the search, so a name that is missing is recorded as looked for too.
  NoteKeyRead(name);
  const auto it = std::ranges::find(pairs, name, &NamedValue::name);
  return it == pairs.end() ? nullptr : &*it;
}

void RequireKnownNames(DiagnosticsLog& log, int code, const KeySource& source,
                       std::span<const NamedValue> pairs, std::span<const std::string_view> known) {
  // An '=' with no name before it has an empty name, which is refused like any other that known
  // does not list.
  for (const NamedValue& p : pairs)
    if (std::ranges::find(known, std::string_view(p.name)) == known.end())
      RefuseUnknownKey(log, code, source, p.name, known);
}

KeyedEntries ReadKeyLines(ControlFile& file) {
  KeyedEntries entries;
  // Add is given positions in the file itself here, so the offset that Note adds is 0.
  entries.at_ = 0;
  while (!file.AtEnd()) {
    const std::size_t start = file.Tell();
    const std::string line = file.ReadRestOfLine();
    const bool ended = file.Slice(file.Tell() - 1, file.Tell()) == "\n";
    const std::string_view text = Trimmed(line);
    if (!ended || text.empty() || text.front() == '[') {
      // The line that ends the list is given back, so that whoever reads the file next starts at
      // it.
      file.Seek(start);
      break;
    }
    // The text is already trimmed, so the blanks cut from its front are added to the position to
    // keep the value's bounds right.
    entries.Add(text, file.LineOf(start), start + line.find_first_not_of(kBlanks));
  }
  return entries;
}

int LineOfPosition(std::string_view text, std::size_t position, int firstLine) {
  return firstLine == 0 ? 0 : firstLine + LineEndsIn(text.substr(0, position));
}

std::string UserControlFile(std::string_view path) {
  constexpr std::string_view kCopy = ".$$$";
  if (path.ends_with(kCopy)) path.remove_suffix(kCopy.size());
  return std::string(path);
}

void RefuseUnknownKey(DiagnosticsLog& log, int code, const KeySource& source, std::string_view key,
                      std::span<const std::string_view> known) {
  Fatal(log, code, UnknownNameText("key", source, key, known));
}
