#include "framework/control_file_place.h"

#include <algorithm>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "framework/control_file.h"
#include "framework/keyed_entries.h"
#include "framework/symbol_words.h"

namespace {

// The lines of the file the user wrote; a byte order mark before the first
// is no part of it (and still lets a '$' after it begin a definition).
std::vector<std::string> UserLines(const std::string& user) {
  std::ifstream in(user, std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    if (lines.empty() && line.starts_with("\xEF\xBB\xBF")) line.erase(0, 3);
    lines.push_back(std::move(line));
  }
  return lines;
}

// The user's line that holds line copyLine of the copy; 0 when there is
// none.
int UserLineOf(const std::vector<std::string>& lines, int copyLine) {
  int copied = 0;
  for (std::size_t k = 0; k < lines.size(); ++k) {
    if (symbol_words::LeftOutOfCopy(lines[k])) continue;
    if (++copied == copyLine) return static_cast<int>(k) + 1;
  }
  return 0;
}

}  // namespace

int UserLineNumber(std::string_view path, int copyLine) {
  const std::string user = UserControlFile(path);
  if (user.size() == path.size()) return copyLine;
  const int line = UserLineOf(UserLines(user), copyLine);
  return line != 0 ? line : copyLine;
}

std::string FileAndLine(const ControlFileLine& at) {
  const std::string user = UserControlFile(at.path);
  const std::string copyLine = user + ", line " + std::to_string(at.line);
  if (user.size() == at.path.size()) return copyLine;
  const std::vector<std::string> lines = UserLines(user);
  const int line = UserLineOf(lines, at.line);
  if (line == 0) return copyLine;
  // A value that came from a symbol is found where the symbol is set.
  return user + ", line " + std::to_string(line) + symbol_words::Origins(lines, line, at.word);
}

std::string ControlFileValuePlace(const ControlFileLine& at, std::string_view section) {
  const std::string file = FileAndLine(at);  // no name for a text read without a file
  return "control file" + std::string(file.starts_with(',') ? "" : " ") + file + ", section " +
         std::string(section);
}

int ValueLineOf(const ControlFile& file, std::size_t position) {
  return std::min(file.LineOf(file.WordStart(position)), std::max(file.LineCount(), 1));
}

std::string ControlFileValuePlace(const ControlFile& file, std::size_t position,
                                  std::string_view section) {
  return ControlFileValuePlace(
      {file.Path(), ValueLineOf(file, position), file.WordOfLine(position)}, section);
}

std::string PlaceInControlFile(const ControlFile& file, std::size_t position) {
  const std::string name = UserControlFile(file.Path());
  const std::string word = file.WordAt(position);
  if (word.empty()) {
    return name + ": the file ended after line " +
           std::to_string(UserLineNumber(file.Path(), file.LineCount()));
  }
  return FileAndLine({file.Path(), ValueLineOf(file, position), file.WordOfLine(position)}) +
         ": \"" + word + "\" read";
}
