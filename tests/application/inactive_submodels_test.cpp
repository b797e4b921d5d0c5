// The unsaturated zone, groundwater flow, routing, surface routing and
// silting-up as this version has them: switched off they answer the run as
// inert modules.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <iterator>
#include <memory>
#include <string>

#include "framework/interrupt_signals.h"
#include "groundwater/gwflow.h"
#include "hand_over_probe.h"
#include "routing/abfluss.h"
#include "submodel_setting.h"
#include "surface/siltingup.h"
#include "surface/surfrout.h"
#include "unsatzon/unsatzon.h"

namespace {

using kalmo_test::HandOver;
using kalmo_test::Offered;
using kalmo_test::SubModelSetting;
using kalmo_test::ThrownCode;

// Runs five sub-models with their switch at 0 and checks that they answer calls without doing
// work. Small traits structs give each module's class, source name, floating-point duty and a Make
// with its own constructor arguments, so one set of typed tests can drive them all. Each test
// first writes a control file through SubModelSetting, because the constructors read their section
// from it, and then builds the model and compares grid entries, console text and return values.
// The later tests build single modules directly, for duties that only one or two of them have.
struct Unsatzon {
  using Model = unsatzonmodellklasse;
  static constexpr const char* kSource = "unsatzon";
  static constexpr bool kWatchesFpe = true;
  static std::unique_ptr<Model> Make(int& errorWord, const SubModelArgs& args) {
    return std::make_unique<Model>(errorWord, UnsatzonArgs{args, nullptr, 0}, nullptr);
  }
};
struct Groundwater {
  using Model = gwflowclass;
  static constexpr const char* kSource = "gwflow";
  static constexpr bool kWatchesFpe = true;
  static std::unique_ptr<Model> Make(int& errorWord, const SubModelArgs& args) {
    return std::make_unique<Model>(errorWord, args, nullptr);
  }
};
struct Routing {
  using Model = abflussmodellklasse;
  static constexpr const char* kSource = "abfluss";
  static constexpr bool kWatchesFpe = true;
  static std::unique_ptr<Model> Make(int& errorWord, const SubModelArgs& args) {
    auto model = std::make_unique<Model>(errorWord, args, ModelDate{0, 1, 1, 2000}, 0, nullptr);
    // The read mode reaches the routing through a port, not through a constructor argument, so
    // Make hands it over before a typed test sees the model.
    model->Ports().FindAccept("storage_read_mode")->set(1);
    return model;
  }
};
struct SurfaceRouting {
  using Model = surfaceroutingclass;
  static constexpr const char* kSource = "surfrout";
  // With false, the floating-point test expects the flag to stay 0 even after a SIGFPE has been
  // raised and reported.
  static constexpr bool kWatchesFpe = false;
  static std::unique_ptr<Model> Make(int& errorWord, const SubModelArgs& args) {
    return std::make_unique<Model>(errorWord, SurfaceRoutingArgs{args, nullptr, 0});
  }
};
struct SiltingUp {
  using Model = siltingupclass;
  static constexpr const char* kSource = "siltingup";
  static constexpr bool kWatchesFpe = false;
  static std::unique_ptr<Model> Make(int& errorWord, const SubModelArgs& args) {
    return std::make_unique<Model>(errorWord, args);
  }
};

// The base class depends on T, so the tests must reach its members through this-> and the module's
// traits through TypeParam.
template <typename T>
class InactiveSubModel : public ::testing::Test {
 protected:
  using Model = typename T::Model;
  // The module's section with the given switch, between two others.
  void Section(int moduleSwitch) {
    // With switch 0 the section reads "0 switch", "60 interval". The neighbouring sections make
    // the module find its own head and stop at its own end, and the 60 is what GetTimeInterval
    // must return later.
    setting.WriteControlFile("[other]\n1\n[" + std::string(Model::kModuleName) + "]\n" +
                             std::to_string(moduleSwitch) + " switch\n60 interval\n[next]\n");
  }
  std::unique_ptr<Model> Make() {
    // Reset on every call, so that a 0 afterwards proves the constructor wrote it.
    errorWord = -1;
    return T::Make(errorWord, setting.args);
  }
  // The models are locals of the test bodies and are built from these args, so the setting
  // outlives them.
  SubModelSetting setting;
  int errorWord = -1;
};

using Modules = ::testing::Types<Unsatzon, Groundwater, Routing, SurfaceRouting, SiltingUp>;
// Every TYPED_TEST below runs once per listed type. A further module needs a traits struct and an
// entry in Modules.
TYPED_TEST_SUITE(InactiveSubModel, Modules);

TYPED_TEST(InactiveSubModel, SwitchedOffItRegistersNothingAndStaysQuiet) {
  this->Section(0);
  // Counted before the model is built, so that equality later shows that neither the constructor
  // nor InitTracers took an entry.
  const int used = this->setting.UsedEntries();
  auto model = this->Make();
  EXPECT_EQ(this->errorWord, 0);
  EXPECT_EQ(model->IsActive(), 0);
  EXPECT_EQ(model->name, TypeParam::Model::kModuleName);
  // The interval is read from the section even though the switch is 0.
  EXPECT_EQ(model->GetTimeInterval(), 60);
  EXPECT_FALSE(model->controlFile.IsOpen());
  EXPECT_EQ(this->setting.UsedEntries(), used);
  const std::string console = this->setting.Console();
  EXPECT_EQ(console.find("FATAL"), std::string::npos) << console;
  EXPECT_EQ(console.find("file " + std::string(TypeParam::kSource)), std::string::npos);

  // Its steps return at once: no date, no announce line.
  model->RunStep(24, 2, 1, 2000);
  // The whole console is compared with the text saved before the step, so one extra line of any
  // kind fails the test.
  EXPECT_EQ(this->setting.Console(), console);
  int tracerWord = -1;
  // Three elements for two tracers: the ids are set at 1 and 2, and element 0 stays unused.
  TracerTable tracers(3);
  tracers[1].id = tracers[2].id = "cl_";
  model->InitTracers(tracerWord, 2, &tracers, nullptr, 200);
  EXPECT_EQ(tracerWord, 0);
  EXPECT_EQ(this->setting.UsedEntries(), used);
  model->FreeTracers();
}

TYPED_TEST(InactiveSubModel, MissingSectionOrBadHeadIsThrown) {
  this->setting.WriteControlFile("[other]\n1\n");
  EXPECT_EQ(ThrownCode([&] { this->Make(); }), 17);
  EXPECT_NE(this->setting.Console().find(std::string("[") + TypeParam::Model::kModuleName + "]"),
            std::string::npos);
  // Also switched off, the interval must cover min_to_int_end.
  this->Section(0);
  // The section gives 60 minutes, which is shorter than the 120 set here, so construction throws
  // 63 although the switch is 0.
  this->setting.args.minToIntEnd = StepEndShift::FromMinutes(120);
  EXPECT_EQ(ThrownCode([&] { this->Make(); }), 63);
}

TYPED_TEST(InactiveSubModel, FloatingPointErrorsAreWatchedByTheFlaggedModules) {
  this->Section(0);
  // The handler must be in place before the raise, since the default action of SIGFPE ends the
  // process. Clearing the pending mark keeps an earlier error from being counted here.
  InstallFloatingPointHandler();
  ClearFloatingPointErrorPending();
  auto model = this->Make();
  std::raise(SIGFPE);
  model->ReportFloatingPointError(1, 2, 3, 4, 0, 0, 0, 0, 0);
  EXPECT_EQ(model->FloatingPointErrorFlag(), TypeParam::kWatchesFpe ? 2 : 0);
  // The pending mark outlives the model, so it is cleared again for the tests that follow in the
  // same process.
  ClearFloatingPointErrorPending();
}

// --- duties of each module while it is off ------------------------------------

class InactiveModule : public ::testing::Test {
 protected:
  // The text in more follows the interval directly, so it can add entries to this section or open
  // another one, as the lake test does.
  void Section(const std::string& module, int moduleSwitch, const std::string& more = "") {
    setting.WriteControlFile("[" + module + "]\n" + std::to_string(moduleSwitch) +
                             " switch\n60 interval\n" + more);
  }
  SubModelSetting setting;
  int errorWord = -1;
};

TEST_F(InactiveModule, UnsaturatedZoneHandsOutNothingAndKeepsWhatItIsTold) {
  Section("unsatzon_model", 0);
  setting.args.dump = DumpOptions{true, false, true, 12};
  unsatzonmodellklasse model(errorWord, UnsatzonArgs{setting.args, nullptr, 0}, nullptr);
  ASSERT_EQ(errorWord, 0);
  EXPECT_EQ(model.GetStateFileName(), nullptr);
  EXPECT_EQ(model.GetStorageReadMode(), 0);
  // A switched-off module still answers for its ports: null for arrays, grids and tables, false
  // for switches and 0 for the offset.
  EXPECT_EQ(Offered<double**>(model, "soil_baseflow"), nullptr);
  EXPECT_EQ(Offered<double**>(model, "soil_total_runoff"), nullptr);
  EXPECT_EQ(Offered<double*>(model, "glacier_outflow"), nullptr);
  EXPECT_EQ(Offered<Grid>(model, "ponding_storage"), nullptr);
  EXPECT_EQ(Offered<const double*>(model, "direct_runoff_recession"), nullptr);
  EXPECT_EQ(Offered<const double*>(model, "interflow_recession"), nullptr);
  EXPECT_EQ(Offered<RiverflowEntry*>(model, "riverflow_table"), nullptr);
  EXPECT_FALSE(Offered<bool>(model, "heat_transfer"));
  EXPECT_FALSE(Offered<bool>(model, "layered_snow"));
  EXPECT_EQ(Offered<const SoilTypeTable*>(model, "snow_type_table"), nullptr);
  EXPECT_EQ(Offered<double>(model, "fresh_snow_temperature_offset"), 0);

  // The module must take these values without throwing, even though it is off.
  EXPECT_NO_THROW(HandOver(model, "groundwater_flow_active", true));
  EXPECT_NO_THROW(HandOver(model, "surface_routing_active", true));
  EXPECT_NO_THROW(HandOver(model, "interception_first", true));
  EXPECT_TRUE(model.Dumps().Options().dumpMode);
  EXPECT_TRUE(model.Dumps().Options().repairAfterDump);
  EXPECT_EQ(model.Dumps().Options().maxDumpFiles, 12);

  // The temperature pre-spin-up needs the soil heat transfer.
  setting.reader.Give("temperature", "t.asc", [](int, int) { return 3.0; });
  // A temperature grid is on offer, so the 1040 comes from the missing heat transfer and not from
  // missing input.
  EXPECT_EQ(ThrownCode([&] { model.AccumulateDegreeDays(1, 1, 1, 2000); }), 1040);
  EXPECT_NE(setting.Console().find("heat transfer model not active in unsatzon_model. "
                                   "This is required for pre-SpinUp!"),
            std::string::npos);

  // The end of the run writes no state file, only the clean-up entry.
  const auto files = [&] {
    // A directory iterator can be walked only once, so each call opens a new one to count the
    // output files.
    const std::filesystem::directory_iterator listing(setting.reader.out.path());
    return std::distance(begin(listing), end(listing));
  };
  const auto before = files();
  model.WriteState(false);
  model.Finish();
  EXPECT_EQ(files(), before);
  EXPECT_NE(setting.Console().find("deleting module unsatzon_model"), std::string::npos);
}

TEST_F(InactiveModule, GroundwaterAndSurfaceRoutingRunAsOffWithResponseUnits) {
  // The response units overrule the control file: the sections below ask for switches 1 and 3, yet
  // both modules report IsActive as 0 and construct without an error.
  setting.args.base.hruSwitch = 1;
  Section("groundwater_flow", 1, "1 method\n");
  gwflowclass groundwater(errorWord, setting.args, nullptr);
  EXPECT_EQ(errorWord, 0);
  EXPECT_EQ(groundwater.IsActive(), 0);
  EXPECT_FALSE(groundwater.controlFile.IsOpen());
  // Null arrays are accepted with 0 because the module runs as off.
  EXPECT_EQ(groundwater.SetRiverflowTable(nullptr), 0);
  EXPECT_EQ(groundwater.SetTotalRunoffArray(nullptr), 0);
  EXPECT_EQ(setting.Console().find("file gwflow"), std::string::npos);

  Section("SurfaceRoutingModel", 3);
  surfaceroutingclass surface(errorWord, SurfaceRoutingArgs{setting.args, nullptr, 0});
  EXPECT_EQ(errorWord, 0);
  EXPECT_EQ(surface.IsActive(), 0);
  EXPECT_FALSE(surface.controlFile.IsOpen());
  // Surface routing logs its creation before it finds the response units.
  EXPECT_NE(setting.Console().find("file surfrout, compiled at "), std::string::npos);
  EXPECT_EQ(setting.Console().find("FATAL"), std::string::npos);
}

TEST_F(InactiveModule, SurfaceRoutingOffLeavesTheRoutingTheSoilRunoff) {
  Section("SurfaceRoutingModel", 0);
  surfaceroutingclass model(errorWord, SurfaceRoutingArgs{setting.args, nullptr, 0});
  ASSERT_EQ(errorWord, 0);
  // A real array is passed, so the false answers come from the switch and not from a null
  // argument.
  double recession[4] = {0, 60, 60, 60};
  EXPECT_FALSE(model.SetBaseflow(nullptr));
  EXPECT_FALSE(model.SetDirectFlowRecession(recession));
  EXPECT_FALSE(model.SetInterflowRecession(recession));
  EXPECT_EQ(model.GetTotalRunoff(), nullptr);
  model.SetDumpOptions(DumpOptions{false, true, false, 3});
  EXPECT_TRUE(model.GetDumpOptions().closeAfterDump);
  EXPECT_EQ(model.GetDumpOptions().maxDumpFiles, 3);
  // A state file that does not exist is not even looked for.
  const std::string state = "missing_state_0";
  model.ReadState(&state, 1);
  model.WriteState(false);
  model.Finish();
  EXPECT_EQ(setting.Console().find("WARNING"), std::string::npos);
  EXPECT_NE(setting.Console().find("deleting module SurfaceRoutingModel"), std::string::npos);
}

TEST_F(InactiveModule, RoutingOffOnProcessZeroSkipsItsLakes) {
  // Lakes in the grid and switched on in [lake_model]: with the routing off
  // none of it is read.
  setting.reader.Give("lake_codes", "lakes.asc", [](int, int) { return 1.0; });
  Section("routing_model", 0, "[lake_model]\n1 lakes\n");
  abflussmodellklasse model(errorWord, setting.args, ModelDate{0, 1, 1, 2000}, 2, nullptr);
  model.Ports().FindAccept("storage_read_mode")->set(1);
  ASSERT_EQ(errorWord, 0);
  // This is 1 although the section's switch is 0, so it cannot be used to ask whether the routing
  // is on.
  EXPECT_EQ(model.RoutingConfigured(), 1);
  const int used = setting.UsedEntries();
  model.InitLakeGrids(true);
  EXPECT_EQ(model.LakeSwitch(), 0);
  // Still the 1 handed in through storage_read_mode, because the lake section was not read and
  // could not replace it.
  EXPECT_EQ(model.ReadGrids(), 1);
  EXPECT_EQ(setting.UsedEntries(), used);
  EXPECT_EQ(setting.Console().find("LAKE"), std::string::npos);

  // Null discharges are no error while the routing is off.
  EXPECT_EQ(model.SetInputDischarges(nullptr), 0);
  EXPECT_EQ(model.GetMaxIrrigation(), nullptr);
  EXPECT_EQ(model.GetMaxIrrigationFromReservoirs(), nullptr);
  EXPECT_EQ(model.GetRoutingTargets(), nullptr);
  EXPECT_EQ(model.GetAreaShares(), nullptr);
  const std::string console = setting.Console();
  model.RunStep(6, 2, 3, 2001);
  // The step writes nothing but does move the date, here from the year 2000 given at construction
  // to 2001.
  EXPECT_EQ(model.currentDate.hour, 6);
  EXPECT_EQ(model.currentDate.year, 2001);
  EXPECT_EQ(setting.Console(), console);
}

// What the other processes of a switched-on routing read of [lake_model].
TEST_F(InactiveModule, RoutingLakeSection) {
  // The first three fields set up the run: whether a lake grid exists, the response unit switch
  // and the text below [lake_model]. The last three are the expected results, with code 0 meaning
  // that nothing is thrown.
  struct Case {
    bool lakeGrid;
    int hru;
    const char* lakes;
    int lakeSwitch, readGrids, code;
  };
  // The read mode starts at 3 in each row. Without a grid it stays 3 and the lakes are off. With
  // lakes switched off, or with response units, it becomes 0. The complete section replaces it
  // with its own 2. The last row breaks off after init: 17 is thrown when the lake switch is
  // already 1 but the mode is still 3.
  const Case cases[] = {
      {false, 0, "1 lakes\n", 0, 3, 0},
      {true, 0, "0 lakes\n", 0, 0, 0},
      {true, 0, "1 lakes\n1 init\n0 a\n0 b\n2 readgrids\n", 1, 2, 0},
      {true, 1, "1 lakes\n1 init\n0 a\n0 b\n2 readgrids\n", 0, 0, 0},
      {true, 0, "1 lakes\n1 init\n", 1, 3, 17},
  };
  for (const Case& k : cases) {
    // Each row gets its own setting, as a grid or a console message left from an earlier row would
    // falsify the checks.
    SubModelSetting own;
    if (k.lakeGrid) own.reader.Give("lake_codes", "lakes.asc", [](int, int) { return 1.0; });
    own.args.base.hruSwitch = k.hru;
    own.WriteControlFile(std::string("[routing_model]\n0\n60\n[lake_model]\n") + k.lakes);
    abflussmodellklasse model(errorWord, own.args, ModelDate{}, 0, nullptr);
    // The soil model's read mode, which the lakes' own replaces.
    model.Ports().FindAccept("storage_read_mode")->set(3);
    EXPECT_EQ(ThrownCode([&] { model.ReadLakeSection("[lake_model]"); }), k.code) << k.lakes;
    EXPECT_EQ(model.LakeSwitch(), k.lakeSwitch) << k.lakes;
    EXPECT_EQ(model.ReadGrids(), k.readGrids) << k.lakes;
    // On process 0 the section is read first: the soil's mode arriving
    // later leaves the lakes' own.
    model.Ports().FindAccept("storage_read_mode")->set(3);
    // Only the rows whose mode is not 3 can show this: the 2 and the 0 must survive the second
    // hand-over.
    EXPECT_EQ(model.ReadGrids(), k.readGrids) << k.lakes;
    // The message must appear exactly when the grid is missing; lakes switched off by the section
    // or by response units do not cause it.
    EXPECT_EQ(own.Console().find("no LAKE-grid was found in routing_model\nLake modelling "
                                 "is switched off for routing_model.\n") != std::string::npos,
              !k.lakeGrid);
  }
  // Here the grid exists but the whole [lake_model] section is absent, which throws the same 17 as
  // a section that ends too early.
  SubModelSetting own;
  own.reader.Give("lake_codes", "lakes.asc", [](int, int) { return 1.0; });
  own.WriteControlFile("[routing_model]\n0\n60\n");
  abflussmodellklasse model(errorWord, own.args, ModelDate{}, 0, nullptr);
  EXPECT_EQ(ThrownCode([&] { model.ReadLakeSection("[lake_model]"); }), 17);
}

TEST_F(InactiveModule, SiltingUpOffPicksNoInputWater) {
  Section("SiltingUpModel", 0);
  siltingupclass model(errorWord, setting.args);
  ASSERT_EQ(errorWord, 0);
  // Saved after construction, so the final comparison covers the choice of water, the step and the
  // flush, but not what the constructor logs.
  const std::string console = setting.Console();
  // No water grid exists: a switched-on module would stop with 33.
  model.SelectInputWater(true);
  model.RunStep(1, 1, 1, 2000);
  model.FlushStatistics();
  EXPECT_EQ(setting.Console(), console);
}

}  // namespace
