#pragma once
// The kind of a grid or stack file, told by its first bytes, and what a
// refusal says of a file that shows no kind the readers read: what its first
// line holds and what was expected there.

#include <cstdio>
#include <string>
#include <string_view>

#include "framework/ascii_header.h"

namespace file_recognition {

// The first bytes of a file, from its start after a byte-order mark (at most
// a few kilobytes, enough to pass a text's leading white space); the file is
// left at that start.
std::string ReadHead(std::FILE* file);

// Whether the first word of the text, after any blanks, tabs and empty
// lines, begins as a key of that kind of header does.
bool BeginsLikeAsciiHeader(AsciiHeaderKind kind, std::string_view head);

enum class BinaryKind { kNone, kDouble, kFloat };
// The binary header the head begins with: doubles or floats whose 6th is
// -9999 or the model's nodata value (the header may be cut after it).
BinaryKind BinaryHeader(std::string_view head, double modelNodata);

// Why the head shows no file of the kind (grid: ASCII, binary or GIF; stack:
// ASCII or binary): "found ... on its first line, expected ...", or that it
// is a binary header of the other byte order.
std::string Unrecognised(AsciiHeaderKind kind, std::string_view head, double modelNodata);

}  // namespace file_recognition
