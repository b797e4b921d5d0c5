/*
 * Describes where reading a state file failed, for use in an error message. StateFileWordFacts
 * finds the start of the offending word, and StateFileLine names the line there by way of
 * StateFileLineAt, which counts from the start of the file. All of them work through the file's
 * own read position, so the order of seeks and reads matters.
 */
#include "submodel_base/state_file_place.h"

#include <cctype>

long StateFileLineAt(std::FILE* file, long position) {
  std::rewind(file);
  long line = 1;
  for (long i = 0; i < position; ++i) {
    const int c = std::fgetc(file);
    if (c == EOF) break;
    if (c == '\n') ++line;
  }
  std::fseek(file, position, SEEK_SET);
  return line;
}

std::string StateFileLine(std::FILE* file, std::string_view path) {
  const long position = std::ftell(file);
  if (position < 0) return std::string("\n") + std::string(path);
  return std::string("\n") + std::string(path) + ", line " +
         std::to_string(StateFileLineAt(file, position));
}

std::string StateFileWordFacts(std::FILE* file, std::string_view path) {
  // A number read whole but refused ("nan") stands just before.
  long position = std::ftell(file);
  // Goes back to the start of the word: after a refused "nan" the position moves three characters,
  // to its first letter.
  while (position > 0) {
    std::fseek(file, position - 1, SEEK_SET);
    if (std::isspace(std::fgetc(file))) break;
    --position;
  }
  if (position >= 0) std::fseek(file, position, SEEK_SET);
  int c = std::fgetc(file);
  while (c != EOF && std::isspace(c)) c = std::fgetc(file);
  // Puts the first character of the word back, so that line and word are both taken from there and
  // not from the blanks before it.
  if (c != EOF) std::fseek(file, -1, SEEK_CUR);
  std::string facts = StateFileLine(file, path);
  if (c == EOF)
    return facts +
           ": the file ends there, expected a number: the state file is cut short "
           "(write it anew with a run that ends normally)";
  std::string word;
  // The limit of 40 keeps the message short when the file has no blanks.
  for (c = std::fgetc(file); c != EOF && !std::isspace(c) && word.size() < 40; c = std::fgetc(file))
    word += static_cast<char>(c);
  return facts + ": \"" + word + "\" read, expected a number";
}
