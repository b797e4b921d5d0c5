#pragma once
// Where a reader of the control file stood when it refused a value, told as
// the user finds it: the file they wrote (not its expanded copy), the line
// there and the word read.

#include <cstddef>
#include <string>
#include <string_view>

class ControlFile;

// The line of the file the user wrote that holds line copyLine of its
// expanded copy, which leaves out the comment lines (those beginning with
// '#') and the definitions of symbols that begin in the first column;
// copyLine itself when path names no copy or the file cannot be read.
int UserLineNumber(std::string_view path, int copyLine);

// A line of the control file's copy that the readers read, kept for a value
// checked after its reader has moved on.
struct ControlFileLine {
  std::string_view path;
  int line = 0;
  // Which word of the line (from 0) holds the value; -1 when not known.
  int word = -1;
};

// "basin.ctl, line 290": the file as the user wrote it and its line, and
// where the symbols the value's word uses are set: "basin.ctl, line 290
// ($time is 0, set at line 8)".
std::string FileAndLine(const ControlFileLine& at);

// Where a value read from the control file stood, for the refusals of
// values: "control file basin.ctl, line 290, section [snow_model]".
std::string ControlFileValuePlace(const ControlFileLine& at, std::string_view section);
// The line of file that holds the value beginning at position (white space
// before it passed over); the last line when only white space follows.
int ValueLineOf(const ControlFile& file, std::size_t position);
// The same for the value that begins at position of file (white space before
// it passed over).
std::string ControlFileValuePlace(const ControlFile& file, std::size_t position,
                                  std::string_view section);

// "basin.ctl, line 12: "hourly" read", or "basin.ctl: the file ended after
// line 40" when nothing but white space follows position.
std::string PlaceInControlFile(const ControlFile& file, std::size_t position);
