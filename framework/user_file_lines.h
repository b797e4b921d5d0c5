#pragma once
// The control file the user wrote, line by line, as the messages that name a
// place in it see it: which of its lines holds each line of the expanded copy
// that the readers read, and which lines define symbols.

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

class UserFileLines {
 public:
  // The lines of the file at path (none when it cannot be read); a byte
  // order mark before the first is no part of it.
  explicit UserFileLines(const std::string& path);
  const std::vector<std::string>& Lines() const { return lines_; }
  // The line (from 1) that holds line copyLine of the expanded copy, which
  // leaves out the comment lines (those beginning with '#') and the
  // definitions of symbols that begin in the first column; 0 when there is
  // none.
  int LineOfCopyLine(int copyLine) const;
  // The lines (from 0) that define a symbol, in their order.
  const std::vector<std::size_t>& Definitions() const { return definitions_; }

 private:
  std::vector<std::string> lines_;
  // For each line of the copy, from its first, the line (from 0) that holds it.
  std::vector<std::size_t> copied_;
  std::vector<std::size_t> definitions_;
};

// The lines of the control file at path: read when a place in it is first
// named while a KeptUserFileLines lives, else at every call.
std::shared_ptr<const UserFileLines> UserFileLinesOf(const std::string& path);

// While one lives, each control file is read for its lines at most once. A
// run holds one from its set-up to its end: its readers name the place of
// many values (each kept for a refusal that may come later), and a long file
// read for each of them made the set-up's time grow with the values times
// the file's length. Keeps the lines as they were first read: the copy the
// run reads was made from them.
class KeptUserFileLines {
 public:
  KeptUserFileLines();
  ~KeptUserFileLines();
  KeptUserFileLines(const KeptUserFileLines&) = delete;
  KeptUserFileLines& operator=(const KeptUserFileLines&) = delete;
};

// How many times the process has read a control file for its lines.
std::size_t UserFileReads();
