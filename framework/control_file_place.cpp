#include "framework/control_file_place.h"

#include <algorithm>
#include <fstream>

#include "framework/control_file.h"
#include "framework/keyed_entries.h"

namespace {

// The lines the expanded copy leaves out: comment lines ('#' first) and the
// "$set" lines that begin with their '$'. A line that begins with a symbol
// ("$time") is copied with its value.
bool LeftOutOfCopy(std::string_view line) {
  if (line.starts_with('#')) return true;
  return line.starts_with('$') && line.substr(0, line.find('#')).find("$set") != std::string::npos;
}

}  // namespace

int UserLineNumber(std::string_view path, int copyLine) {
  const std::string user = UserControlFile(path);
  if (user.size() == path.size()) return copyLine;
  std::ifstream in(user, std::ios::binary);
  std::string line;
  int copied = 0;
  for (int number = 1; std::getline(in, line); ++number) {
    // A byte order mark before a '$' still makes a definition line.
    if (number == 1 && line.starts_with("\xEF\xBB\xBF")) line.erase(0, 3);
    if (LeftOutOfCopy(line)) continue;
    if (++copied == copyLine) return number;
  }
  return copyLine;
}

std::string FileAndLine(const ControlFileLine& at) {
  return UserControlFile(at.path) + ", line " + std::to_string(UserLineNumber(at.path, at.line));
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
  return ControlFileValuePlace({file.Path(), ValueLineOf(file, position)}, section);
}

std::string PlaceInControlFile(const ControlFile& file, std::size_t position) {
  const std::string name = UserControlFile(file.Path());
  const std::string word = file.WordAt(position);
  if (word.empty()) {
    return name + ": the file ended after line " +
           std::to_string(UserLineNumber(file.Path(), file.LineCount()));
  }
  return FileAndLine({file.Path(), ValueLineOf(file, position)}) + ": \"" + word + "\" read";
}
