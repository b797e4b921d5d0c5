// The example basin's month, run as the program runs it, with the soil
// columns checking their water balance cell by cell in every sub-step.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "application/modell_application.h"
#include "application/program_entry.h"
#include "test_support.h"
#include "unsatzon/soil_column_step.h"
#include "unsatzon/unsatzon.h"

namespace {

namespace fs = std::filesystem;
using kalmo_test::CapturedLog;
using kalmo_test::ReadTextFile;
using kalmo_test::SourcePath;
using kalmo_test::TempDir;

// A scratch copy of the example basin as the working directory.
class ExampleBasinCopy {
 public:
  ExampleBasinCopy() {
    const fs::path basin = SourcePath("examples/basin");
    for (const char* folder : {"input", "meteo"})
      fs::copy(basin / folder, fs::path(dir.path()) / folder, fs::copy_options::recursive);
    fs::create_directory(fs::path(dir.path()) / "output");
    fs::copy_file(basin / "basin.ctl", dir.file("basin.ctl"));
    previous = fs::current_path();
    fs::current_path(dir.path());
  }
  ~ExampleBasinCopy() { fs::current_path(previous); }
  std::string ControlFile() const { return dir.file("basin.ctl"); }

 private:
  TempDir dir;
  fs::path previous;
};

TEST(SoilColumnStep, ExampleBasinMonthClosesCellByCell) {
  ExampleBasinCopy basin;
  ASSERT_NE(ReadTextFile(basin.ControlFile()).find("[unsatzon_model]\n1"), std::string::npos);
  CapturedLog captured;
  WaterBalanceTrace trace;
  const int code = kalmo_test::ThrownCode([&] {
    ModellApplication run(captured.log(), CommandLine{}, basin.ControlFile());
    ASSERT_NE(run.UnsaturatedZone(), nullptr);
    run.UnsaturatedZone()->TraceWaterBalance(&trace);
    EXPECT_EQ(run.run(), 0);
    run.ClearMemory();
  });
  ASSERT_EQ(code, 0) << captured.console();
  // 744 hours of the 825 cells beside the glacier's 18, each at least one
  // water sub-step.
  EXPECT_GE(trace.subSteps, 744L * 825);
  EXPECT_LT(trace.worst, 1e-9);
  EXPECT_EQ(trace.clippedWater, 0);
}

}  // namespace
