#pragma once
// Text files as editors leave them: a UTF-8 byte-order mark before the first
// line is no part of the text. Every reader of a text file the user gives
// (control file, station files, grids and stacks, tables, state files) opens
// it through here, so that the mark is passed over once, at the start.

#include <cstdio>
#include <istream>
#include <string>
#include <string_view>

class DiagnosticsLog;

namespace text_file {

// Opens for reading (mode "r" or "rb") and passes over a leading mark; null
// when the file cannot be opened or is no regular file
// (input_file::OpenRegular).
std::FILE* Open(const std::string& path, const char* mode);
// Passes over a mark at the start of the file (the position of a file just
// opened); true when there was one.
bool SkipByteOrderMark(std::FILE* file);
bool SkipByteOrderMark(std::istream& in);
// Back to the start of the text, after a leading mark.
void Rewind(std::FILE* file);

// std::getline, except that a line longer than any real one
// (input_file::kLongestLine) is not read on (kTooLong, the stream failed),
// and that memory which runs short while the line grows is a memory failure
// (std::bad_alloc), not the end of the text. A read error ends the text.
enum class LineRead { kLine, kEnd, kTooLong };
LineRead ReadLine(std::istream& in, std::string& line);
// operator>>, except that memory which runs short while the word grows is
// a memory failure: a stream takes every exception of its reading for a bad
// stream, which its reader takes for the end.
bool ReadWord(std::istream& in, std::string& word);

// The encoding a text's first bytes show when it is one no reader reads:
// "UTF-16, little-endian, with a byte-order mark", "UTF-16, big-endian"
// (the NUL bytes beside the first letters tell it without a mark), the
// same for UTF-32; empty for UTF-8 and ASCII.
std::string OtherEncoding(std::string_view head);
// The same for a file's first bytes; empty when it cannot be read.
std::string OtherEncodingOf(const std::string& path);
// "<file> is no UTF-8 text but <encoding>: save it as UTF-8 (or ASCII)".
std::string NotUtf8Text(std::string_view file, std::string_view encoding);

// The one refusal of a file whose first bytes (head) show UTF-16 or UTF-32
// text: a FATAL entry "<lead><file> is no UTF-8 text but ..." and code
// thrown, code being that of the reader's kind of file. Nothing when the
// head shows none. A reader of files that may be binary asks only once no
// binary kind fits the head, as binary values may begin with any bytes.
void RefuseOtherEncoding(DiagnosticsLog& log, int code, std::string_view file,
                         std::string_view head, std::string_view lead = {});
// The same for the first bytes of the file at path (nothing when it cannot
// be read), named as file.
void RequireUtf8(DiagnosticsLog& log, int code, const std::string& path, std::string_view file,
                 std::string_view lead = {});

}  // namespace text_file
