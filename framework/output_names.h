#pragma once
// The files that the registered grids and stacks are written to by their
// write codes, so that two entries that would write one file are found at
// set-up: the later write replaced the earlier one without a word.

#include <string>
#include <vector>

#include "framework/grid_registry.h"

// A file name's directory (up to its last '/') and base (up to the first
// '.' after it, at most baseLimit characters: a stack's time stamp keeps
// four), to which the writer appends each output's tail.
struct NameParts {
  std::string directory;
  std::string base;
};
NameParts SplitName(const std::string& fileName, std::size_t baseLimit = std::string::npos);

struct OutputNameClash {
  // The file, or for time-stamped and dated names their pattern
  // (temp_YYYYMMDD.HHH, temp_YYMM.sum).
  std::string file;
  int firstEntry = 0;
  int secondEntry = 0;
  // A stack's time stamp keeps four characters of its base, so stacks of
  // one family (snow_swes, snow_swel) share their stamped names whatever
  // they are called beyond them.
  bool stackStamp = false;
};

// Every file of the table's entries that two of them write, with the
// output directory in front as the writers put it, in the order of the
// entries.
std::vector<OutputNameClash> FindOutputNameClashes(const GridEntry* entries,
                                                   const std::string* outputDirectory);
