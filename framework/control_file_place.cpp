/*
 * Turns a place in the control file into the words a refusal shows the user. A read position is
 * first reduced to a line and word number, then FileAndLine exchanges the expanded copy's path and
 * line for those of the user's own file. Where no matching line is known, the copy's number is
 * used.
 */
#include "framework/control_file_place.h"

#include <algorithm>
#include <memory>
#include <string>

#include "framework/control_file.h"
#include "framework/keyed_entries.h"
#include "framework/symbol_words.h"
#include "framework/user_file_lines.h"

int UserLineNumber(std::string_view path, int copyLine) {
  const std::string user = UserControlFile(path);
  // Equal lengths are taken to mean that path names no copy, so the line needs no translation.
  if (user.size() == path.size()) return copyLine;
  const int line = UserFileLinesOf(user)->LineOfCopyLine(copyLine);
  return line != 0 ? line : copyLine;
}

std::string FileAndLine(const ControlFileLine& at) {
  const std::string user = UserControlFile(at.path);
  const std::string copyLine = user + ", line " + std::to_string(at.line);
  if (user.size() == at.path.size()) return copyLine;
  const std::shared_ptr<const UserFileLines> lines = UserFileLinesOf(user);
  const int line = lines->LineOfCopyLine(at.line);
  if (line == 0) return copyLine;
  // A value that came from a symbol is found where the symbol is set.
  return user + ", line " + std::to_string(line) +
         symbol_words::Origins(lines->Lines(), lines->Definitions(), line, at.word);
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
  // With no word to quote, the copy's last line is named, translated like any other.
  if (word.empty()) {
    return name + ": the file ended after line " +
           std::to_string(UserLineNumber(file.Path(), file.LineCount()));
  }
  return FileAndLine({file.Path(), ValueLineOf(file, position), file.WordOfLine(position)}) +
         ": \"" + word + "\" read";
}
