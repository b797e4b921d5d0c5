#pragma once
// A scratch copy of the example basin as the working directory, its control
// file edited by the test where it asks.

#include <filesystem>
#include <string>

#include "test_support.h"

namespace kalmo_test {

class ExampleBasinCopy {
 public:
  // control: the example's control file to take, as basin.ctl.
  explicit ExampleBasinCopy(const std::string& control = "basin.ctl") {
    namespace fs = std::filesystem;
    const fs::path basin = SourcePath("examples/basin");
    for (const char* folder : {"input", "meteo"})
      fs::copy(basin / folder, fs::path(dir.path()) / folder, fs::copy_options::recursive);
    fs::create_directory(fs::path(dir.path()) / "output");
    fs::copy_file(basin / control, dir.file("basin.ctl"));
    previous = fs::current_path();
    fs::current_path(dir.path());
  }
  ~ExampleBasinCopy() { std::filesystem::current_path(previous); }
  ExampleBasinCopy(const ExampleBasinCopy&) = delete;
  ExampleBasinCopy& operator=(const ExampleBasinCopy&) = delete;
  std::string ControlFile() const { return dir.file("basin.ctl"); }
  std::string File(const std::string& name) const { return dir.file(name); }
  const std::string& Directory() const { return dir.path(); }

 private:
  TempDir dir;
  std::filesystem::path previous;
};

}  // namespace kalmo_test
