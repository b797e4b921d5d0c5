#pragma once
// Shared helpers of the test suites: scratch directories, files, a captured
// diagnostics log and the Python reference scripts.

#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "framework/diagnostics_log.h"
#include "framework/model_types.h"

namespace kalmo_test {

// A fixture writes the grids it allocated, which the code under test holds
// read-only.
inline Grid Writable(ConstGrid g) { return const_cast<Grid>(g); }

// A fresh directory removed with its contents at the end of the test.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Makes path the working directory for its lifetime (dump and table files
// go to the working directory).
class InDirectory {
 public:
  explicit InDirectory(const std::string& path) : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(path);
  }
  ~InDirectory() { std::filesystem::current_path(previous_); }
  InDirectory(const InDirectory&) = delete;
  InDirectory& operator=(const InDirectory&) = delete;

 private:
  std::filesystem::path previous_;
};

void WriteTextFile(const std::string& path, const std::string& text);
std::string ReadTextFile(const std::string& path);
// The numbers of the last line of a text file that is not empty: the newest
// row of a statistics table.
std::vector<double> LastTableRow(const std::string& path);
bool FileExists(const std::string& path);

// A log whose console text is kept and whose XML file lies in a scratch
// directory (process 0 of 1, file name as given).
class CapturedLog {
 public:
  explicit CapturedLog(int maximumLevel = 4);
  DiagnosticsLog& log() { return *log_; }
  std::string console() const { return console_.str(); }
  // Closes the log and returns the XML file's text.
  std::string FinishXml();

 private:
  TempDir dir_;
  std::ostringstream console_;
  std::unique_ptr<DiagnosticsLog> log_;
  std::string xmlPath_;
};

// The int code an operation throws, 0 when it returns.
int ThrownCode(const std::function<void()>& operation);

// Bytes the heap has handed out and not taken back (glibc's count), to see
// what an object holds.
std::size_t HeapBytesInUse();

// Path of a file of the source tree.
std::string SourcePath(const std::string& relative);
// The code docs/outputs.md gives for an output of the kind named in the
// first column of its table of codes; column 1 when it cannot be created, 2
// when it cannot be opened to append rows, 3 when a write or its close
// fails. -1 where the table gives none.
int DocumentedOutputCode(const std::string& kind, int column);
// The kinds that table names, in its order.
std::vector<std::string> DocumentedOutputKinds();
// message with the "control file run.ctl" it names written as "control file
// <path>", the way the refusals of values name the file the run was given.
std::string NamingControlFile(std::string message, const std::string& path);
// Runs a command and returns its standard output; the exit status in status.
std::string RunCommand(const std::string& command, int* status = nullptr);
// Runs a Python reference script of tests/ref with arguments.
std::string RunPython(const std::string& script, const std::string& arguments,
                      int* status = nullptr);

}  // namespace kalmo_test
