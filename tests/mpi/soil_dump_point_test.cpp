// Dump mode and the control point of the unsaturated zone on a basin
// divided among processes: only the owner of the control cell keeps and
// writes its point files, and a dump with close-after-dump stops every
// process with 199 through the cell loop, whatever the threads.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>

#include "framework/parallel.h"
#include "registry_lookup.h"
#include "set_up_run_fixture.h"
#include "shared_directory.h"
#include "sub_model_args.h"
#include "test_layouts.h"
#include "test_support.h"
#include "unsatzon/soil_column_step.h"
#include "unsatzon/unsatzon.h"
#include "unsatzon_basin.h"

namespace {

using kalmo_test::SetUpRun;

constexpr int kLayers = 10;
// Row 7, column 9 of the two subbasins: the last process's for two and
// three processes.
constexpr int kControlRow = 7, kControlColumn = 9;

// Puts the control cell and six distinct file names in place of the "0 0" entry and its six equal
// names. The cell must agree with kControlRow and kControlColumn.
std::string SectionWithControlPoint() {
  std::string t = kalmo_test::TwoSubbasinUnsatzonSection();
  const std::string off = "0 0\np.txt\np.txt\np.txt\np.txt\np.txt\np.txt\n";
  const std::size_t at = t.find(off);
  // An EXPECT, because ASSERT macros return without a value and cannot stand in a function that
  // returns a string. If the text is missing, the replace below throws std::out_of_range.
  EXPECT_NE(at, std::string::npos);
  t.replace(at, off.size(), "7 9\np75.txt\np76.txt\np77.txt\np78.txt\np79.txt\np80.txt\n");
  return t;
}

// A divided basin with its switched-on unsaturated zone.
struct DividedSoil {
  explicit DividedSoil(const std::string& section, const DumpOptions& dump = {})
      : run(kalmo_test::kTwoSubbasins, 100) {
    // Entry 1 is the land use that the landuse1 grid gives every cell; the table has two entries
    // so that index 1 exists.
    landuse[1].RootDist = 1;
    landuse[1].HReduDry = 3.45;
    landuse[1].TReduWet = 0.95;
    landuse[1].LimitReduWet = 0.5;
    run.Give(
        "[elevation_model]", "dem.asc", [](int r, int c) { return 400.0 + 30 * r + 7 * c; }, true);
    const Grid zones = run.twin.table[1].grid;
    run.Give("zonegrid_soilmodel", "subbasins.asc", [zones](int r, int c) { return zones[r][c]; });
    // The rain takes the values 0, 0.5, 1 and 1.5 along a row and then repeats: row 1, column 2
    // gets 1.5, column 3 gets 0.
    run.Give("precipitation", "rain.asc", [](int r, int c) { return 0.5 * ((r + c) % 4); });
    for (const std::string& name : kalmo_test::kUnsatzonRequiredGrids) {
      auto value = [&name](int, int) -> double {
        if (name == "soil_types" || name == "landuse1") return 1;
        if (name == "slope_angle") return 10;
        if (name == "root_depth1") return 0.3;
        return 0;
      };
      run.Give(name, name + ".asc", value);
    }
    kalmo_test::WriteTextFile(dir.file("run.ctl"), section);
    UnsatzonArgs args;
    args.base = kalmo_test::SubModelArgsOf(run.d, run.run.registry.data(), run.run.log,
                                           dir.file("run.ctl"), &run.outputDirectory);
    args.base.soilTypeTable = &soils;
    args.base.landuseTable = &landuse;
    args.base.dump = dump;
    // Starts at -1, so a constructor that left it untouched would not pass for a success.
    int error = -1;
    model = std::make_unique<unsatzonmodellklasse>(error, args, nullptr);
    EXPECT_EQ(error, 0) << run.run.captured.console();
  }
  // Runs before any member is destroyed, so the grids, tables and directory are still there during
  // the cleanup.
  ~DividedSoil() { model->Cleanup(); }
  Grid GridOf(const char* name) { return run.run.registry[RegistryIndex(run.d, name)].grid; }

  // The model receives the addresses of the tables and the registry. Members are destroyed in
  // reverse order, so it must stay declared after them.
  SoilTypeTable soils = kalmo_test::LoamTable({kLayers});
  LanduseTable landuse = LanduseTable(2);
  SetUpRun run;
  kalmo_test::TempDir dir;
  std::unique_ptr<unsatzonmodellklasse> model;
};

// The sum replaces the local copy on each process. The call is collective: a process that leaves
// it out keeps the others waiting.
std::int64_t SumOverProcesses(std::int64_t value) {
  Parallel::AllReduceSum(&value, 1);
  return value;
}

}  // namespace

TEST(SlidesDumpsSolutesMpi, PointFilesAreKeptByTheOwnerOfTheControlCellAlone) {
  for (int threads : {1, 4}) {
    DividedSoil soil(SectionWithControlPoint());
    const bool here = soil.model->ControlPoint().Here();
    // The row is tested first, so that Own is asked only about a row of this process.
    const bool ownRow =
        kControlRow >= soil.run.d.firstOwnRow && kControlRow <= soil.run.d.lastOwnRow;
    EXPECT_EQ(here, ownRow && soil.run.Own(kControlRow, kControlColumn));
    // Exactly one process may hold the point; none or two would also be wrong where the check
    // above passes.
    EXPECT_EQ(SumOverProcesses(here ? 1 : 0), 1);
    omp_set_num_threads(threads);
    // Three steps give the three lines counted below.
    for (int k = 0; k < 3; ++k) soil.model->SolveSoilColumns();
    omp_set_num_threads(1);
    soil.model->FlushBuffers();
    // The job's one output directory holds the owner's file; the owner's
    // lines alone are in it.
    const std::string other = soil.run.outputDirectory + "p78.txt";
    // The owner has flushed before it arrives here, so the other processes look for the file only
    // once it is written.
    Parallel::Barrier();
    EXPECT_TRUE(kalmo_test::FileExists(other));
    // Leaves only after the collective calls of this pass, so no process waits for one that has
    // gone on.
    if (!here) continue;
    const std::string text = kalmo_test::ReadTextFile(other);
    // The text ends with a newline, so the search starts one character before it: in "a\nb\n", of
    // size 4, it starts at 2, finds the newline at 1 and returns the line from 2.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 4);  // header and three lines
    // The last line's first value is the cell's direct flow.
    const std::string last = text.substr(text.rfind('\n', text.size() - 2) + 1);
    std::istringstream fields(last);
    double date[4], directflow = -1;
    fields >> date[0] >> date[1] >> date[2] >> date[3] >> directflow;
    EXPECT_DOUBLE_EQ(directflow, soil.GridOf("directflow")[kControlRow][kControlColumn]);
  }
}

TEST(SlidesDumpsSolutesMpi, DumpCloseAfterDumpStopsEveryProcessWith199) {
  kalmo_test::SharedDirectory shared;
  // The dump files are looked for in the shared directory, so the working directory is moved there
  // and put back after the loop.
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(shared.path());
  for (int threads : {1, 4}) {
    DividedSoil soil(kalmo_test::TwoSubbasinUnsatzonSection(), DumpOptions{true, true, false, 0});
    Grid baseflow = soil.GridOf("baseflow");
    int firstRow = 0, firstColumn = 0;
    // Each own valid cell gets the same baseflow, whatever the division. Rows count from 1, so
    // firstRow == 0 means that no cell has been found yet; the first one is the lowest row's
    // lowest column.
    for (int r = soil.run.d.firstOwnRow; r <= soil.run.d.lastOwnRow; ++r)
      for (int c = 1; c <= soil.run.d.ncols; ++c)
        if (soil.run.twin.Valid(r, c) && soil.run.Own(r, c)) {
          baseflow[r][c] = 50;
          if (firstRow == 0) firstRow = r, firstColumn = c;
        }
    omp_set_num_threads(threads);
    // An exception may not leave an OpenMP parallel region, so the code has to be carried out of
    // the cell loop before it can be caught here.
    const int code = kalmo_test::ThrownCode([&] { soil.model->SolveSoilColumns(); });
    omp_set_num_threads(1);
    EXPECT_EQ(code, 199) << threads;
    EXPECT_EQ(SumOverProcesses(code == 199 ? 1 : 0), Parallel::Size());
    // The first own cell dumped before the stop; names carry the rank.
    const std::string name = "MPI_" + std::to_string(Parallel::Rank()) + "_dgw_dump_row_" +
                             std::to_string(firstRow) + "_col_" + std::to_string(firstColumn) +
                             "_substep_1";
    // Only the beginning of the file name is compared, so whatever follows the substep number does
    // not matter.
    bool found = false;
    for (const auto& e : std::filesystem::directory_iterator(shared.path()))
      found = found || e.path().filename().string().rfind(name, 0) == 0;
    EXPECT_TRUE(found) << name;
    EXPECT_NE(soil.run.run.captured.console().find("command line option -closeAfterDump active!"),
              std::string::npos);
    Parallel::Barrier();
  }
  // Goes back while the shared directory object still exists; it is destroyed at the end of the
  // test.
  std::filesystem::current_path(previous);
}
