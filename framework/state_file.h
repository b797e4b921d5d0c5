#pragma once
// Shared pieces of the per-process state file's text blocks: every
// floating-point number is printed so that it reads back as the same double,
// and the readers take that form and the older six-digit one alike.

#include <cstdio>
#include <string>

namespace state_file {

// "%.17g" and a separator: round-trips every double, -0.0 included.
void PrintExact(std::FILE* file, double value, const char* separator);

// Whether a stored parameter and the current one differ: relatively by
// more than 1e-5, or a stored 0 against anything but 0.
bool StoredValueDiffers(double stored, double current);

// Reads lines of at most 1200 characters until one holds the text; false at
// the end of the file.
bool SeekLineContaining(std::FILE* file, const char* text);

// Skips to the start of the next line.
void SkipLine(std::FILE* file);

// One number by "%lf" or one int by "%d"; false when none can be read, and
// for a number that is not finite, which no state holds.
bool ReadNumber(std::FILE* file, double& value);
bool ReadInteger(std::FILE* file, int& value);

}  // namespace state_file
