// The TOPMODEL program's run of a control file through the shared driver:
// the example basin for a few hours, the Ctrl-C menu and its answers, Ctrl-C
// in the last step, a run without inputs, and the order of the state file's
// blocks.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "application/defltuzr.h"
#include "application/modell_application.h"
#include "domain_builder.h"
#include "framework/grid_registry.h"
#include "framework/interrupt_signals.h"
#include "framework/state_file.h"
#include "programs/topmodel_run.h"
#include "registry_lookup.h"
#include "test_support.h"

namespace {

using kalmo_test::CapturedLog;
using kalmo_test::FileExists;
using kalmo_test::ReadTextFile;
using kalmo_test::SourcePath;
using kalmo_test::TempDir;
using kalmo_test::WriteTextFile;

namespace fs = std::filesystem;

// The example basin's TOPMODEL control file ending at hour endHour of the
// first day, in a scratch copy of the basin that is the working directory.
class TopmodelRun {
 public:
  explicit TopmodelRun(int endHour = 2) {
    const fs::path basin = SourcePath("examples/basin");
    fs::copy(basin / "input", fs::path(dir.path()) / "input", fs::copy_options::recursive);
    fs::copy(basin / "meteo", fs::path(dir.path()) / "meteo", fs::copy_options::recursive);
    fs::create_directory(fs::path(dir.path()) / "output");
    text = ReadTextFile(SourcePath("examples/basin/basin_topmodel.ctl"));
    Replace("23     # end hour\n31     # day", std::to_string(endHour) + " # end hour\n1 # day");
    previous = fs::current_path();
    fs::current_path(dir.path());
  }
  ~TopmodelRun() { fs::current_path(previous); }

  void Replace(const std::string& from, const std::string& to) {
    const std::size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
  }
  std::string Write() {
    WriteTextFile(dir.file("run.ctl"), text);
    return dir.file("run.ctl");
  }
  std::string Output(const std::string& name) const { return dir.file("output/" + name); }

  TempDir dir;
  std::string text;
  fs::path previous;
};

// Records the dates of its steps and raises the Ctrl-C word in the step
// given (counted from 1).
class RecordingRun : public ModellApplication {
 public:
  RecordingRun(DiagnosticsLog& log, const std::string& file, std::istream* input, int raiseIn)
      : ModellApplication(log, CommandLine{}, file, input, topmodel::TopmodelRun()),
        raiseIn(raiseIn) {}
  std::vector<ModelDate> dates;

 protected:
  void RunSubModels() override {
    ModellApplication::RunSubModels();
    dates.push_back(StepDate());
    if (static_cast<int>(dates.size()) == raiseIn) SetInterruptRequest(1);
  }

 private:
  int raiseIn;
};

struct Outcome {
  int code = 0;
  int steps = 0;
  std::string console;
};

// Runs the control file to its end, the menu answered from answer; the
// code is the run's result or the code it ended with.
Outcome RunIt(const std::string& file, const std::string& answer, int raiseIn) {
  ClearInterruptRequest();
  CapturedLog captured;
  std::istringstream input(answer);
  Outcome o;
  int result = 0;
  o.code = kalmo_test::ThrownCode([&] {
    RecordingRun run(captured.log(), file, &input, raiseIn);
    try {
      result = run.run();
    } catch (int) {
      o.steps = static_cast<int>(run.dates.size());
      throw;
    }
    o.steps = static_cast<int>(run.dates.size());
    run.ClearMemory();
  });
  if (o.code == 0) o.code = result;
  o.console = captured.console();
  RestoreDefaultInterrupt();
  ClearInterruptRequest();
  return o;
}

TEST(TopmodelDriver, ReadsTheAnswerAsOneBoundedWord) {
  const std::pair<std::string, int> cases[] = {
      {"0", 0},
      {"1", 1},
      {"2", 2},
      {"3", 3},
      {"12", 0},
      {"1x", 1},
      {"abc", 0},
      {"-1", 0},
      {"", 0},
      {"  2 ", 2},
      {"+3", 3},
      // Only the first 300 characters of a word count.
      {std::string(300, '0') + "3", 0},
      {std::string(299, '0') + "3", 3},
  };
  for (const auto& [text, choice] : cases) {
    std::istringstream in(text);
    EXPECT_EQ(topmodel::TopmodelRun().readAnswer(in), choice) << text;
  }
}

TEST(TopmodelDriver, RunsTheExampleAndWritesTheBlocksInTheirOrder) {
  TopmodelRun r;
  const Outcome o = RunIt(r.Write(), "", 0);
  ASSERT_EQ(o.code, 0) << o.console;
  EXPECT_EQ(o.steps, 3);
  const std::string state = ReadTextFile(r.Output("topmodel_state.txt"));
  const std::size_t routing = state.find("[routing_model]");
  const std::size_t soil = state.find("[soil_model]");
  ASSERT_NE(routing, std::string::npos) << state;
  ASSERT_NE(soil, std::string::npos) << state;
  EXPECT_LT(routing, soil);
  EXPECT_EQ(routing, 0u);
  for (const char* table : {"qg.stat", "Qstat.txt", "sd.asc", "peakflow.asc"})
    EXPECT_TRUE(FileExists(r.Output(table))) << table;
  EXPECT_NE(o.console.find("end of simulation reached successfully!"), std::string::npos);
  EXPECT_NE(o.console.find("now removing modules...o.k.\n\nthe end."), std::string::npos)
      << o.console;
}

// Keeps, at the first cell of the basin, the temperature of every step and
// the vegetation's mean temperature of the day as the step leaves it.
class TemperatureRun : public ModellApplication {
 public:
  TemperatureRun(DiagnosticsLog& log, const std::string& file)
      : ModellApplication(log, CommandLine{}, file, nullptr, topmodel::TopmodelRun()) {}
  std::vector<double> temperatures;
  double dayMean = 0;

 protected:
  void RunSubModels() override {
    ModellApplication::RunSubModels();
    const defaultini& reader = Reader();
    const Grid zones = kalmo_test::HolderOf(reader).ZoneGridHandle().Data();
    int row = 1, col = 1;
    while (zones[row][col] == -9999) {
      col = col % reader.ncols + 1;
      if (col == 1) ++row;
    }
    temperatures.push_back(
        kalmo_test::HolderOf(reader).FindRegistered("temperature").Data()[row][col]);
    dayMean = kalmo_test::HolderOf(reader).FindRegistered("TemperatureMOVAVG7").Data()[row][col];
  }
};

// With evapotranspiration off the vegetation's day is still one of hourly
// steps: the day's mean temperature is a mean, not the sum of its hours.
TEST(TopmodelDriver, HourlyStepsGiveTheVegetationTheDailyMeanTemperature) {
  TopmodelRun r(23);
  r.Replace("10 forest { method = VariableDayCount;",
            "10 forest { method = DynamicPhenology_1; DP1_t1_dorm = 60; DP1_T_Bf = 5; "
            "JDReset_TStart = 330; maxStartJDforDP1 = 200; F* = 150;");
  r.Replace("[evapotranspiration]\n1", "[evapotranspiration]\n0");
  r.Replace("[interception_model]\n1", "[interception_model]\n0");
  CapturedLog captured;
  std::vector<double> temperatures;
  double dayMean = 0;
  ASSERT_EQ(kalmo_test::ThrownCode([&] {
              TemperatureRun run(captured.log(), r.Write());
              run.run();
              temperatures = run.temperatures;
              dayMean = run.dayMean;
              run.ClearMemory();
            }),
            0)
      << captured.console();
  ASSERT_EQ(temperatures.size(), 24u);
  double sum = 0;
  for (double t : temperatures) sum += t;
  EXPECT_NEAR(dayMean, sum / 24, 1e-9);
}

TEST(TopmodelDriver, MenuAnswers) {
  struct Case {
    std::string answer;
    int code, steps;
    bool stateFile;
  } cases[] = {
      {"0", 0, 3, true},  {"abc", 0, 3, true}, {"12", 0, 3, true}, {"-1", 0, 3, true},
      {"1", 99, 1, true}, {"2", 98, 0, false}, {"3", 0, 3, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    TopmodelRun r;
    // Raised in step 1: the menu comes at the top of step 2.
    const Outcome o = RunIt(r.Write(), c.answer, 1);
    EXPECT_EQ(o.code, c.code) << o.console;
    EXPECT_EQ(o.steps, c.code == 98 ? 1 : c.code == 99 ? 2 : 3);
    EXPECT_NE(o.console.find("Ctrl-C: cancel the model? \n0 = no (continue)\n1 = cancel with next "
                             "interval (writing all grids and buffers)\n2 = cancel now without "
                             "saving buffers!\n3 = flush buffers and go on with simulation\n\n"
                             "choose one of the above options: "),
              std::string::npos)
        << o.console;
    EXPECT_EQ(FileExists(r.Output("topmodel_state.txt")), c.stateFile);
    if (c.code == 98) {
      EXPECT_NE(o.console.find("program manually killed by pressing Ctrl-C and selecting 2!"),
                std::string::npos);
    }
  }
}

TEST(TopmodelDriver, CtrlCInTheLastStepEndsWithOneAndNoMenu) {
  TopmodelRun r;
  const Outcome o = RunIt(r.Write(), "0", 3);
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.steps, 3);
  EXPECT_EQ(o.console.find("Ctrl-C: cancel the model?"), std::string::npos) << o.console;
  EXPECT_TRUE(FileExists(r.Output("topmodel_state.txt")));
}

TEST(TopmodelDriver, RoutingOffStillStartsTheStateFile) {
  TopmodelRun r;
  r.Replace("[routing_model]\n1 ", "[routing_model]\n0 ");
  for (int run = 1; run <= 2; ++run) {
    const Outcome o = RunIt(r.Write(), "", 0);
    ASSERT_EQ(o.code, 0) << o.console;
  }
  const std::string state = ReadTextFile(r.Output("topmodel_state.txt"));
  EXPECT_EQ(state.find("[soil_model]"), 0u);
  EXPECT_EQ(state.find("[soil_model]", 1), std::string::npos) << state;
  // Routing on after a run with it off: only this run's blocks.
  r.Replace("[routing_model]\n0 ", "[routing_model]\n1 ");
  ASSERT_EQ(RunIt(r.Write(), "", 0).code, 0);
  const std::string both = ReadTextFile(r.Output("topmodel_state.txt"));
  EXPECT_EQ(both.find("[routing_model]"), 0u);
  EXPECT_EQ(both.find("[soil_model]", both.find("[soil_model]") + 1), std::string::npos);
}

// A sub-model added to the program's list with a teardown rank: it records
// the phases it is called with and writes a block of its own.
class ProbeModel : public teilmodellklasse {
 public:
  ProbeModel(const SubModelArgs& args, std::string stateFile)
      : teilmodellklasse(args), stateFile(std::move(stateFile)) {}
  void RunPhase(StepPhase phase, const StepContext&) override { phases.push_back(phase); }
  bool WriteState(bool append) override {
    state_file::BlockFile block(*log, stateFile, append, "error writing ");
    std::fputs("[probe_model]\n", block.Stream());
    block.Close();
    return true;
  }
  std::vector<StepPhase> phases;

 private:
  std::string stateFile;
};

struct Probe {
  int rank = 0;
  std::string stateFile;
  ProbeModel* model = nullptr;
};
Probe probe;

void CreateWithProbe(ModellApplication& run) {
  topmodel::TopmodelRun().createSubModels(run);
  SubModelArgs args = run.CommonArgs("probe_model");
  // Without zones the base reads no section.
  args.base.domain = kalmo_test::DomainBuilder(args.base.domain).ZoneCodes(nullptr);
  run.Adopt(probe.model, std::make_unique<ProbeModel>(args, probe.stateFile), probe.rank);
}

// Grids the program's own wiring and its soil model miss are named together
// in the one entry of the set-up check.
TEST(TopmodelDriver, MissingGridsOfItsWiringAndItsModulesAreNamedTogether) {
  TopmodelRun r;
  r.Replace("[standard_grids]\n7\n", "[standard_grids]\n5\n");
  r.Replace("topo_index.asc topographic_faktor 0\n", "");
  r.Replace("soil_storage.asc soil_storage 0 writecode = 3\n", "");
  CapturedLog captured;
  EXPECT_EQ(kalmo_test::ThrownCode([&] {
              ModellApplication run(captured.log(), CommandLine{}, r.Write(), nullptr,
                                    topmodel::TopmodelRun());
            }),
            33);
  const std::string console = captured.console();
  EXPECT_EQ(console.find("not found in memory,"), std::string::npos) << console;
  for (const char* missed : {"module evapotranspiration requires the grid soil_storage",
                             "module soil_model requires the grid topographic_faktor",
                             "module soil_model requires the grid soil_storage"})
    EXPECT_NE(console.find(std::string(missed) +
                           ", which no active module provides and the grid registry does not hold"),
              std::string::npos)
        << missed << "\n"
        << console;
}

// A soil model without subbasins of its own (stopped at a missing grid, or
// switched off) hands the routing built after it the model's zones: the
// set-up then names what is missing, or the routing refuses to run without
// the soil's runoff, instead of crashing on an empty table or leaving the
// routing off in silence.
TEST(TopmodelDriver, RoutingWithoutTheSoilModelsSubbasinsIsRefused) {
  const std::string missing =
      "module soil_model requires the grid zonegrid_soilmodel, which no active module provides "
      "and the grid registry does not hold";
  const std::string noRunoff = "No valid discharges for discharge routing!";
  const struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> edits;
    int code;
    const std::string& named;
  } cases[] = {
      {"no standard grids", {{"[standard_grids]\n7\n", "[standard_grids]\n0\n"}}, 33, missing},
      {"no subbasin grid",
       {{"[standard_grids]\n7\n", "[standard_grids]\n6\n"},
        {"zones.asc zonegrid_soilmodel 0\n", ""}},
       33,
       missing},
      {"soil and infiltration off",
       {{"[soil_model]\n1 ", "[soil_model]\n0 "},
        {"[infiltration_model]\n1 ", "[infiltration_model]\n0 "}},
       43,
       noRunoff},
      {"soil switch 2", {{"[soil_model]\n1 ", "[soil_model]\n2 "}}, 43, noRunoff},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TopmodelRun r;
    for (const auto& [from, to] : c.edits) r.Replace(from, to);
    CapturedLog captured;
    EXPECT_EQ(kalmo_test::ThrownCode([&] {
                ModellApplication run(captured.log(), CommandLine{}, r.Write(), nullptr,
                                      topmodel::TopmodelRun());
              }),
              c.code);
    const std::string console = captured.console();
    EXPECT_NE(console.find(c.named), std::string::npos) << console;
  }
}

TEST(TopmodelDriver, AnAddedModuleRunsItsPhasesAndWritesItsBlockByItsRank) {
  const struct Case {
    int rank;
    std::vector<std::string> blocks;
  } cases[] = {
      {15, {"[routing_model]", "[probe_model]", "[soil_model]"}},
      {5, {"[probe_model]", "[routing_model]", "[soil_model]"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rank);
    TopmodelRun r;
    probe = Probe{c.rank, r.Output("topmodel_state.txt"), nullptr};
    RunProfile profile = topmodel::TopmodelRun();
    profile.createSubModels = CreateWithProbe;
    CapturedLog captured;
    std::vector<StepPhase> phases;
    const int code = kalmo_test::ThrownCode([&] {
      ModellApplication run(captured.log(), CommandLine{}, r.Write(), nullptr, profile);
      EXPECT_EQ(run.run(), 0);
      phases = probe.model->phases;
      run.ClearMemory();
    });
    ASSERT_EQ(code, 0) << captured.console();
    // Three steps, each with its eight phases and the output.
    ASSERT_EQ(phases.size(), 27u);
    for (int step = 0; step < 3; ++step) {
      const auto first = phases.begin() + step * 9;
      EXPECT_EQ(std::count(first, first + 9, StepPhase::kInterception), 1);
      EXPECT_EQ(first[0], StepPhase::kRadiation);
      EXPECT_EQ(first[8], StepPhase::kOutput);
    }
    const std::string state = ReadTextFile(r.Output("topmodel_state.txt"));
    std::size_t at = 0;
    for (const std::string& block : c.blocks) {
      const std::size_t found = state.find(block);
      ASSERT_NE(found, std::string::npos) << block << "\n" << state;
      EXPECT_GE(found, at) << block;
      at = found;
    }
    EXPECT_EQ(state.find(c.blocks[0]), 0u);
  }
}

TEST(TopmodelDriver, UnwritableStateFileIs18AfterTheTearDown) {
  TopmodelRun r;
  // Opens, but takes no byte: found only when the teardown writes it.
  fs::create_symlink("/dev/full", r.Output("topmodel_state.txt"));
  const Outcome o = RunIt(r.Write(), "", 0);
  EXPECT_EQ(o.code, 18) << o.console;
  EXPECT_NE(o.console.find("error writing storage content file "), std::string::npos);
  EXPECT_NE(o.console.find("Exception in Modellapplication::ClearMemory() caught!"),
            std::string::npos);
  // The grids of the run's end take their names with the state files or not
  // at all: here they keep their earlier versions, none, and no temporary
  // is left.
  EXPECT_FALSE(FileExists(r.Output("sd.asc")));
  EXPECT_FALSE(FileExists(r.Output("sd.asc.tmp")));
}

TEST(TopmodelDriver, AStateFileThatCannotBeOpenedIsRefusedBeforeTheSetUpWrites) {
  TopmodelRun r;
  fs::create_directory(r.Output("topmodel_state.txt"));
  const Outcome o = RunIt(r.Write(), "", 0);
  EXPECT_EQ(o.code, 18) << o.console;
  EXPECT_NE(o.console.find("error writing output/topmodel_state.txt"), std::string::npos)
      << o.console;
  // Refused in the set-up: nothing is written.
  EXPECT_FALSE(FileExists(r.Output("sd.asc")));
}

TEST(TopmodelDriver, WithoutInputsOneStepWithoutDate) {
  TopmodelRun r;
  r.Replace("[meteo_data_count]\n5", "[meteo_data_count]\n0");
  for (const char* section :
       {"[radiation_correction]\n1", "[evapotranspiration]\n1", "[snow_model]\n1",
        "[interception_model]\n1", "[soil_model]\n1 ", "[infiltration_model]\n1 ",
        "[routing_model]\n1 ", "[precipitation_correction]\n1"}) {
    // The switch is the first character after the section head.
    std::string off = section;
    off[off.find('\n') + 1] = '0';
    r.Replace(section, off);
  }
  ClearInterruptRequest();
  CapturedLog captured;
  std::istringstream none;
  std::vector<ModelDate> dates;
  int result = -1;
  const int code = kalmo_test::ThrownCode([&] {
    RecordingRun run(captured.log(), r.Write(), &none, 0);
    result = run.run();
    dates = run.dates;
    run.ClearMemory();
  });
  ASSERT_EQ(code, 0) << captured.console();
  EXPECT_EQ(result, 0);
  ASSERT_EQ(dates.size(), 1u);
  EXPECT_EQ(dates[0].year, -9999);
  EXPECT_EQ(dates[0].hour, -9999);
}

TEST(TopmodelDriver, CommandLineTakesTheLastOptionsAndAllElseAsControlFiles) {
  struct Case {
    std::vector<std::string> arguments;
    std::vector<std::string> controlFiles;
    int level;
    std::string file;
  } cases[] = {
      {{}, {}, 4, ""},
      {{"-diagfile:x.xml"}, {}, 4, "x.xml"},
      {{"-dumpmode", "a.ctl"}, {"-dumpmode", "a.ctl"}, 4, ""},
      {{"-diaglevel:info", "a.ctl", "-diaglevel:Warning"}, {"-diaglevel:info", "a.ctl"}, 2, ""},
      {{"-diaglevel:nonsense", "-diagfile:a", "-diagfile:b"}, {"-diagfile:a"}, 4, "b"},
      {{"a.ctl", "-closeAfterDump", "b.ctl"}, {"a.ctl", "-closeAfterDump", "b.ctl"}, 4, ""},
  };
  for (const Case& c : cases) {
    std::vector<std::string> words = {"kalmovco"};
    words.insert(words.end(), c.arguments.begin(), c.arguments.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    const CommandLine line =
        topmodel::TopmodelProfile().parse(static_cast<int>(argv.size()), argv.data());
    EXPECT_EQ(line.controlFiles, c.controlFiles) << words.size();
    EXPECT_EQ(line.diagnostics.level, c.level);
    EXPECT_EQ(line.diagnostics.fileName, c.file);
  }
}

TEST(TopmodelDriverDeathTest, AnExceptionThatIsNoCodeEndsWith103AtTheTop) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TempDir dir;
  std::string program = "kalmovco", file = "run.ctl", diag = "-diagfile:" + dir.file("d.xml");
  char* argv[] = {program.data(), file.data(), diag.data()};
  const ModelRunFactory throwing = [](DiagnosticsLog&, const CommandLine&,
                                      const std::string&) -> std::unique_ptr<ModelRun> {
    throw std::runtime_error("not a code");
  };
  EXPECT_EXIT(RunProgram(3, argv, throwing, topmodel::TopmodelProfile()),
              testing::ExitedWithCode(103), "");
}

}  // namespace
