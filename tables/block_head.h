#pragma once
// The head of a table's block, the text before its '{': the entry's code and
// its name.

#include <string>
#include <string_view>

#include "framework/unknown_keyword.h"

class DiagnosticsLog;

// Reads code (a whole number) and name (a word) from head, the text of a
// block before its '{', whose first character stands on line firstLine of
// the control file's copy (0 unknown). A word in the code's place, or a head
// that ends before the code or the name, is refused with errorCode, naming
// source's file, the line, its place, the word read and what was expected:
// a word is no code. code is set only when read.
void ReadBlockHead(DiagnosticsLog& log, int errorCode, const KeySource& source,
                   std::string_view head, int firstLine, int& code, std::string& name);
