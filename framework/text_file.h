#pragma once
// Text files as editors leave them: a UTF-8 byte-order mark before the first
// line is no part of the text. Every reader of a text file the user gives
// (control file, station files, grids and stacks, tables, state files) opens
// it through here, so that the mark is passed over once, at the start.

#include <cstdio>
#include <istream>
#include <string>
#include <string_view>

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

// The encoding a text's first bytes show when it is one no reader reads:
// "UTF-16, little-endian, with a byte-order mark", "UTF-16, big-endian"
// (the NUL bytes beside the first letters tell it without a mark), the
// same for UTF-32; empty for UTF-8 and ASCII.
std::string OtherEncoding(std::string_view head);
// The same for a file's first bytes; empty when it cannot be read.
std::string OtherEncodingOf(const std::string& path);
// "<file> is no UTF-8 text but <encoding>: save it as UTF-8 (or ASCII)".
std::string NotUtf8Text(std::string_view file, std::string_view encoding);

}  // namespace text_file
