#pragma once
// Text files as editors leave them: a UTF-8 byte-order mark before the first
// line is no part of the text. Every reader of a text file the user gives
// (control file, station files, grids and stacks, tables, state files) opens
// it through here, so that the mark is passed over once, at the start.

#include <cstdio>
#include <istream>
#include <string>

namespace text_file {

// Opens for reading (mode "r" or "rb") and passes over a leading mark; null
// when the file cannot be opened.
std::FILE* Open(const std::string& path, const char* mode);
// Passes over a mark at the start of the file (the position of a file just
// opened); true when there was one.
bool SkipByteOrderMark(std::FILE* file);
bool SkipByteOrderMark(std::istream& in);
// Back to the start of the text, after a leading mark.
void Rewind(std::FILE* file);

}  // namespace text_file
