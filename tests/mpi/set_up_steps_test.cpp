// The set-up steps of a small basin divided among the processes of the job:
// every process holds the values of one process at its own cells, and the
// statistics, periodic grids and HRUs built on it do not depend on the
// number of processes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <utility>
#include <vector>

#include "decomposition_fixture.h"
#include "framework/hru_copy.h"
#include "framework/parallel.h"
#include "framework/row_range.h"
#include "registry_lookup.h"
#include "serial_reader.h"
#include "set_up_control_file.h"
#include "shared_directory.h"

using kalmo_test::BasinOptions;
using kalmo_test::kBasinZones;
using kalmo_test::kN;
using kalmo_test::SetUpReader;
using kalmo_test::SharedDirectory;

namespace {

// The basin of the options, set up on every process in a working directory
// of its own with equal speeds.
struct DividedBasin {
  SharedDirectory dir;
  std::unique_ptr<kalmo_test::OwnWorkingDirectory> here;
  std::unique_ptr<SetUpReader> run;
  int code = 0;
  int rank = Parallel::Rank();

  explicit DividedBasin(const BasinOptions& o,
                        const std::function<void(const std::string&)>& more = {}) {
    if (rank == 0) {
      kalmo_test::WriteBasin(dir.path(), o);
      if (more) more(dir.path());
    }
    Parallel::Barrier();
    here = std::make_unique<kalmo_test::OwnWorkingDirectory>();
    kalmo_test::WriteTextFile(here->file("MpiSpeedFactor.dat"), "1.0\n");
    run = std::make_unique<SetUpReader>(dir.file("run.ctl"));
    code = run->Run();
  }
  ~DividedBasin() {
    run.reset();
    here.reset();
  }
  defaultini& d() { return *run->d; }
  bool Own(int r, int c) const {
    const defaultini& x = *run->d;
    return r >= x.firstOwnRow && r <= x.lastOwnRow && x.mpiRegions[r][c] == rank;
  }
};

// The HRU key of a basin cell classified by elevation in classes of 10 m.
std::string KeyOf(int r, int c) {
  char key[16];
  std::snprintf(key, sizeof key, "%04.0f'", std::floor(kalmo_test::BasinElevation(r, c) / 10));
  return key;
}

}  // namespace

TEST(SetUpStepsMpi, EveryProcessHoldsItsPartOfTheBasin) {
  DividedBasin b({});
  ASSERT_EQ(b.code, 0) << b.run->console();
  defaultini& d = b.d();
  ModelSettings s;
  d.GetModelSettings(s);
  EXPECT_EQ(s.domain.nzones, 3);
  EXPECT_EQ(s.domain.ncols, kalmo_test::kBasinColumns);
  const int P = Parallel::Size();
  ASSERT_EQ(static_cast<int>(s.domain.cellCounts->size()), P);
  std::int64_t total = 0;
  for (std::int64_t n : *s.domain.cellCounts) total += n;
  EXPECT_EQ(total, kalmo_test::kBasinCells);

  int own = 0;
  const Grid zones = b.run->registry[1].grid;
  const Grid landuse = b.run->Get("landuse1");
  const Grid elevation = b.run->registry[2].grid;
  for (int r = s.domain.firstOwnRow; r <= s.domain.lastOwnRow; ++r)
    for (int c = 1; c <= kalmo_test::kBasinColumns; ++c) {
      if (!b.Own(r, c)) continue;
      ++own;
      EXPECT_EQ(zones[r][c], kBasinZones[r - 1][c - 1]) << r << "," << c;
      EXPECT_EQ(landuse[r][c], kalmo_test::BasinLanduse(r, c) == 10 ? 1 : 2) << r << "," << c;
      EXPECT_EQ(elevation[r][c], kalmo_test::BasinElevation(r, c));
    }
  EXPECT_EQ(own, (*s.domain.cellCounts)[static_cast<std::size_t>(b.rank)]);
  // The largest elevation of all processes' cells.
  EXPECT_EQ(d.Standard().MaxElevation(), kalmo_test::BasinElevation(6, 6));
  Parallel::Barrier();
  EXPECT_EQ(kalmo_test::FileExists(b.dir.path() + "/out/MPIRegions_0"), Parallel::Enabled());
}

// Process 0 holds of the grids that only the per-cell models read its own
// rows and one on either side, as the others do; the rows it drops are null,
// so that a reader that strays off them fails at once instead of reading
// another process's cells, and of these rows only the columns between the
// first and last valid cell. The river links and the halo marks, which
// process 0 held whole for the division, are trimmed alike; its scatters and
// gathers walk the division's list of the other processes' strips. A grid
// that process 0 reads whole later (the subbasins of the lakes) stays whole
// there.
TEST(SetUpStepsMpi, ProcessZeroHoldsOnlyItsOwnRowsOfCellInputs) {
  BasinOptions o;
  o.standardGrids = {"dem.asc river_depth 0", "dem.asc zonegrid_soilmodel 0",
                     "dem.asc river_links 0"};
  DividedBasin b(o);
  ASSERT_EQ(b.code, 0) << b.run->console();
  defaultini& d = b.d();
  const bool divided = Parallel::Enabled() && d.firstOwnRow >= 1;
  const RowRange own = OwnRows(d, true);
  const auto heldRows = [&](const char* name) {
    const GridEntry& e = kalmo_test::HolderOf(d).FindRegistered(name).Entry();
    return RowRange{static_cast<int>(e.firstRow), static_cast<int>(e.lastRow)};
  };
  const auto expectOwnRows = [&](const char* name) {
    const RowRange held = heldRows(name);
    EXPECT_EQ(held.first, divided ? own.first : 1) << name;
    EXPECT_EQ(held.last, divided ? own.last : d.nrows) << name;
    const Grid g = kalmo_test::HolderOf(d).FindRegistered(name).Data();
    // A divided basin's rows hold only their stored columns.
    const bool trimmed = divided;
    const memory_handling::HeldColumns columns(g, d.ncols);
    EXPECT_EQ(columns.Trimmed(), trimmed) << name;
    for (int r = 1; r <= d.nrows; ++r) {
      const bool none = r < held.first || r > held.last ||
                        (trimmed && !(d.StoredColumnsOf(r).first <= d.StoredColumnsOf(r).last));
      EXPECT_EQ(g[r] == nullptr, none) << name << " row " << r;
      if (!trimmed || none) continue;
      EXPECT_EQ(columns.Of(r).first, d.StoredColumnsOf(r).first) << name << " row " << r;
      EXPECT_EQ(columns.Of(r).last, d.StoredColumnsOf(r).last) << name << " row " << r;
    }
  };
  // Read or made of its own rows only.
  for (const char* name : {"river_depth", "albedo"}) expectOwnRows(name);
  const Grid depth = kalmo_test::HolderOf(d).FindRegistered("river_depth").Data();
  for (int r = d.firstOwnRow; r <= d.lastOwnRow; ++r)
    for (int c = 1; c <= kalmo_test::kBasinColumns; ++c)
      if (b.Own(r, c)) {
        ASSERT_EQ(depth[r][c], kalmo_test::BasinElevation(r, c)) << r << "," << c;
      }
  // Renumbered, derived or scattered from whole at set-up, or marked by the
  // division, then trimmed as it ends.
  for (const char* name :
       {"landuse1", "soil_types", "slope_angle", "regression_weights1", "river_links", "MPIHalo"})
    expectOwnRows(name);
  // The list holds every cell process 0 moves once, in runs of one owner,
  // row by row and left to right: on process 0 those of every other process,
  // on the others their own.
  if (divided && d.processCount > 1) {
    ASSERT_NE(d.strips, nullptr);
    std::vector<std::int64_t> cells(static_cast<std::size_t>(d.processCount), 0);
    std::pair<int, int> previous{0, 0};
    for (const HaloDescriptor& s : *d.strips) {
      EXPECT_LT(previous, std::make_pair(s.row, s.firstColumn));
      previous = {s.row, s.firstColumn + s.count - 1};
      const int owner = b.rank == 0 ? s.peer : b.rank;
      EXPECT_EQ(s.peer, b.rank == 0 ? owner : 0);
      for (int c = s.firstColumn; c < s.firstColumn + s.count; ++c)
        EXPECT_EQ(d.mpiRegions[s.row][c], owner) << s.row << "," << c;
      cells[static_cast<std::size_t>(owner)] += s.count;
    }
    for (int p = b.rank == 0 ? 1 : b.rank; p <= (b.rank == 0 ? d.processCount - 1 : b.rank); ++p)
      EXPECT_EQ(cells[static_cast<std::size_t>(p)], (*d.cellCounts)[static_cast<std::size_t>(p)])
          << p;
  } else {
    EXPECT_EQ(d.strips, nullptr);
  }
  const Grid links = kalmo_test::HolderOf(d).FindRegistered("river_links").Data();
  for (int r = own.first; r <= own.last; ++r)
    for (int c = 1; c <= kalmo_test::kBasinColumns; ++c)
      if (b.Own(r, c)) {
        ASSERT_EQ(links[r][c], kalmo_test::BasinElevation(r, c)) << r << "," << c;
      }
  const RowRange subbasins = heldRows("zonegrid_soilmodel");
  if (b.rank == 0) {
    EXPECT_EQ(subbasins.first, 1);
    EXPECT_EQ(subbasins.last, d.nrows);
  }
}

// The zone grid, the division's grid and the cells' relative areas, which
// the sub-models' zone rankings read whole on process 0, shrink there to its
// own rows and one on either side, every column, once the rankings are made:
// the values of these rows stay, the others are null.
TEST(SetUpStepsMpi, ProcessZeroDropsTheOtherRowsOfTheZoneRankingGrids) {
  DividedBasin b(BasinOptions{});
  ASSERT_EQ(b.code, 0) << b.run->console();
  defaultini& d = b.d();
  const bool divided = Parallel::Enabled() && d.firstOwnRow >= 1;
  const RowRange own = OwnRows(d, true), held = divided ? own : RowRange{1, d.nrows};
  const char* names[] = {"[zone_grid]", "MPIRegions", "RelCellArea"};
  std::vector<std::vector<double>> before;
  for (const char* name : names) {
    const Grid g = kalmo_test::HolderOf(d).FindRegistered(name).Data();
    auto& values = before.emplace_back();
    for (int r = held.first; r <= held.last; ++r)
      values.insert(values.end(), g[r] + 1, g[r] + d.ncols + 1);
  }
  d.HoldOwnRowsOfZoneRankingGrids();
  for (std::size_t k = 0; k < std::size(names); ++k) {
    const GridEntry& e = kalmo_test::HolderOf(d).FindRegistered(names[k]).Entry();
    EXPECT_EQ(e.firstRow, held.first) << names[k];
    EXPECT_EQ(e.lastRow, held.last) << names[k];
    EXPECT_FALSE(memory_handling::HeldColumns(e.grid, d.ncols).Trimmed()) << names[k];
    std::vector<double> after;
    for (int r = 1; r <= d.nrows; ++r) {
      const bool kept = r >= held.first && r <= held.last;
      ASSERT_EQ(e.grid[r] != nullptr, kept) << names[k] << " row " << r;
      if (kept) after.insert(after.end(), e.grid[r] + 1, e.grid[r] + d.ncols + 1);
    }
    EXPECT_EQ(after, before[k]) << names[k];
  }
}

TEST(SetUpStepsMpi, GridStatisticsAsOneProcess) {
  BasinOptions o;
  o.standardGrids = {"dem.asc height 0 statfile = height.txt statcode = 2001"};
  DividedBasin b(o);
  ASSERT_EQ(b.code, 0) << b.run->console();
  defaultini& d = b.d();
  d.CreateGridStatistics();
  for (int hour = 0; hour < 2; ++hour) {
    d.ResetGridStatistics();
    d.AccumulateGridStatistics();
    d.WriteGridStatistics(hour, 1, 1, 2001);
  }
  d.FlushGridStatistics();
  Parallel::Barrier();
  if (b.rank != 0) return;
  std::ifstream file(b.dir.path() + "/out/height.txt");
  std::string line;
  for (int k = 0; k < 3; ++k) std::getline(file, line);  // the header
  // Mean elevation of each zone and of the basin.
  double sum[4] = {}, count[4] = {};
  for (int r = 1; r <= kalmo_test::kBasinRows; ++r)
    for (int c = 1; c <= kalmo_test::kBasinColumns; ++c) {
      const double z = kBasinZones[r - 1][c - 1];
      if (z == kN) continue;
      sum[static_cast<int>(z)] += kalmo_test::BasinElevation(r, c);
      ++count[static_cast<int>(z)];
      sum[0] += kalmo_test::BasinElevation(r, c);
      ++count[0];
    }
  for (int hour = 0; hour < 2; ++hour) {
    ASSERT_TRUE(std::getline(file, line));
    std::istringstream row(line);
    double yy, mm, dd, hh, z1, z2, z3, all;
    row >> yy >> mm >> dd >> hh >> z1 >> z2 >> z3 >> all;
    EXPECT_EQ(hh, hour);
    EXPECT_NEAR(z1, sum[1] / count[1], 1e-5);
    EXPECT_NEAR(z2, sum[2] / count[2], 1e-5);
    EXPECT_NEAR(z3, sum[3] / count[3], 1e-5);
    EXPECT_NEAR(all, sum[0] / count[0], 1e-5);
  }
}

TEST(SetUpStepsMpi, PeriodicGridReadAndReturnAsOneProcess) {
  BasinOptions o;
  o.standardGrids = {
      "pgrid pgrid 0 readcode = 0 defaultValue = 1 periodicity = 1 D 1 persistent = 0 2"};
  DividedBasin b(o, [](const std::string& dir) {
    kalmo_test::WriteTextFile(
        dir + "/in/pgrid_2001010100",
        kalmo_test::AsciiGrid(kalmo_test::GridOf([](int r, int c) { return 100 * r + c; })));
  });
  ASSERT_EQ(b.code, 0) << b.run->console();
  defaultini& d = b.d();
  const Grid g = b.run->Get("pgrid");
  auto expectOwn = [&](const std::function<double(int, int)>& value, const char* when) {
    for (int r = d.firstOwnRow; r <= d.lastOwnRow; ++r)
      for (int c = 1; c <= kalmo_test::kBasinColumns; ++c)
        if (b.Own(r, c)) {
          EXPECT_EQ(g[r][c], value(r, c)) << when << " " << r << "," << c;
        }
  };
  d.UpdatePeriodicGrids(0, 1, 1, 2001, 60);
  expectOwn([](int r, int c) { return 100 * r + c; }, "read");
  d.UpdatePeriodicGrids(1, 1, 1, 2001, 60);
  expectOwn([](int r, int c) { return 100 * r + c; }, "held");
  d.UpdatePeriodicGrids(2, 1, 1, 2001, 60);
  expectOwn([](int, int) { return 1; }, "returned");
}

TEST(SetUpStepsMpi, HydrologicResponseUnitsOfEachProcess) {
  BasinOptions o;
  o.extraSections = "[SpinUp]\n1 on\n0 no pre-spin-up\n3 repeats\n1 grid\nelevation_model 10 lin\n";
  DividedBasin b(o);
  ASSERT_EQ(b.code, 0) << b.run->console();
  defaultini& d = b.d();
  int spinUp = 0, pre = -1, repeats = 0;
  std::vector<HRURecord> list;
  ASSERT_EQ(kalmo_test::ThrownCode([&] { d.CreateHRUs(spinUp, pre, repeats, list); }), 0)
      << b.run->console();
  EXPECT_EQ(spinUp, 1);
  EXPECT_EQ(pre, 0);
  EXPECT_EQ(repeats, 3);
  const Grid units = b.run->Get("HydrologicResponseUnits");
  const Grid masters = b.run->Get("MasterHydrologicResponseUnits");
  ASSERT_NE(units, nullptr);
  ASSERT_NE(masters, nullptr);
  // The elevation classes of 10 m make the keys.
  for (int r = d.firstOwnRow; r <= d.lastOwnRow; ++r)
    for (int c = 1; c <= kalmo_test::kBasinColumns; ++c) {
      if (!b.Own(r, c)) continue;
      const double number = units[r][c];
      const HRURecord* found = FindHru(list, number);
      ASSERT_NE(found, nullptr) << number;
      const HRURecord& unit = *found;
      EXPECT_EQ(static_cast<double>(unit.number), number);
      EXPECT_EQ(unit.key, KeyOf(r, c));
      EXPECT_TRUE(b.Own(unit.masterRow, unit.masterColumn));
      EXPECT_EQ(masters[unit.masterRow][unit.masterColumn], static_cast<double>(number));
    }
  Parallel::Barrier();
  char own[64];
  std::snprintf(own, sizeof own, "/out/All_HydrologicResponseUnits_%03d", b.rank);
  EXPECT_TRUE(kalmo_test::FileExists(b.dir.path() + own));
  if (b.rank == 0) {
    const std::string whole =
        kalmo_test::ReadTextFile(b.dir.path() + "/out/All_HydrologicResponseUnits");
    EXPECT_NE(whole.find("nrows\t6"), std::string::npos) << whole;
  }
}

// The units of every process are numbered after those of the processes of
// lower rank: in the gathered file every number names one unit, and the
// cells of one process with one key form one unit, numbered by first
// appearance in row order, as a single process numbers them.
TEST(SetUpStepsMpi, GatheredHydrologicResponseUnitsAreUnique) {
  BasinOptions o;
  o.extraSections = "[SpinUp]\n1 on\n0 no pre-spin-up\n1 repeat\n1 grid\nelevation_model 10 lin\n";
  DividedBasin b(o);
  ASSERT_EQ(b.code, 0) << b.run->console();
  int spinUp = 0, pre = -1, repeats = 0;
  std::vector<HRURecord> list;
  ASSERT_EQ(kalmo_test::ThrownCode([&] { b.d().CreateHRUs(spinUp, pre, repeats, list); }), 0)
      << b.run->console();
  Parallel::Barrier();
  if (b.rank != 0) return;
  std::istringstream file(
      kalmo_test::ReadTextFile(b.dir.path() + "/out/All_HydrologicResponseUnits"));
  std::string key;
  double headerValue = 0;
  for (int k = 0; k < 6; ++k) file >> key >> headerValue;
  const ConstGrid owners = b.d().mpiRegions;
  // Keys of every process in order of first appearance.
  std::vector<std::vector<std::string>> keys(static_cast<std::size_t>(Parallel::Size()));
  std::vector<std::pair<int, int>> cells;
  std::vector<double> numbers;
  for (int r = 1; r <= kalmo_test::kBasinRows; ++r)
    for (int c = 1; c <= kalmo_test::kBasinColumns; ++c) {
      double number = 0;
      ASSERT_TRUE(static_cast<bool>(file >> number)) << r << "," << c;
      if (owners[r][c] == kN) {
        EXPECT_EQ(number, kN) << r << "," << c;
        continue;
      }
      const std::string text = KeyOf(r, c);
      auto& own = keys[static_cast<std::size_t>(owners[r][c])];
      if (std::find(own.begin(), own.end(), text) == own.end()) own.push_back(text);
      cells.emplace_back(r, c);
      numbers.push_back(number);
    }
  std::size_t k = 0;
  for (auto [r, c] : cells) {
    const auto p = static_cast<std::size_t>(owners[r][c]);
    std::size_t offset = 0;
    for (std::size_t q = 0; q < p; ++q) offset += keys[q].size();
    const std::string text = KeyOf(r, c);
    const auto index =
        static_cast<std::size_t>(std::find(keys[p].begin(), keys[p].end(), text) - keys[p].begin());
    EXPECT_EQ(numbers[k++], static_cast<double>(offset + index + 1)) << r << "," << c;
  }
}

// The exchange walks every row of the grids it reads, sums and writes: it
// runs on one process only, also in mode 2, which binds the tables (and
// makes the accumulators) without exchanging.
TEST(SetUpStepsMpi, CouplingRefusesMoreThanOneProcess) {
  for (const char* mode : {"1", "2"}) {
    BasinOptions o;
    o.extraSections = std::string("[ExternalCoupling]\n") + mode +
                      " mode\nsync.txt\n100\nI\n60\n0\n0\n0\nsemaphore.txt\nready\n";
    DividedBasin b(o);
    EXPECT_EQ(b.code, Parallel::Size() > 1 ? 1009 : 0) << "mode " << mode << b.run->console();
    if (Parallel::Size() > 1 && b.rank == 0) {
      EXPECT_TRUE(
          b.run->Logged("external coupling does not work when running in MPI mode with more "
                        "than 1 instance"))
          << "mode " << mode;
    }
  }
}

// A fraction in a code grid found in the rows of the last process is named
// by every process, process 0 whose log is read among them: the zone grid,
// which process 0 alone holds at its ranking, and a lake grid, of which each
// process holds its rows.
TEST(SetUpStepsMpi, AFractionInACodeGridIsNamedOnEveryProcess) {
  for (const std::string identifier : {"[zone_grid]", "lake_codes"}) {
    SCOPED_TRACE(identifier);
    const bool zones = identifier == "[zone_grid]";
    BasinOptions o;
    const std::string file = zones ? "zones.asc" : "lakes.asc";
    if (!zones) o.standardGrids.push_back("lakes.asc lake_codes 0");
    DividedBasin b(o, [&](const std::string& dir) {
      kalmo_test::GridRows rows = kBasinZones;
      rows[5][4] = 3.5;  // row 6, column 5: zone 3, the last row
      kalmo_test::WriteTextFile(dir + "/in/" + file, kalmo_test::AsciiGrid(rows));
    });
    EXPECT_EQ(b.code, 22) << b.run->console();
    EXPECT_TRUE(b.run->Logged("impossible value in grid " + file + " (" + identifier +
                              "), row 6, column 5: 3.5 read, expected a code: a whole number "
                              "from -2147483648 to 2147483647"))
        << b.run->console();
  }
}
