#include "framework/control_file_place.h"

#include <fstream>

#include "framework/control_file.h"
#include "framework/keyed_entries.h"

int UserLineNumber(std::string_view path, int copyLine) {
  const std::string user = UserControlFile(path);
  if (user.size() == path.size()) return copyLine;
  std::ifstream in(user, std::ios::binary);
  std::string line;
  int copied = 0;
  for (int number = 1; std::getline(in, line); ++number) {
    // A byte order mark before a '$' still makes a definition line.
    if (number == 1 && line.starts_with("\xEF\xBB\xBF")) line.erase(0, 3);
    if (line.starts_with('$')) continue;
    if (++copied == copyLine) return number;
  }
  return copyLine;
}

std::string PlaceInControlFile(const ControlFile& file, std::size_t position) {
  const std::string name = UserControlFile(file.Path());
  const std::string word = file.WordAt(position);
  if (word.empty()) {
    return name + ": the file ended after line " +
           std::to_string(UserLineNumber(file.Path(), file.LineCount()));
  }
  const int line = file.LineOf(file.WordStart(position));
  return name + ", line " + std::to_string(UserLineNumber(file.Path(), line)) + ": \"" + word +
         "\" read";
}
