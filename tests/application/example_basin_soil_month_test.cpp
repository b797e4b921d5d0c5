// The example basin's month, run as the program runs it, with the soil
// columns checking their water balance cell by cell in every sub-step.
#include <gtest/gtest.h>

#include <string>

#include "application/modell_application.h"
#include "application/program_entry.h"
#include "example_basin_copy.h"
#include "programs/richards_run.h"
#include "test_support.h"
#include "unsatzon/soil_column_step.h"
#include "unsatzon/unsatzon.h"

namespace {

using kalmo_test::CapturedLog;
using kalmo_test::ExampleBasinCopy;
using kalmo_test::ReadTextFile;

TEST(SoilColumnStep, ExampleBasinMonthClosesCellByCell) {
  ExampleBasinCopy basin;
  ASSERT_NE(ReadTextFile(basin.ControlFile()).find("[unsatzon_model]\n1"), std::string::npos);
  CapturedLog captured;
  WaterBalanceTrace trace;
  const int code = kalmo_test::ThrownCode([&] {
    ModellApplication run(captured.log(), CommandLine{}, basin.ControlFile(), nullptr,
                          richards::RichardsRun());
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
