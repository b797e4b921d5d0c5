#pragma once
// How the "$set" symbols of a control file are written: which line defines
// one and which words use one. The compiler of the expanded copy and the
// messages that name a line of the file the user wrote read them alike.

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace symbol_words {

// The line up to its comment (the first '#').
std::string_view WithoutComment(std::string_view line);
// A definition: its first word is "$set", followed by a blank or tab
// ("$settime" is a symbol used, no definition).
bool IsDefinition(std::string_view line);
// The lines the expanded copy leaves out: comment lines ('#' first) and the
// definitions in the first column.
bool LeftOutOfCopy(std::string_view line);
// The first four words of a definition: keyword, name, "=" and value, empty
// where the line holds fewer.
std::array<std::string_view, 4> DefinitionWords(std::string_view line);
// The symbol used by the word that begins at the '$' at position dollar: up
// to the next white-space character, and ending early at "//" or ';'.
std::string_view UsedAt(std::string_view text, std::size_t dollar);
// The symbols a line that defines none uses, in their order, each once.
std::vector<std::string_view> UsedIn(std::string_view line);

// Where the symbols that word (from 0) of line lineNumber (from 1) of lines,
// the file the user wrote, uses are set: " ($time is 0, set at line 8)",
// each value as written there; empty when the word uses none. definitions:
// the lines (from 0) that define a symbol, in their order.
std::string Origins(const std::vector<std::string>& lines,
                    const std::vector<std::size_t>& definitions, int lineNumber, int word);

}  // namespace symbol_words
