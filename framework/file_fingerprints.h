#pragma once
// What ties a state file to the grids and stacks written with it. A run
// replaces its final grids and stacks during its last step and its state
// files only at its end, so a run stopped in between leaves new grids
// beside an old state; each state file therefore lists a fingerprint of
// every file the last step wrote under its own name, and a warm start
// compares the files it read during set-up with them. Files are noted on
// process 0, which reads and writes every such file whole.

#include <cstdint>
#include <string>
#include <vector>

namespace file_fingerprints {

struct Print {
  std::uint64_t hash = 0;
  std::uint64_t bytes = 0;
};

// The fingerprint of the file's bytes; false when it cannot be read.
bool Take(const std::string& path, Print& print);

// The name of a path without its folder.
std::string BaseName(const std::string& path);

// A file written whole under its own name at the run's end.
void NoteWritten(const std::string& path);
const std::vector<std::string>& Written();

// A grid or stack file read while the run is set up; reads after
// StopNotingReads (the step's inputs) are not noted.
void NoteRead(const std::string& path);
const std::vector<std::string>& ReadDuringSetUp();
void StopNotingReads();

}  // namespace file_fingerprints
