#include "framework/text_file.h"

#include <cstring>

namespace text_file {

namespace {

constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";
constexpr std::size_t kMarkBytes = sizeof kByteOrderMark - 1;

bool IsByteOrderMark(const char* bytes, std::size_t count) {
  return count == kMarkBytes && std::memcmp(bytes, kByteOrderMark, kMarkBytes) == 0;
}

}  // namespace

std::FILE* Open(const std::string& path, const char* mode) {
  std::FILE* file = std::fopen(path.c_str(), mode);
  if (file) SkipByteOrderMark(file);
  return file;
}

bool SkipByteOrderMark(std::FILE* file) {
  const long start = std::ftell(file);
  char bytes[kMarkBytes];
  if (IsByteOrderMark(bytes, std::fread(bytes, 1, kMarkBytes, file))) return true;
  std::clearerr(file);
  std::fseek(file, start, SEEK_SET);
  return false;
}

bool SkipByteOrderMark(std::istream& in) {
  const std::istream::pos_type start = in.tellg();
  char bytes[kMarkBytes];
  in.read(bytes, kMarkBytes);
  if (IsByteOrderMark(bytes, static_cast<std::size_t>(in.gcount()))) return true;
  in.clear();
  in.seekg(start);
  return false;
}

void Rewind(std::FILE* file) {
  std::rewind(file);
  SkipByteOrderMark(file);
}

}  // namespace text_file
