// Irrigation's block of the state file: a run split in two, the second half
// started from what the first wrote, asks for the same amounts bit for bit
// as the run in one piece, although the soil grids of the second half start
// afresh; a state file without the block starts the spells anew.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "framework/statistics_registry.h"
#include "irrigation_basin.h"
#include "vertical/irrigate.h"
#include "vertical_module_fixture.h"

namespace {

using kalmo_test::IrrigationRouting;
using kalmo_test::IrrigationSoil;
using kalmo_test::kIrrigationBasin;

constexpr int kSteps = 8;
constexpr int kSplit = 4;
const std::string kStateName = "state.txt_0";

// The amounts of a step, cell by cell.
using Amounts = std::vector<std::uint64_t>;

struct HalfRun {
  kalmo_test::ModuleSettings s{kIrrigationBasin, 1000};
  IrrigationTable table = kalmo_test::IrrigationEntries();
  StatisticsRegistry statistics;
  int errorWord = -1;
  std::unique_ptr<irrigationclass> module;
  std::unique_ptr<IrrigationRouting> routing;

  explicit HalfRun(int readMode, const std::string& state = "") {
    s.Control(kalmo_test::kIrrigationSection);
    kalmo_test::GiveIrrigationGrids(s.reader, kIrrigationBasin);
    module = std::make_unique<irrigationclass>(errorWord, s.args, &table, statistics.data(),
                                               StatisticsRegistry::kCapacity);
    EXPECT_EQ(errorWord, 0) << s.Console();
    routing = std::make_unique<IrrigationRouting>(s.args.base.domain.nzones, 0,
                                                  *s.args.base.domain.zoneCodeMap);
    routing->Wire(*module);
    if (!state.empty()) kalmo_test::WriteTextFile(Path(), state);
    module->ReadState(&kStateName, readMode);
  }
  ~HalfRun() { module->Cleanup(); }
  std::string Path() const { return s.reader.outputDirectory + kStateName; }
  void SetSoil(int step) {
    for (const char* n : {"SB_1_grid", "ETR2ETP"})
      kalmo_test::SetStepValues(s.reader.Entry(n), kIrrigationBasin, step);
  }
  // The step reads the soil the unsaturated zone left after the step before,
  // and leaves that of the next step before the step's output.
  Amounts Step(int step) {
    for (const char* n : {"precipitation", "irrigation_amounts"})
      kalmo_test::SetStepValues(s.reader.Entry(n), kIrrigationBasin, step);
    routing->Refill(step, *s.args.base.domain.zoneCodeMap);
    module->RunStep(step, 15, 5, 2001);
    SetSoil(step + 1);
    Amounts amounts;
    const Grid a = s.Get("irrigation_amounts");
    for (int r = 1; r <= s.args.base.domain.nrows; ++r)
      for (int c = 1; c <= s.args.base.domain.ncols; ++c)
        if (s.reader.Valid(r, c)) amounts.push_back(std::bit_cast<std::uint64_t>(a[r][c]));
    return amounts;
  }
};

std::vector<Amounts> Continuous() {
  HalfRun run(0);
  std::vector<Amounts> steps;
  run.SetSoil(0);
  for (int step = 0; step < kSteps; ++step) steps.push_back(run.Step(step));
  return steps;
}

// The first half's state file.
std::string FirstHalf() {
  HalfRun run(0);
  run.SetSoil(0);
  for (int step = 0; step < kSplit; ++step) run.Step(step);
  kalmo_test::WriteTextFile(run.Path(), "[unsatzon_model]\nblock\n");
  // As the end of a run: every module flushes before any writes its block.
  run.module->FlushBuffers();
  EXPECT_TRUE(run.module->WriteState(true));
  return kalmo_test::ReadTextFile(run.Path());
}

// The second half: the soil grids as the unsaturated zone registers them at
// a start (transpiration ratio 1, the root zone of an earlier profile).
std::vector<Amounts> SecondHalf(const std::string& state, std::string* console = nullptr) {
  HalfRun run(1, state);
  run.SetSoil(0);
  const Grid ratio = run.s.Get("ETR2ETP");
  for (int r = 1; r <= run.s.args.base.domain.nrows; ++r)
    for (int c = 1; c <= run.s.args.base.domain.ncols; ++c)
      if (run.s.reader.Valid(r, c)) ratio[r][c] = 1;
  std::vector<Amounts> steps;
  for (int step = kSplit; step < kSteps; ++step) steps.push_back(run.Step(step));
  if (console) *console = run.s.Console();
  return steps;
}

int DemandCells() {
  int count = 0;
  for (int r = 1; r <= static_cast<int>(kIrrigationBasin.size()); ++r)
    for (int c = 1; c <= static_cast<int>(kIrrigationBasin[0].size()); ++c) {
      const double p = kalmo_test::IrrigationPosition(r, c);
      count += p >= 2 && p <= 4 ? 1 : 0;  // methods 3 and 4
    }
  return count;
}

TEST(IrrigationState, ASplitRunAsksForTheAmountsOfTheRunInOnePiece) {
  const std::vector<Amounts> whole = Continuous();
  const std::string state = FirstHalf();
  const std::string head = "[unsatzon_model]\nblock\n[irrigation]\n";
  ASSERT_EQ(state.substr(0, head.size()), head) << state;
  EXPECT_EQ(std::stoi(state.substr(head.size())), DemandCells());

  const std::vector<Amounts> continued = SecondHalf(state);
  for (int step = kSplit; step < kSteps; ++step)
    EXPECT_EQ(continued[static_cast<std::size_t>(step - kSplit)],
              whole[static_cast<std::size_t>(step)])
        << "step " << step;

  // An older state file: the spells start anew, with a warning.
  std::string console;
  const std::vector<Amounts> anew = SecondHalf("[unsatzon_model]\nblock\n", &console);
  EXPECT_NE(anew[0], whole[kSplit]);
  EXPECT_NE(console.find("no [irrigation] block in storage content file "), std::string::npos)
      << console;
}

// A cell's line too many would shift every later cell by one.
TEST(IrrigationState, ABlockOfMoreCellsThanItsCountIsRefused) {
  std::string state = FirstHalf();
  const std::size_t line = state.find('\n', state.find("(number of cells)")) + 1;
  state.insert(line, "0 0.5 1\n");
  HalfRun run(1, state);
  run.SetSoil(0);
  EXPECT_EQ(kalmo_test::ThrownCode([&] { run.Step(kSplit); }), 71);
  EXPECT_NE(run.s.Console().find("reading carried amount:\nthe block holds more values than its " +
                                 std::to_string(DemandCells()) + " cells\n"),
            std::string::npos)
      << run.s.Console();
}

TEST(IrrigationState, ATableWithoutDemandMethodsWritesNoBlock) {
  HalfRun run(0);
  for (IrrigationRecord& e : run.table)
    if (e.method == IrrigationRecord::kSuctionDemand ||
        e.method == IrrigationRecord::kEvapotranspirationDemand)
      e.method = IrrigationRecord::kEventTable;
  run.module->ReadState(&kStateName, 0);
  run.SetSoil(0);
  run.Step(0);
  EXPECT_FALSE(run.module->WriteState(false));
}

}  // namespace
