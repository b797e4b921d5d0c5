#pragma once
// The optional last line of a section that names a statistics table: the
// table's file name and its statistics code on one line, or no such line.

#include <string>
#include <string_view>

class modelobject;

struct OptionalStatisticsLine {
  // Names the line in the control-file reference and in a keyword line's
  // refusal ("cloudiness statistics").
  std::string_view label;
  // Names the code in the refusals ("cloudiness statistics code").
  std::string_view codeKey;
  // The exit code of a code left out or written as another word.
  int wordCode = 0;
};

// Reads the line at the reader's position whole. The end of the file, an
// empty or blank line, or the next section's head (left in place) leave the
// table off: false, and file and code as they were. A line that names a file
// gives its code after it as a whole number: a code left out ("cloud.stat")
// or written as another word ("cloud.stat two", "cloud.stat 3x") stops the
// set-up with line.wordCode, and a code of no table (7001) with 17, each
// naming the file, the line, the word read and what was expected.
bool ReadOptionalStatisticsLine(modelobject& reader, const OptionalStatisticsLine& line,
                                std::string& file, int& code);
