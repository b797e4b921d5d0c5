// A module added by the steps of docs/architecture.md ("Adding a module")
// alone: its class and one registration line in the program's list. It
// takes a registry grid and the soil model's runoff array, carries the
// run's tracers and keeps a state block; the driver sets up the tracers,
// hands it the array and the state file through its ports, finishes it by
// its rank and lists it in the coupling graph without any other edit.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <regex>
#include <span>
#include <string>
#include <vector>

#include "application/modell_application.h"
#include "application/program_entry.h"
#include "example_basin_copy.h"
#include "framework/diagnostics_log.h"
#include "framework/error_word.h"
#include "framework/fatal_error.h"
#include "framework/row_range.h"
#include "framework/state_file.h"
#include "framework/text_file.h"
#include "hand_over_probe.h"
#include "programs/richards_run.h"
#include "submodel_base/teilmod.h"
#include "submodel_base/tracer_stores.h"
#include "test_support.h"
#include "unsatzon/unsatzon.h"

namespace {

// --- step 1 of the guide: the class (vertical/frost.h and frost.cpp) -------

// Counts the hours of its steps in which the first cell of the basin
// freezes, adds up the soil's total runoff of the first subbasin, and keeps
// the count in a [frost_model] block of the state file.
class frostclass : public teilmodellklasse {
 public:
  static constexpr const char* kModuleName = "frost_model";

  frostclass(int& errorWord, const SubModelArgs& args) : teilmodellklasse(args) {
    Accept<ConstGrid>("soil_total_runoff", [this](ConstGrid runoff) { totalRunoff_ = runoff; });
    Accept<StateFile>(
        "state_file", [this](StateFile s) { ReadStateBlock(s.name, s.readMode); },
        PortReadiness::kAfterTracers);
    CatchIntoErrorWord(*this, errorWord, [&] {
      if (active == 0) return;
      controlFile.Close();
      temperature_ = RequireDeclared("temperature");
    });
  }

  void RunPhase(StepPhase phase, const StepContext& /*step*/) override {
    if (phase != StepPhase::kEndStep || active == 0) return;
    ++steps_;
    if (FirstCellFreezes()) frostHours_ += timeInterval / 60;
    runoffSum_ += totalRunoff_[0][1];
  }

  // The state file's name and the soil model's read mode; with mode 1 it
  // reads its block back.
  void ReadStateBlock(const std::string* fileName, int readMode) {
    if (active == 0 || !fileName) return;
    stateFileName_ = *fileName;
    if (readMode != 1) return;
    std::string path = stateFileName_;
    PrefixDirectory(inputDirectory, path);
    std::FILE* file = text_file::Open(path, "r");
    const bool read = file && state_file::SeekLineContaining(file, "[frost_model]") &&
                      state_file::ReadNumber(file, frostHours_);
    if (file) std::fclose(file);
    readHours_ = frostHours_;
    if (!read) Fatal(*log, error_code::kStateMismatch, "no [frost_model] block in ", path);
  }

  bool WriteState(bool append) override {
    if (active == 0 || initialised == 0 || stateFileName_.empty()) return false;
    std::string path = stateFileName_;
    PrefixDirectory(outputDirectory, path);
    state_file::BlockFile block(*log, path, append, "error writing ");
    std::fputs("[frost_model]\n", block.Stream());
    state_file::PrintExact(block.Stream(), frostHours_, " (frost hours)\n");
    block.Close();
    return true;
  }

  // Its share of the run's tracers, in stores of its own.
  void InitTracers(int& errorWord, int count, TracerTable* table, StatisticsEntry* registry,
                   int capacity) override {
    teilmodellklasse::InitTracers(errorWord, count, table, registry, capacity);
    tracers_.SetUp(errorWord, registry, capacity, false);
  }
  void FreeTracers() override {
    tracers_.Free();
    teilmodellklasse::FreeTracers();
  }

  std::span<const GridDeclaration> DeclaredGrids() const override { return kGrids; }

  double FrostHours() const { return frostHours_; }
  ConstGrid TotalRunoff() const { return totalRunoff_; }
  double RunoffSum() const { return runoffSum_; }
  double ReadHours() const { return readHours_; }
  int Steps() const { return steps_; }

 private:
  static constexpr GridDeclaration kGrids[] = {
      {GridDeclaration::kRequires, "temperature", "degC", CouplingKind::kGrid, StepPhase::kEndStep},
      // Its share of the run's tracers: its InitTracers registers them.
      {GridDeclaration::kProvides, "concstor_tracer_*_frost_model", "-"},
      {GridDeclaration::kProvides, "concflux_tracer_*_frost_model", "-"},
      // Handed over: the unsaturated zone writes the array in its end step,
      // before this module's in the list.
      {GridDeclaration::kRequires, "soil_total_runoff", "double**", CouplingKind::kArray,
       StepPhase::kEndStep},
      {GridDeclaration::kOptional, "state_file", "StateFile", CouplingKind::kStateName},
  };

  bool FirstCellFreezes() const {
    const ConstGrid t = temperature_.Data();
    const RowRange rows = OwnRows(*this);
    for (int r = rows.first; r <= rows.last; ++r)
      for (int c = 1; c <= ncols; ++c)
        if (zoneGrid[r][c] != nodata) return t[r][c] < 0;
    return false;
  }

  GridView temperature_;
  TracerStores tracers_{*this};
  ConstGrid totalRunoff_ = nullptr;
  double runoffSum_ = 0;
  std::string stateFileName_;
  double frostHours_ = 0;
  double readHours_ = 0;
  int steps_ = 0;
};

// --- step 2 of the guide: the entry in the program's list --------------------

frostclass* frost = nullptr;

const RunProfile& WithFrost() {
  static const RunProfile profile = [] {
    RunProfile p = richards::RichardsRun();
    p.createSubModels = [](ModellApplication& run) {
      richards::CreateRichardsModels(run);
      run.Adopt(
          frost,
          std::make_unique<frostclass>(run.ErrorWord(), run.CommonArgs(frostclass::kModuleName)),
          25);
    };
    return p;
  }();
  return profile;
}

// --- step 3 of the guide: its phase, kEndStep, is in RichardsRun() already ---

using kalmo_test::CapturedLog;
using kalmo_test::ExampleBasinCopy;
using kalmo_test::Offered;
using kalmo_test::ReadTextFile;
using kalmo_test::WriteTextFile;

// The example's half (first or second) cut to one day, with the section.
void OneDayWithFrost(const ExampleBasinCopy& basin, int day) {
  std::string text = ReadTextFile(basin.ControlFile());
  const std::regex modelTime("\\[model_time\\]\\n(?:[^\\n]*\\n){8}");
  const std::string d = std::to_string(day);
  text = std::regex_replace(text, modelTime,
                            "[model_time]\n0 # start hour\n" + d +
                                " # day\n1\n2020\n23 # end hour\n" + d + " # day\n1\n2020\n",
                            std::regex_constants::format_first_only);
  WriteTextFile(basin.ControlFile(), text + "[frost_model]\n1 # switch\n$time\n");
}

struct FrostRun {
  double frostHours = 0;
  double readHours = 0;
  int steps = 0;
  bool tracerStore = false;
  // The soil model's own array, handed over once each, and what the steps
  // added up from it.
  bool takesSoilRunoff = false;
  std::vector<std::string> handedToFrost;
  double runoffSum = 0;
  std::string console;
};

FrostRun RunWithFrost(const ExampleBasinCopy& basin) {
  FrostRun result;
  CapturedLog captured;
  const int code = kalmo_test::ThrownCode([&] {
    ModellApplication run(captured.log(), CommandLine{}, basin.ControlFile(), nullptr, WithFrost());
    result.tracerStore = static_cast<bool>(frost->FindDeclared("concstor_tracer_1_frost_model"));
    result.takesSoilRunoff =
        frost->TotalRunoff() != nullptr &&
        frost->TotalRunoff() == Offered<double**>(*run.UnsaturatedZone(), "soil_total_runoff");
    for (const ModellApplication::HandOver& h : run.HandOvers())
      if (h.to == frost)
        result.handedToFrost.push_back(std::string(h.name) + " from " + h.from->name);
    EXPECT_EQ(run.run(), 0);
    result.frostHours = frost->FrostHours();
    result.readHours = frost->ReadHours();
    result.steps = frost->Steps();
    result.runoffSum = frost->RunoffSum();
    run.ClearMemory();
  });
  result.console = captured.console();
  EXPECT_EQ(code, 0) << result.console;
  return result;
}

TEST(AddedModule, TheGuidesStepsAloneBringItsGridTracersStateBlockAndGraph) {
  namespace fs = std::filesystem;
  ExampleBasinCopy first("basin_first_half.ctl");
  OneDayWithFrost(first, 1);
  const FrostRun cold = RunWithFrost(first);
  EXPECT_EQ(cold.steps, 24);
  EXPECT_GT(cold.frostHours, 0.0);
  EXPECT_TRUE(cold.tracerStore);
  EXPECT_TRUE(fs::exists(first.File("output/chlfrost.sta")));
  for (const char* line : {"\n  concstor_tracer_*_frost_model, grid [-]: frost_model -> (none)\n",
                           "frost_model (end step)"})
    EXPECT_NE(cold.console.find(line), std::string::npos) << line << cold.console;
  EXPECT_TRUE(cold.takesSoilRunoff);
  EXPECT_GT(cold.runoffSum, 0.0);
  EXPECT_EQ(cold.handedToFrost, (std::vector<std::string>{"soil_total_runoff from unsatzon_model",
                                                          "state_file from unsatzon_model"}));
  EXPECT_TRUE(
      std::regex_search(cold.console, std::regex("\n  soil_total_runoff, array \\[double\\*\\*\\]: "
                                                 "unsatzon_model \\(end step\\) -> [^\\n]*, "
                                                 "frost_model \\(end step\\)\\n")))
      << cold.console;
  // Rank 25: its block follows the unsaturated zone's.
  const std::string state = ReadTextFile(first.File("output/unsatzon_state.txt_0"));
  const auto soil = state.find("[unsatzon_model]");
  const auto own = state.find("[frost_model]\n");
  const auto surface = state.find("[SurfaceRoutingModel]");
  ASSERT_NE(own, std::string::npos) << state.substr(0, 200);
  EXPECT_LT(soil, own);
  EXPECT_LT(own, surface);

  // The second half reads the first's state: the count goes on.
  ExampleBasinCopy second("basin_second_half.ctl");
  OneDayWithFrost(second, 2);
  const std::regex table("\\.(stat|sta|txt)$|_\\d{8}\\.\\d{3,4}$");
  for (const auto& entry : fs::directory_iterator(first.File("output")))
    if (!std::regex_search(entry.path().filename().string(), table))
      fs::copy_file(entry.path(), second.File("input/" + entry.path().filename().string()),
                    fs::copy_options::overwrite_existing);
  const FrostRun warm = RunWithFrost(second);
  EXPECT_EQ(warm.steps, 24);
  const std::string carried = ReadTextFile(second.File("output/unsatzon_state.txt_0"));
  const auto block = carried.find("[frost_model]\n");
  ASSERT_NE(block, std::string::npos);
  EXPECT_EQ(std::stod(carried.substr(block + 14)), warm.frostHours);
  EXPECT_EQ(warm.readHours, cold.frostHours);
  EXPECT_GT(warm.frostHours, warm.readHours);
}

}  // namespace
