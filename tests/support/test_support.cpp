/*
 * Provides scratch directories, whole-file text access, a log captured in memory and on disk,
 * child processes and lookups in the code table of docs/outputs.md. A captured log keeps its XML
 * file in a scratch directory of its own, and the file's text is read back only after the log
 * object is destroyed. The table lookups parse the document anew on each call and hold no state.
 * Failing to create a directory, write a text or start a command throws std::runtime_error, while
 * a file that cannot be opened reads as an empty text.
 */
#include "test_support.h"

#include <malloc.h>
#include <unistd.h>
#if defined(__SANITIZE_ADDRESS__)
// From the sanitizer's runtime (GCC ships no header for it).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string_view>

namespace kalmo_test {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "kalmo_test_XXXXXX").string();
  // mkdtemp writes the final name over the six X in place, so it needs the string's own buffer,
  // and pattern names the new directory afterwards.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot create a scratch directory");
  path_ = pattern;
}

TempDir::~TempDir() {
  // The error_code overload keeps a failed removal from throwing out of the destructor. Any value
  // of KALMO_KEEP_TEST_FILES, even an empty one, leaves the directory in place.
  std::error_code ignored;
  if (!std::getenv("KALMO_KEEP_TEST_FILES")) std::filesystem::remove_all(path_, ignored);
}

void WriteTextFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::string ReadTextFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<double> LastTableRow(const std::string& path) {
  std::istringstream lines(ReadTextFile(path));
  std::string line, last;
  while (std::getline(lines, line))
    if (!line.empty()) last = line;
  std::istringstream row(last);
  std::vector<double> numbers;
  // Reading stops at the first token that is no number, so a row that begins with text gives an
  // empty vector.
  for (double v; row >> v;) numbers.push_back(v);
  return numbers;
}

bool FileExists(const std::string& path) { return std::filesystem::exists(path); }

CapturedLog::CapturedLog(int maximumLevel) : xmlPath_(dir_.file("diag.xml")) {
  // Made in the body because log_ is declared before xmlPath_: in the initialiser list it would be
  // constructed from a path that does not exist yet.
  log_ = std::make_unique<DiagnosticsLog>(xmlPath_, maximumLevel, console_, 0, 1, false);
}

std::string CapturedLog::FinishXml() {
  // Leaves log_ empty, so log() must not be called after this.
  log_.reset();
  return ReadTextFile(xmlPath_);
}

int ThrownCode(const std::function<void()>& operation) {
  try {
    operation();
  } catch (int code) {
    return code;
  }
  return 0;
}

std::size_t HeapBytesInUse() {
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizer's allocator stands in for malloc's, whose counts stay empty.
  return __sanitizer_get_current_allocated_bytes();
#else
  const struct mallinfo2 info = mallinfo2();
  // hblkhd adds the large blocks that malloc maps directly, which uordblks does not count.
  return info.uordblks + info.hblkhd;
#endif
}

std::string SourcePath(const std::string& relative) {
  return std::string(KALMO_SOURCE_DIR) + "/" + relative;
}

std::string NamingControlFile(std::string message, const std::string& path) {
  constexpr std::string_view kNamed = "control file run.ctl";
  if (const auto at = message.find(kNamed); at != std::string::npos)
    message.replace(at, kNamed.size(), "control file " + path);
  return message;
}

std::string RunCommand(const std::string& command, int* status) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) throw std::runtime_error("cannot run " + command);
  std::array<char, 4096> buffer{};
  while (std::fgets(buffer.data(), buffer.size(), pipe)) output += buffer.data();
  const int result = pclose(pipe);
  // A command ended by a signal has no exit status and reports -1.
  if (status) *status = WIFEXITED(result) ? WEXITSTATUS(result) : -1;
  return output;
}

std::string RunPython(const std::string& script, const std::string& arguments, int* status) {
  return RunCommand(
      std::string(KALMO_TEST_PYTHON) + " " + SourcePath("tests/ref/" + script) + " " + arguments,
      status);
}

namespace {

// The rows of the table of codes: its lines from the one that begins
// "| output | cannot be created" to the first line that is no table row.
std::vector<std::vector<std::string>> OutputCodeRows() {
  std::istringstream in(ReadTextFile(SourcePath("docs/outputs.md")));
  std::vector<std::vector<std::string>> rows;
  bool inTable = false;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("| output | cannot be created", 0) == 0) {
      inTable = true;
      continue;
    }
    if (!inTable) continue;
    if (line.empty() || line[0] != '|') break;
    if (line.rfind("|---", 0) == 0) continue;
    std::vector<std::string> cells;
    // Dropping the leading bar makes the kind cell 0 and the first code cell 1: "| a | 12 |" gives
    // "a" and "12".
    std::istringstream cellText(line.substr(1));
    for (std::string cell; std::getline(cellText, cell, '|');) {
      const std::size_t first = cell.find_first_not_of(' ');
      cells.push_back(first == std::string::npos
                          ? ""
                          : cell.substr(first, cell.find_last_not_of(' ') - first + 1));
    }
    rows.push_back(cells);
  }
  return rows;
}

}  // namespace

// The first row of the kind decides, even when its cell is empty.
int DocumentedOutputCode(const std::string& kind, int column) {
  for (const std::vector<std::string>& row : OutputCodeRows())
    if (!row.empty() && row[0] == kind)
      return static_cast<std::size_t>(column) < row.size() && !row[column].empty()
                 ? std::stoi(row[column])
                 : -1;
  return -1;
}

std::vector<std::string> DocumentedOutputKinds() {
  std::vector<std::string> kinds;
  for (const std::vector<std::string>& row : OutputCodeRows())
    if (!row.empty()) kinds.push_back(row[0]);
  return kinds;
}

}  // namespace kalmo_test
