#pragma once
// The buffered result files of abstractions and reservoirs: each buffered
// line is a date (four numbers) and its values, appended to the file when
// the buffer is full or the run asks for a flush.

#include <cstdint>
#include <string>
#include <vector>

class DiagnosticsLog;

// Bytes of buffered lines before a result file is written.
inline constexpr std::int64_t kResultBufferBytes = 2097152;

// Appends lines of buffer (perLine doubles each: the date, then values
// numbers) to the file; Ctrl-C waits until it is closed. A file that cannot
// be opened stops the run (65 with the file's name), a write that does not
// reach it too (18).
void AppendResultLines(DiagnosticsLog& log, const std::string& fileName,
                       const std::vector<double>& buffer, std::int64_t lines, std::size_t perLine,
                       std::int64_t values);
