#pragma once
// The input and output directories of [output_interval] as relative file
// names are joined to them.

#include <string>

class DiagnosticsLog;

// A directory that names none (a word cut at a blank, a file, a missing
// folder) stops the set-up (17) naming the keyword and the word: its files
// went beside the folder meant, with the word in front of their names. One
// that names a directory ends in '/', so that "output" joins as "output/".
// An empty one (file names as given) is left so.
void CheckJoinedDirectory(std::string& directory, const char* keyword, DiagnosticsLog& log);
