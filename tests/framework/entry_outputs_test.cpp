// Outputs made together (OutputRegistryGrids) against the same outputs made
// one call at a time: the same files, byte for byte, on one thread and on a
// team of four that runs every loop.
#include "framework/entry_outputs.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "framework/cell_loop.h"
#include "framework/grid_registry.h"
#include "framework/modelobject.h"
#include "model_object_builder.h"
#include "registry_lookup.h"
#include "test_support.h"

namespace {

// Rows enough for the team (a loop of fewer runs alone).
constexpr int kRows = 9, kCols = 5, kLevels = 2;

bool Valid(int r, int c) { return (r + 2 * c) % 7 != 0; }

// Entry k's value at step s: some cells never have one, others of odd
// entries now and then, so that sums and means count cell by cell; the
// rest rise and fall, each entry's apart from the others'.
double Value(int k, int s, int r, int c) {
  if ((3 * r + c + k) % 11 == 0 || (k % 2 == 1 && (r + c + s + k) % 5 == 0)) return kNodata;
  return 1000.0 * k + 10 * r + c + (s * (r + k)) % 13 - 6.5;
}

// An output of the list: a grid by its write code, or the stack's write.
struct Listed {
  const char* file;
  int code;
  bool stack;
};

// Sums of the day and the run, means with cells without a value, the
// extremes, a vegetation-period sum, a stack feeding its entry's sum and a
// stack written: the mean of the run twice, as a module might list it.
const Listed kList[] = {{"u.asc", 1, false},     {"d.asc", 45, false},   {"m.asc", 50, false},
                        {"pack.stk", 5, true},   {"nx.asc", 300, false}, {"m.asc", 50, false},
                        {"lay.asc", 10, false},  {"n.asc", 100, false},  {"m8.asc", 80, false},
                        {"veg.asc", 1000, false}};

using Files = std::map<std::string, std::string>;

// A run of hourly steps from 30 March to noon of 1 April, every output of
// kList at every step, together or one call at a time; the files it wrote.
Files Outputs(bool together, int threads) {
  omp_set_num_threads(threads);
  kalmo_test::CapturedLog captured;
  kalmo_test::TempDir dir;
  std::string outputDirectory = dir.path() + "/";
  GridRegistry table;
  kalmo_test::ModelObjectBuilder builder(captured.log());
  builder.Registry(table.data()).Size(kCols, kRows).CellSize(100);
  builder.Args().outputDirectory = &outputDirectory;
  std::unique_ptr<kalmo_test::ClockedModelObject> o = builder.BuildClocked();
  o->name = "probe";
  std::vector<Grid> grids;
  const auto newGrid = [&](double fill) {
    Grid g = o->matrix(1, kRows, 1, kCols, kRows);
    for (int r = 1; r <= kRows; ++r)
      for (int c = 1; c <= kCols; ++c) g[r][c] = fill;
    grids.push_back(g);
    return g;
  };
  const auto add = [&](const std::string& file, int code, Grid grid, Stack stack) {
    const int index = o->FirstFreeGridEntry();
    o->RegisterGrid(index, file, grid, stack, kLevels, file, code, 1, kRows);
    return index;
  };
  Grid zones = newGrid(kNodata);
  for (int r = 1; r <= kRows; ++r)
    for (int c = 1; c <= kCols; ++c)
      if (Valid(r, c)) zones[r][c] = 1 + (r + c) % 3;
  add("zones.asc", 0, zones, nullptr);
  // Every cell but the first row's inside the vegetation period.
  Grid start = newGrid(1), stop = newGrid(0);
  for (int c = 1; c <= kCols; ++c) start[1][c] = -1;
  add("VegetationStart1", 0, start, nullptr);
  add("VegetationStop1", 0, stop, nullptr);
  add("VegetationDuration1", 0, newGrid(2), nullptr);
  Stack stack = o->Alloc3DMatrix(1, kRows, 1, kCols, kLevels, kRows);
  std::vector<EntryOutput> list;
  std::map<std::string, int> entry;
  for (const Listed& l : kList) {
    if (!entry.contains(l.file))
      entry[l.file] = l.stack
                          ? add(l.file, l.code, nullptr, stack)
                          : add(l.file, l.code, newGrid(-1), l.file[0] == 'l' ? stack : nullptr);
    list.push_back({entry[l.file], l.stack ? EntryOutput::Kind::kStack : EntryOutput::Kind::kGrid});
  }
  o->SetEndDate(2019, 4, 1, 12);
  int s = 0;
  for (const ModelDate& d :
       {ModelDate{0, 30, 3, 2019}, ModelDate{0, 31, 3, 2019}, ModelDate{0, 1, 4, 2019}}) {
    for (int hour = 1; hour <= (d.day == 1 ? 12 : 24); ++hour) {
      ++s;
      o->SetCurrentDate(ModelDate{hour, d.day, d.month, d.year});
      // A stack entry's grid is filled from the stack's level 1.
      for (int k = 0; k < static_cast<int>(std::size(kList)); ++k) {
        const GridEntry& e = RegistryEntry(*o, entry[kList[k].file]);
        if (e.grid && !e.stack)
          for (int r = 1; r <= kRows; ++r)
            for (int c = 1; c <= kCols; ++c) e.grid[r][c] = Value(k, s, r, c);
      }
      for (int r = 1; r <= kRows; ++r)
        for (int c = 1; c <= kCols; ++c)
          for (int level = 0; level <= kLevels; ++level)
            stack[r][c][level] = Value(20 + level, s, r, c);
      if (s == 40) RegistryEntry(*o, entry["veg.asc"]).vegetationWrite = 1;
      if (together) {
        EntryOutputs& outputs = o->StartOutputs();
        for (const EntryOutput& out : list) {
          if (out.kind == EntryOutput::Kind::kStack)
            outputs.Stack(out.index);
          else
            outputs.Grid(out.index);
        }
        o->OutputRegistryGrids(outputs.All());
      } else {
        for (const EntryOutput& out : list) {
          if (out.kind == EntryOutput::Kind::kStack)
            o->WriteStackIfDue(out.index);
          else
            o->OutputRegistryGrid(out.index);
        }
      }
    }
  }
  Files files;
  for (const auto& f : std::filesystem::directory_iterator(dir.path()))
    files[f.path().filename().string()] = kalmo_test::ReadTextFile(f.path().string());
  o->Free3DMatrix(stack, 1, kRows);
  for (Grid g : grids) o->FreeMatrix(g, 1, kRows, 1, kCols, kRows);
  return files;
}

// On a team of four that runs every loop, against one thread one call at a
// time: 0 where the files are the same; else 1, what differs on stderr.
int TeamDiffers() {
  const bool team = EveryLoopOnTeam();
  const Files together = Outputs(true, 4);
  const Files one = Outputs(false, 1);
  if (!team) std::cerr << "not every loop on the team\n";
  for (const auto& [name, text] : one)
    if (!together.contains(name) || together.at(name) != text) std::cerr << name << " differs\n";
  return team && together == one ? 0 : 1;
}

}  // namespace

TEST(EntryOutputs, TogetherAsOneAtATimeOnOneThread) {
  const Files one = Outputs(false, 1);
  for (const char* name : {"u.asc", "d_1903.31s", "m.mit", "pack_20190331.024", "nx.min", "nx.max",
                           "lay.sum", "n.min", "m8_1903.30m", "veg_0019_vegper.sum"})
    EXPECT_TRUE(one.contains(name)) << name;
  const Files together = Outputs(true, 1);
  EXPECT_EQ(together.size(), one.size());
  for (const auto& [name, text] : one)
    EXPECT_EQ(together.contains(name) ? together.at(name) : "", text) << name;
}

// Whether a loop runs on the team is read from the environment once a
// process: the comparison runs in a process of its own, started with it.
TEST(EntryOutputs, TogetherAsOneAtATimeOnATeamOfFour) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  setenv(kEveryLoopOnTeamVariable, "1", 1);
  EXPECT_EXIT(std::exit(TeamDiffers()), ::testing::ExitedWithCode(0), "");
  unsetenv(kEveryLoopOnTeamVariable);
}
