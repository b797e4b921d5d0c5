#pragma once
// Where a reader of the control file stood when it refused a value, told as
// the user finds it: the file they wrote (not its expanded copy), the line
// there and the word read.

#include <cstddef>
#include <string>
#include <string_view>

class ControlFile;

// The line of the file the user wrote that holds line copyLine of its
// expanded copy, which leaves out the "$set" lines (those beginning with '$');
// copyLine itself when path names no copy or the file cannot be read.
int UserLineNumber(std::string_view path, int copyLine);

// "basin.ctl, line 12: "hourly" read", or "basin.ctl: the file ended after
// line 40" when nothing but white space follows position.
std::string PlaceInControlFile(const ControlFile& file, std::size_t position);
