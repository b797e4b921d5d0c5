#pragma once
// The input and output directories of [output_interval] as relative file
// names are joined to them.

#include <string>

#include "framework/control_file_place.h"

class DiagnosticsLog;

// A directory that names none (a word cut at a blank, a file, a missing
// folder) stops the set-up (17) naming the keyword and the word: its files
// went beside the folder meant, with the word in front of their names. One
// that names a directory ends in '/', so that "output" joins as "output/".
// An empty one (file names as given) is left so.
// at: the line that gave it.
void CheckJoinedDirectory(std::string& directory, const char* keyword, DiagnosticsLog& log,
                          const ControlFileLine& at);

// Two runs writing into one output directory at once wrote the rows of their
// tables under one another's headers, both ending with 0. A run claims the
// directory it names for as long as it runs; another run that finds it
// claimed stops the set-up (17) on every process. The claim goes with the
// process, however it ends, and with the process's next claim. Where the
// file system keeps no locks, none is kept.
void ClaimOutputDirectory(const std::string& directory, DiagnosticsLog& log,
                          const ControlFileLine& at);
