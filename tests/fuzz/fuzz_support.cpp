/*
 * Gives the harnesses one scratch directory per process, a log that starts over for each input,
 * and a verdict on how a reading ended. The input file and diag.xml lie side by side there; after
 * a thrown code, diag.xml is searched for the FATAL entry. Everything shares one Scratch, so
 * FreshLog has to run before the reading, and its reference dies once a code is caught.
 */
#include "fuzz_support.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <vector>

namespace kalmo_fuzz {
namespace {

struct Scratch {
  std::string path;
  std::ostringstream console;
  std::unique_ptr<DiagnosticsLog> log;
  Scratch() {
    path = (std::filesystem::temp_directory_path() /
            ("kalmo_fuzz_" + std::to_string(static_cast<long>(getpid()))))
               .string();
    std::filesystem::create_directories(path);
  }
  ~Scratch() {
    // Members are destroyed only after this body, so the log is closed by hand before its
    // directory is removed.
    log.reset();
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
};

Scratch& TheScratch() {
  static Scratch scratch;
  return scratch;
}

}  // namespace

std::string ScratchPath(const std::string& name) { return TheScratch().path + "/" + name; }

std::string WriteInput(const std::uint8_t* data, std::size_t size, const std::string& name) {
  const std::string path = ScratchPath(name);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  return path;
}

DiagnosticsLog& FreshLog() {
  Scratch& s = TheScratch();
  // The old log goes first: assigning over it would construct the new one on the same diag.xml
  // while the old was still open.
  s.log.reset();
  s.console.str("");
  s.log = std::make_unique<DiagnosticsLog>(s.path + "/diag.xml", 4, s.console, 0, 1, false);
  return *s.log;
}

bool LargeGifScreen(const std::uint8_t* data, std::size_t size) {
  constexpr std::size_t kMaxScreenPixels = std::size_t{1} << 22;
  // Ten bytes cover the height's last byte, data[9]. A screen of 2048 x 2048 is exactly 2^22 and
  // passes as not large.
  if (size < 10 || std::memcmp(data, "GIF8", 4) != 0) return false;
  const std::size_t width = data[6] | (data[7] << 8), height = data[8] | (data[9] << 8);
  return width * height > kMaxScreenPixels;
}

void ExpectOrderlyEnd(const std::function<void()>& reading, std::initializer_list<int> codes) {
  try {
    reading();
  } catch (int code) {
    Scratch& s = TheScratch();
    // The console shows no level: the XML file, complete once the log is
    // closed, tells a FATAL entry by its level.
    s.log.reset();
    std::ifstream in(s.path + "/diag.xml");
    const std::string xml((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string fatal = "level=\"" + std::to_string(kFatal) + "\"";
    const std::string console = s.console.str();
    const bool known = std::find(codes.begin(), codes.end(), code) != codes.end();
    if (known && xml.find(fatal) != std::string::npos) return;
    std::fprintf(stderr, "reader ended with code %d %s\n%s\n", code,
                 known ? "without a FATAL entry" : "that is not one of its codes", console.c_str());
    std::abort();
  }
}

}  // namespace kalmo_fuzz
