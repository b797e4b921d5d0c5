#pragma once
// Small text helpers shared by the control-file readers.

#include <string>
#include <string_view>
#include <vector>

// Appends the tokens of text split at any of the delimiters; a double-quoted
// part is one token, quotes kept. With keepTrailingEmpty, a text that ends in
// a delimiter (or is empty) adds one empty token. Returns the vector's size.
int SplitTokens(std::string_view text, std::string_view delimiters,
                std::vector<std::string>& tokens, bool keepTrailingEmpty);

// 0-based position of the first occurrence, and 0 when there is none (so an
// occurrence at the start also gives 0; callers test for > 0).
int SubstringPosition(std::string_view text, std::string_view pattern);

// Keeps the characters start .. start + length (both included), in place; a
// negative argument leaves the text unchanged.
std::string& CutString(std::string& buffer, int start, int length);

// The file name of a vegetation layer's grid or table: "_Layer_<layer>"
// before the last '.' of the file-name part (after the last '/'), or at the
// end when that part has none.
std::string LayerFileName(std::string_view fileName, int layer);

// A value as the messages quote it: its words on one line, one blank between
// them and none at either end.
std::string OneLine(std::string_view text);
