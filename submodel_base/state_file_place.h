#pragma once
// Where a state file's reader stopped, for its refusals: the file and the
// line of the read position, and what stands there.

#include <cstdio>
#include <string>
#include <string_view>

// The line of a position, 1 for the first; the file stands there after.
long StateFileLineAt(std::FILE* file, long position);

// "\n<path>, line 12": the line of the read position.
std::string StateFileLine(std::FILE* file, std::string_view path);

// StateFileLine and the word at the read position, or the one that ends
// there (a number read but refused): "\"x\" read,
// expected a number", or that the file ends there, cut short.
std::string StateFileWordFacts(std::FILE* file, std::string_view path);
