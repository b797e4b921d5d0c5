#pragma once
// Inputs the user names are read only where they are regular files: a FIFO
// would hold the run in its open until some program writes to it, and a
// device such as /dev/zero never ends. Every reader of a user's file opens it
// through here, or asks here first, and none takes a line longer than any
// real file holds.

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

class DiagnosticsLog;

namespace input_file {

// The longest line a reader takes, in bytes without its line end: many
// times the line of a station file of a hundred thousand stations.
inline constexpr std::size_t kLongestLine = std::size_t{1} << 24;

// What path names where that is no regular file: "a directory", "a FIFO",
// "a character device", "a block device", "a socket"; empty for a regular
// file (a link to one included) and for a name that names nothing, whose
// open says why it fails.
std::string OtherKind(const std::string& path);

// ": it is a FIFO, not a file to read" where path names no regular file
// (of the kind OtherKind names); empty otherwise.
std::string NotAFileNote(const std::string& path);

// Where path names no regular file, the FATAL entry "<lead><path><tail>: it
// is a FIFO, not a file to read" and code thrown, before anything opens it;
// nothing otherwise.
void RefuseOtherKind(DiagnosticsLog& log, int code, const std::string& path,
                     std::string_view lead = "error opening ", std::string_view tail = {});

// Opens a regular file to read (fopen's "r" or "rb"), never waiting: what is
// no regular file is not opened, and a FIFO that takes the name between the
// look and the open is let go at once. Null, with errno, when it does not
// open (EINVAL: no regular file).
std::FILE* OpenRegular(const std::string& path, const char* mode);

// "line 3 is longer than 16777216 bytes, longer than any line of a file to
// read", for the refusal of a line that passed kLongestLine.
std::string LineTooLong(long long lineNumber);

}  // namespace input_file
