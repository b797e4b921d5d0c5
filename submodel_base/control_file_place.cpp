/*
 * Turns read positions in a control file into the line numbers and quoted text of refusal
 * messages, and reads file names with a check against shifted lines. The two readers note the
 * position, let the module read its line, then pass the name and the rest of the line to
 * RefuseNumbersForName. That returns for a name it accepts and otherwise ends in
 * RefuseControlValue, which does not return.
 */
#include "submodel_base/control_file_place.h"

#include <algorithm>

#include "framework/control_file.h"
#include "framework/control_file_place.h"
#include "framework/fatal_error.h"
#include "framework/keyed_entries.h"
#include "framework/modelobject.h"
#include "framework/number_word.h"

namespace {

bool IsWhite(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The result is a view into the caller's text, so that text must outlive it. A value of white
// space only comes back empty and is quoted as "".
std::string_view QuotedValue(std::string_view value) {
  while (!value.empty() && IsWhite(value.front())) value.remove_prefix(1);
  while (!value.empty() && IsWhite(value.back())) value.remove_suffix(1);
  return value;
}

void RefuseNumbersForName(modelobject& reader, std::size_t start, std::string_view name,
                          std::string_view rest, std::string_view key, bool anyNumber) {
  double number = 0;
  // Name "1" with rest "2 3 4" is refused. Without a number after it, "1" passes unless anyNumber
  // is set.
  if (!number_word::ParseDecimal(name, number) ||
      !(anyNumber || number_word::BeginsLikeNumber(number_word::FirstWord(rest))))
    return;
  const ControlFile& file = reader.controlFile;
  std::string_view shown = key;
  while (!shown.empty() && shown.back() == ' ') shown.remove_suffix(1);
  RefuseControlValue(reader, key, reader.name, ValueLineOf(file, start),
                     reader.CurrentSection() + ", " + std::string(shown), LineAt(file, start),
                     "a file name, not a line of numbers: a line left out above it shifts the "
                     "values of the lines below into its place");
}

}  // namespace

std::string LineInControlFile(const ControlFile& file, std::size_t position) {
  return FileAndLine({file.Path(), ValueLineOf(file, position)});
}

std::string LineAt(const ControlFile& file, std::size_t position) {
  // The copy starts at 0 because the line may begin before position. It reaches at most 4096
  // characters past position, so a line running on beyond that is quoted cut off.
  const std::string text = file.Slice(0, position + 4096);
  std::size_t at = std::min(position, text.size());
  while (at < text.size() && IsWhite(text[at])) ++at;
  // At 0 no character comes before, and at - 1 would wrap round to the largest size_t.
  const std::size_t before = at == 0 ? std::string::npos : text.rfind('\n', at - 1);
  const std::size_t begin = before == std::string::npos ? 0 : before + 1;
  std::size_t end = text.find('\n', at);
  if (end == std::string::npos) end = text.size();
  std::string line = text.substr(begin, end - begin);
  // On a blank line find_last_not_of gives npos, and npos + 1 is 0, so the whole line is erased.
  line.erase(line.find_last_not_of(" \t\r") + 1);
  line.erase(0, line.find_first_not_of(" \t"));
  return line;
}

std::string QuotedSlice(const ControlFile& file, std::size_t from, std::size_t to) {
  std::string quoted;
  bool blank = false;
  for (char c : file.Slice(from, to)) {
    if (IsWhite(c)) {
      // The blank is only noted here and written before the next visible character, which leaves
      // none at either end: "  1   2 " becomes "1 2".
      blank = !quoted.empty();
      continue;
    }
    if (blank) quoted += ' ';
    blank = false;
    quoted += c;
  }
  return quoted;
}

void RefuseControlValue(const modelobject& reader, std::string_view what, std::string_view where,
                        int line, std::string_view key, std::string_view value,
                        std::string_view expected) {
  const std::string& path = reader.controlFile.Path();
  Fatal(*reader.log, error_code::kControlFile, "error in control file, ", what, "; ", where,
        "not found!\n", line == 0 ? UserControlFile(path) : FileAndLine({path, line}), ", ", key,
        ": \"", QuotedValue(value), "\" read, expected ", expected);
}

std::string ValueFacts(const ControlFile& file, std::size_t position, std::string_view section,
                       std::string_view key, std::string_view value, std::string_view expected) {
  std::string facts = "\n";
  facts.append(FileAndLine({file.Path(), file.LineOf(position)}))
      .append(", ")
      .append(section)
      .append(", ")
      .append(key)
      .append(": \"");
  return facts.append(QuotedValue(value)).append("\" read, expected ").append(expected);
}

void ReadFileNameLine(modelobject& reader, std::string& name, std::string_view key,
                      bool anyNumber) {
  // Taken before the read moves the position on, since a refusal finds and quotes the line from
  // where the reading began.
  const std::size_t start = reader.controlFile.Tell();
  std::string rest;
  reader.ReadParameterLine(reader.controlFile, name, key, &rest);
  RefuseNumbersForName(reader, start, name, rest, key, anyNumber);
}

void ReadStatisticsLine(modelobject& reader, std::string& name, int& code, std::string_view key) {
  const std::size_t start = reader.controlFile.Tell();
  std::string rest;
  reader.ReadParameterPair(reader.controlFile, name, code, key, &rest);
  RefuseNumbersForName(reader, start, name, rest, key, false);
}
