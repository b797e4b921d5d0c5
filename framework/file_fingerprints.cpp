#include "framework/file_fingerprints.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "framework/input_file.h"

namespace file_fingerprints {

namespace {

struct Noted {
  std::vector<std::string> written, read;
  bool readsOpen = true;
};

Noted& Files() {
  static Noted noted;
  return noted;
}

void AddOnce(std::vector<std::string>& paths, const std::string& path) {
  if (std::find(paths.begin(), paths.end(), path) == paths.end()) paths.push_back(path);
}

// FNV-1a over 8-byte words, the tail byte by byte.
constexpr std::uint64_t kOffset = 14695981039346656037ull;
constexpr std::uint64_t kPrime = 1099511628211ull;

std::uint64_t Mix(std::uint64_t hash, const unsigned char* data, std::size_t n) {
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, data + i, 8);
    hash = (hash ^ word) * kPrime;
  }
  for (; i < n; ++i) hash = (hash ^ data[i]) * kPrime;
  return hash;
}

}  // namespace

bool Take(const std::string& path, Print& print) {
  // An output written to a device or FIFO has no bytes to take.
  std::FILE* file = input_file::OpenRegular(path, "rb");
  if (!file) return false;
  // A multiple of 8, so that the words do not depend on where a read ends.
  static constexpr std::size_t kChunk = 1 << 16;
  std::vector<unsigned char> buffer(kChunk);
  Print p{kOffset, 0};
  std::size_t n = 0;
  while ((n = std::fread(buffer.data(), 1, kChunk, file)) > 0) {
    p.hash = Mix(p.hash, buffer.data(), n);
    p.bytes += n;
  }
  const bool read = std::ferror(file) == 0;
  std::fclose(file);
  if (read) print = p;
  return read;
}

std::string BaseName(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

void NoteWritten(const std::string& path) { AddOnce(Files().written, path); }

const std::vector<std::string>& Written() { return Files().written; }

void NoteRead(const std::string& path) {
  if (Files().readsOpen) AddOnce(Files().read, path);
}

const std::vector<std::string>& ReadDuringSetUp() { return Files().read; }

void StopNotingReads() { Files().readsOpen = false; }

}  // namespace file_fingerprints
