// Files that a module names itself, taken with every other output of the run
// in the one check that no two outputs write one file: the example basin's
// set-up with its point and result files put on the routed discharge table,
// and the permafrost's thaw-depth table beside the heat model's.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "application/modell_application.h"
#include "application/program_entry.h"
#include "example_basin_copy.h"
#include "programs/richards_run.h"
#include "test_support.h"

namespace {

using kalmo_test::CapturedLog;
using kalmo_test::ExampleBasinCopy;
using Edit = std::function<std::string(std::string)>;

Edit Replace(const std::string& given, const std::string& edited) {
  return [=](std::string text) {
    const std::size_t at = text.find(given);
    EXPECT_NE(at, std::string::npos) << given;
    return at == std::string::npos ? text : text.replace(at, given.size(), edited);
  };
}

// The snow model's permafrost on, its thaw-depth table in file.
Edit Permafrost(const std::string& file) {
  return [=](std::string text) {
    text = Replace("[standard_grids]\n21\n",
                   "[standard_grids]\n23\n"
                   "pf_coeff ThawCoeffPermaFrost 0 readcode = 0 defaultValue = 0.01\n"
                   "pf_depth PermafrostThawDepth 0 readcode = 0 defaultValue = 0\n")(text);
    return text + "\n[permafrost]\n1\n5\n5\n" + file + " 2024\n1e-8\n";
  };
}

// The routing's table of the routed discharge and the heat model's of the
// thaw depth, by their labels.
constexpr const char* kDischargeTable =
    "statistics table \"routed discharge [mm per subbasin] _submodel:routing_model\"";
constexpr const char* kHeatThawTable =
    "statistics table \"soil thaw depth [m] _submodel:unsatzon_model\"";
constexpr const char* kPermafrostTable =
    "statistics table \"thaw_depth_in_m__submodel:snow_model\"";

}  // namespace

TEST(SharedOutputFiles, AModulesOwnFileOnAnotherOutputsFileStopsTheSetUpNamingBoth) {
  struct Case {
    const char* label;
    Edit edit;
    std::string file;   // in the output folder: kept as it was, or written
    std::string first;  // the two outputs named, none where the set-up passes
    std::string second;
  };
  const Case cases[] = {
      {"the example as it comes", nullptr, "Qstat.txt", "", ""},
      {"the groundwater control point", Replace("gw_point.txt\n", "Qstat.txt\n"), "Qstat.txt",
       kDischargeTable, "the control point file of [groundwater_flow]"},
      {"a point file of the unsaturated zone", Replace("point_theta.txt\n", "Qstat.txt\n"),
       "Qstat.txt", kDischargeTable, "the Theta-file of [unsatzon_model]"},
      {"a reservoir's result file", Replace("file= reservoir_1.txt", "file= Qstat.txt"),
       "Qstat.txt", kDischargeTable, "the result file of reservoir 1"},
      {"the permafrost's table on the heat model's", Permafrost("thaw.stat"), "thaw.stat",
       kHeatThawTable, kPermafrostTable},
      {"the permafrost's table on a file of its own", Permafrost("permafrost_thaw.stat"),
       "permafrost_thaw.stat", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ExampleBasinCopy basin;
    if (c.edit)
      kalmo_test::WriteTextFile(basin.ControlFile(),
                                c.edit(kalmo_test::ReadTextFile(basin.ControlFile())));
    CapturedLog captured;
    const int code = kalmo_test::ThrownCode([&] {
      ModellApplication run(captured.log(), CommandLine{}, basin.ControlFile(), nullptr,
                            richards::RichardsRun());
    });
    const bool refused = !c.first.empty();
    EXPECT_EQ(code, refused ? 17 : 0) << captured.console();
    // A refused set-up writes nothing.
    EXPECT_EQ(kalmo_test::FileExists(basin.File("output/" + c.file)), !refused);
    if (refused) {
      EXPECT_NE(captured.console().find("output file output/" + c.file +
                                        " is written by two outputs, " + c.first + " and " +
                                        c.second + ": give each output a file name of its own"),
                std::string::npos)
          << captured.console();
    }
  }
}
