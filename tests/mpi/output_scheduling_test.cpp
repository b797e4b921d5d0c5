// Output by write code with the grid divided among 1 to 3 processes: the
// files process 0 writes from the gathered grids, stacks and aggregates are
// the same for every number of processes.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "decomposition_fixture.h"
#include "registry_lookup.h"
#include "shared_directory.h"
#include "test_layouts.h"

using kalmo_test::Decomposition;
using kalmo_test::ModelObjectBuilder;
using kalmo_test::Oval;
using kalmo_test::SharedDirectory;
using kalmo_test::TimesOf;

namespace {

// No real value comes near this: the smallest Value() gives, at step 0 in row 1 and column 1, is
// 101. Even raised by the level number it stays negative, so a foreign or outside cell that
// reaches a file fails the comparison.
constexpr double kGarbage = -5;
// The highest level index, not the number of levels: loops run from 0 to kLevels inclusive, so a
// cell has three values in a stack.
constexpr int kLevels = 2;

// The grid at step s; some cells have no value at even steps.
double Value(int s, int r, int c) {
  // Cell (2, 3) has no value at step 48 but 47 + 200 + 3 = 250 at step 47, so the aggregates have
  // to cope with gaps.
  if ((r + c) % 5 == 0 && s % 2 == 0) return kNodata;
  return s + 100.0 * r + c;
}

// Works out the expected sum or mean over steps first to last, both included, straight from
// Value(). Steps without a value count neither in the sum nor in the divisor: for cell (2, 3) over
// steps 0 to 48 only the 24 odd steps count, and the mean is 24 + 203 = 227.
double Aggregate(int first, int last, int r, int c, bool mean) {
  double sum = 0;
  int count = 0;
  for (int s = first; s <= last; ++s)
    if (Value(s, r, c) != kNodata) {
      sum += Value(s, r, c);
      ++count;
    }
  return count == 0 ? kNodata : mean ? sum / count : sum;
}

struct Step {
  int year, month, day, hour;
};

// Entry i is step i + 1, so step 24 is the last hour of 2017 and step 25 the first of 2018. Day,
// month and year all change between them.
std::vector<Step> TwoDays() {
  std::vector<Step> steps;
  for (int h = 1; h <= 24; ++h) steps.push_back({2017, 12, 31, h});
  for (int h = 1; h <= 24; ++h) steps.push_back({2018, 1, 1, h});
  return steps;
}

// Cells of an ASCII grid file or, with levels, of an ASCII stack file.
std::vector<double> Cells(const std::string& path, int headerLines) {
  std::istringstream in(kalmo_test::ReadTextFile(path));
  std::string line;
  for (int i = 0; i < headerLines; ++i) std::getline(in, line);
  std::vector<double> cells;
  // Reading stops at the first token that is no number, so callers compare the number of cells
  // before they index.
  for (double v; in >> v;) cells.push_back(v);
  return cells;
}

}  // namespace

TEST(OutputSchedulingMpi, FilesDoNotDependOnTheProcesses) {
  const std::vector<std::string> zones = Oval();
  SharedDirectory shared;
  // Process 1 is given twice the time of processes 0 and 2, which makes the shares unequal.
  Decomposition d(zones, TimesOf([](int rank) { return 1.0 + rank % 2; }));
  const std::string outputDirectory = shared.path() + "/";
  d.MakeExchanger([&](ModelObjectBuilder& b) { b.Args().outputDirectory = &outputDirectory; });
  kalmo_test::ClockedModelObject& o = *d.exchanger;
  o.SetEndDate(2018, 1, 1, 24);

  // Registers on every process the rows lo to hi it holds, and returns the entry by which the
  // output calls find the grid or stack. A grid comes without a stack, and a stack with a null
  // grid.
  auto add = [&](const std::string& file, int code, Grid grid, Stack stack = nullptr) {
    const int index = o.FirstFreeGridEntry();
    o.RegisterGrid(index, file, grid, stack, kLevels, file, code, d.lo(), d.hi());
    return index;
  };
  // Own cells carry the values, cells of other processes garbage, which must
  // not reach a file; cells outside the catchment garbage in the grid too,
  // which a single process must not write either.
  Grid grid = d.NewGrid(kNodata);
  Stack stack = d.NewStack(kLevels, kNodata);
  auto fill = [&](int s) {
    for (int r = d.lo(); r <= d.hi(); ++r)
      for (int c = 1; c <= d.ncols(); ++c) {
        if (!d.Valid(r, c)) {
          grid[r][c] = kGarbage;
          for (int k = 0; k <= kLevels; ++k) stack[r][c][k] = kGarbage;
          continue;
        }
        const double v = d.Own(r, c) ? Value(s, r, c) : kGarbage;
        grid[r][c] = v;
        // kNodata must stay exact on every level; with k added it would pass for a value.
        for (int k = 0; k <= kLevels; ++k) stack[r][c][k] = v == kNodata ? v : v + k;
      }
  };
  Grid start = d.NewGrid(1), stop = d.NewGrid(0), duration = d.NewGrid(1);
  add("VegetationStart1", 0, start);
  add("VegetationStop1", 0, stop);
  add("VegetationDuration1", 0, duration);
  // Has to come before a.asc is registered, because that registration already outputs the grid and
  // step 0 enters its aggregates.
  fill(0);
  const std::vector<int> entries = {add("a.asc", 3358, grid), add("t5.asc", 5, grid),
                                    add("d.asc", 40, grid)};
  const int layers = add("layers.stk", 4, nullptr, stack);

  const std::vector<Step> clock = TwoDays();
  for (std::size_t i = 0; i < clock.size(); ++i) {
    const int s = static_cast<int>(i) + 1;
    fill(s);
    // ModelDate takes the hour first and the year last, the reverse of Step.
    d.exchanger->SetCurrentDate(
        ModelDate{clock[i].hour, clock[i].day, clock[i].month, clock[i].year});
    // Set before the output of step 24, so that the vegetation period's sum is written with that
    // step included.
    if (s == 24) RegistryEntry(o, entries[0]).vegetationWrite = 1;
    for (int index : entries) o.OutputRegistryGrid(index);
    o.WriteStackIfDue(layers);
  }
  // Binary stacks are written by every process together.
  const auto binaryWriter = d.NewExchanger([&](ModelObjectBuilder& b) {
    b.Args().outputDirectory = &outputDirectory;
    b.Args().asciiGrids = false;
  });
  binaryWriter->SetEndDate(2018, 1, 1, 24);
  // The clock stands at the last step, and the stack still holds the values of step 48, which the
  // binary file is compared with below.
  binaryWriter->SetCurrentDate(o.currentDate);
  // Registered through o but written by binaryWriter, so the index has to mean the same entry to
  // both.
  const int binary = add("layers.bin", 1, nullptr, stack);
  binaryWriter->WriteStackIfDue(binary);
  // Process 0 may read layers.bin only once every process has finished its part of it.
  Parallel::Barrier();

  if (d.rank == 0) {
    auto file = [&](const std::string& name) { return shared.file(name); };
    // Compares a whole grid file with f, and demands kNodata outside the catchment. The comparison
    // is exact, as the steps and sums are whole numbers. Only the first wrong cell of a file is
    // reported, and a wrong cell count ends just this call, not the test.
    auto expect = [&](const std::string& name, const std::function<double(int, int)>& f) {
      const std::vector<double> cells = Cells(file(name), 6);
      ASSERT_EQ(cells.size(), static_cast<std::size_t>(d.nrows() * d.ncols())) << name;
      int wrong = 0;
      for (int r = 1; r <= d.nrows(); ++r)
        for (int c = 1; c <= d.ncols(); ++c) {
          const double want = d.Valid(r, c) ? f(r, c) : kNodata;
          // The file is row by row from 0, while r and c count from 1.
          const double got = cells[static_cast<std::size_t>((r - 1) * d.ncols() + c - 1)];
          if (got != want && wrong++ == 0)
            ADD_FAILURE() << name << " row " << r << " col " << c << ": " << got << " for " << want;
        }
    };
    for (const char* name : {"a.asc.filled", "a.asc", "t5.asc", "t5_20180101.024"})
      expect(name, [](int r, int c) { return Value(48, r, c); });
    expect("t5_20171231.024", [](int r, int c) { return Value(24, r, c); });
    // Units 8 output the grid at its registration too: step 0 counts.
    expect("a.mit", [](int r, int c) { return Aggregate(0, 48, r, c, true); });
    // Values grow with the step, so step 0 is the minimum. A cell without a value at step 0 is
    // expected to stay kNodata, although later steps have one.
    expect("a.min", [](int r, int c) { return Value(0, r, c); });
    // The last step is the maximum, or step 47 where step 48 has no value: 250 for cell (2, 3).
    expect("a.max", [](int r, int c) {
      return Value(48, r, c) == kNodata ? Value(47, r, c) : Value(48, r, c);
    });
    expect("a_0017_vegper.sum", [](int r, int c) {
      return Aggregate(0, 24, r, c, false) == kNodata ? 0 : Aggregate(0, 24, r, c, false);
    });
    // Unlike the sums of a.asc, these leave out step 0. Cell (2, 3) gets the 12 odd steps of the
    // first day, 144 + 12 * 203 = 2580.
    expect("d_1712.31s", [](int r, int c) { return Aggregate(1, 24, r, c, false); });
    expect("d_1801.01s", [](int r, int c) { return Aggregate(25, 48, r, c, false); });

    // Stacks: every level of a cell one after another.
    const std::vector<double> text = Cells(file("layers.stk"), 12);
    std::ifstream in(file("layers.bin"), std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
    // The file is taken as raw doubles in the machine's own byte order, of which the first 12 are
    // the header.
    std::vector<double> bin(bytes.size() / sizeof(double));
    std::memcpy(bin.data(), bytes.data(), bin.size() * sizeof(double));
    const std::size_t values = static_cast<std::size_t>(d.nrows() * d.ncols() * (kLevels + 1));
    ASSERT_EQ(text.size(), values);
    ASSERT_EQ(bin.size(), 12 + values);
    int wrong = 0;
    for (int r = 1; r <= d.nrows(); ++r)
      for (int c = 1; c <= d.ncols(); ++c)
        for (int k = 0; k <= kLevels; ++k) {
          const double v = Value(48, r, c);
          const double want = !d.Valid(r, c) || v == kNodata ? kNodata : v + k;
          // The level runs fastest, then the column, then the row: row 1, column 2, level 1 is at
          // (0 + 1) * 3 + 1 = 4.
          const std::size_t at =
              static_cast<std::size_t>(((r - 1) * d.ncols() + c - 1) * (kLevels + 1) + k);
          if ((text[at] != want || bin[12 + at] != want) && wrong++ == 0)
            ADD_FAILURE() << "stack row " << r << " col " << c << " level " << k << ": " << text[at]
                          << ", " << bin[12 + at] << " for " << want;
        }
  }
  // The registered entries point at this storage, so it is released only after the last output.
  d.FreeGrid(grid);
  d.FreeStack(stack);
}

// A cell that is not finite in the last process's share stops every process
// before the grid's file is begun, each with 95: none is left in the write,
// and process 0 names the grid, the cell and the step.
TEST(OutputSchedulingMpi, ANonFiniteCellOfOneProcessStopsEveryProcess) {
  const std::vector<std::string> zones = Oval();
  SharedDirectory shared;
  Decomposition d(zones, TimesOf([](int) { return 1.0; }));
  const std::string outputDirectory = shared.path() + "/";
  d.MakeExchanger([&](ModelObjectBuilder& b) { b.Args().outputDirectory = &outputDirectory; });
  kalmo_test::ClockedModelObject& o = *d.exchanger;
  o.SetEndDate(2018, 1, 1, 24);
  Grid grid = d.NewGrid(1);
  int row = 0, column = 0;
  // Searches backwards from the process's last row for a valid cell of its own. The break leaves
  // only the column loop; the test for row == 0 ends the row loop.
  if (d.rank == d.size - 1)
    for (int r = d.last; r >= d.first && row == 0; --r)
      for (int c = d.ncols(); c >= 1; --c)
        if (d.Valid(r, c) && d.Own(r, c)) {
          row = r;
          column = c;
          grid[r][c] = -std::numeric_limits<double>::infinity();
          break;
        }
  const int index = o.FirstFreeGridEntry();
  o.RegisterGrid(index, "t.asc", grid, nullptr, 1, "t.asc", 1, d.lo(), d.hi());
  o.SetCurrentDate(ModelDate{5, 31, 12, 2017});
  int code = 0;
  // Caught on every process, so that each still reaches the collective calls below; one that left
  // here would keep the others waiting.
  try {
    o.OutputRegistryGrid(index);
  } catch (int thrown) {
    code = thrown;
  }
  EXPECT_EQ(code, 95);
  int cell[2] = {row, column};
  // Tells process 0 where the cell is. The other processes contribute 0, and rows and columns
  // start at 1, so the maximum is the planted position, and a row of 0 would mean that none was
  // planted.
  Parallel::AllReduceMax(cell, 2);
  EXPECT_GT(cell[0], 0);
  if (d.rank == 0) {
    EXPECT_FALSE(std::filesystem::exists(shared.file("t.asc")));
    EXPECT_NE(
        d.captured.console().find("grid " + outputDirectory + "t.asc would hold -inf at row " +
                                  std::to_string(cell[0]) + ", column " + std::to_string(cell[1]) +
                                  " in the step of 31.12.2017 5 h"),
        std::string::npos)
        << d.captured.console();
  }
  // Holds every process until process 0 has looked into the shared directory, before it goes out
  // of scope.
  Parallel::Barrier();
  d.FreeGrid(grid);
}
