#pragma once
// Where a refusal found a value in the control file, for its message: the
// file as the user wrote it and the line. The expanded copy the readers read
// keeps the lines of the file it was made from.

#include <cstddef>
#include <string>
#include <string_view>

class ControlFile;
class modelobject;

// "basin.ctl, line 57" (the line of the file the user wrote): the line that holds the first
// character at or after position that is no white space (the last line at the end).
std::string LineInControlFile(const ControlFile& file, std::size_t position);

// The line that holds the first character at or after position that is no
// white space, without its line end and the blanks at either end.
std::string LineAt(const ControlFile& file, std::size_t position);

// The text between two read positions with every run of white space (line
// ends included) as one blank and none at either end, for quoting.
std::string QuotedSlice(const ControlFile& file, std::size_t from, std::size_t to);

// Logs "FATAL: error in control file, <what>; <where>not found!", then
// "<file>, line <n>, <key>: "<value>" read, expected <expected>" on a line
// of its own (n: the line of the reader's copy that holds the value, 0 to
// leave it out), and throws 17: a value of the reader's control file that
// is there but cannot be used.
[[noreturn]] void RefuseControlValue(const modelobject& reader, std::string_view what,
                                     std::string_view where, int line, std::string_view key,
                                     std::string_view value, std::string_view expected);

// "\nbasin.ctl, line 57, [section], key: "value" read, expected <expected>":
// the facts a refusal adds on a line of its own after its head text. The
// line is the one that holds position itself: a line read whole may be blank.
std::string ValueFacts(const ControlFile& file, std::size_t position, std::string_view section,
                       std::string_view key, std::string_view value, std::string_view expected);

// A file name's line, and a statistics table's (its file name and code),
// read by the reader from its control file. A name that is a number with
// more numbers after it on its line ("1 2 3 4") is a line of values standing
// in the name's place, as when a line above it is left out: it is refused
// (17), naming the line, the section, the key and the line read, rather than
// taken as the name and the values after it shifted into the next lines.
// Where an optional line of a number follows the name (anyNumber), a name
// that is a number is refused whatever follows it: it is that line, shifted.
void ReadFileNameLine(modelobject& reader, std::string& name, std::string_view key,
                      bool anyNumber = false);
void ReadStatisticsLine(modelobject& reader, std::string& name, int& code, std::string_view key);
