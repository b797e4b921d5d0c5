#pragma once
// A control-file reader divided among the processes of the test job as the
// set-up leaves it after the zones step (the zone grid scattered, its halo
// exchanged, the zones ranked), with grids given as the grid reading leaves
// them; and its twin of one process, against which every process compares
// the rows it holds.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "decomposition_fixture.h"
#include "framework/grid_registry.h"
#include "framework/parallel.h"
#include "registry_lookup.h"
#include "serial_reader.h"
#include "shared_directory.h"

namespace kalmo_test {

struct SetUpRun {
  Decomposition run;
  defaultini& d;
  SerialReader twin;
  // One directory for the job: grid files are written by every process together.
  SharedDirectory out;
  std::string outputDirectory = out.path() + "/";
  Grid zones = nullptr;  // the zone rows of a process other than 0
  int rank = Parallel::Rank();

  SetUpRun(const std::vector<std::string>& zoneRows, double cellsize,
           int variant = defaultini::kRichardsVariant)
      : run(zoneRows, TimesOf([](int) { return 1.0; })),
        d(*run.reader),
        twin(zoneRows, cellsize, variant) {
    d.soilModelVariant = variant;
    d.DomainUnderSetUp().cellsize = cellsize;
    d.DomainUnderSetUp().nodata = kNodata;
    d.DomainUnderSetUp().firstOwnRow = run.first;
    d.DomainUnderSetUp().lastOwnRow = run.last;
    d.DomainUnderSetUp().cellCounts = &run.counts;
    d.DomainUnderSetUp().haloSend = &run.send;
    d.DomainUnderSetUp().haloReceive = &run.receive;
    d.FilesUnderSetUp().outputDirectory = &outputDirectory;
    if (rank != 0) {
      zones = run.NewGrid(kNodata);
      d.RegisterGrid(1, "zones.asc", zones, nullptr, 1, "[zone_grid]", 0, run.lo(), run.hi());
    }
    d.RankZones(kalmo_test::HolderOf(d).ZoneGridHandle(), nullptr, d.ncols, d.nrows, kNodata);
    kalmo_test::HolderOf(d).MPIScatterGrid(1, nullptr);
    kalmo_test::HolderOf(d).MPIExchangeHaloGrid(1, nullptr);
  }
  ~SetUpRun() {
    // Entries 2 and 3 hold the decomposition's grids, which it frees.
    for (int i = 4; i <= GridRegistry::kLastEntry; ++i) {
      GridEntry& e = run.registry[i];
      if (e.grid) d.FreeMatrix(e.grid, e.firstRow, e.lastRow, 1, d.ncols, d.nrows);
      e.grid = nullptr;
    }
    if (zones) {
      run.FreeGrid(zones);
      run.registry[1].grid = nullptr;
    }
  }
  SetUpRun(const SetUpRun&) = delete;
  SetUpRun& operator=(const SetUpRun&) = delete;

  // The registered grid name of every process, gathered to process 0 and
  // there equal to the twin's cell by cell (context goes into each failure);
  // visit sees the twin's value of every compared cell.
  void ExpectGatheredLikeTwin(const char* name, const std::string& context,
                              const std::function<void(double)>& visit = nullptr) {
    const int entry = RegistryIndex(d, name);
    ASSERT_GT(entry, 0) << name;
    Grid gathered = kalmo_test::HolderOf(d).MPIGatherGridCopy(entry, nullptr);
    const Grid mine = run.size == 1 ? run.registry[entry].grid : gathered;
    if (rank == 0) {
      const Grid whole = twin.Get(name);
      for (int r = 1; r <= d.nrows; ++r)
        for (int c = 1; c <= d.ncols; ++c) {
          if (!twin.Valid(r, c)) continue;
          EXPECT_EQ(mine[r][c], whole[r][c]) << name << " at " << r << "," << c << ", " << context;
          if (visit) visit(whole[r][c]);
        }
    }
    if (gathered) d.FreeMatrix(gathered, 1, d.nrows, 1, d.ncols, d.nrows);
  }

  // As the grid reading leaves a grid: whole on process 0, elsewhere the
  // own cells and the halo cells of the extended rows. Given to the twin too.
  // The halo exchange also writes a peer's nodata into the invalid cells
  // between two pieces of its halo; keepWhole restores process 0's values
  // there, for a grid such as the elevation model whose values outside the
  // zone grid count.
  int Give(const std::string& name, const std::string& fileName, const CellValue& value,
           bool keepWhole = false) {
    twin.Give(name, fileName, value);
    Grid g = run.NewGrid(kNodata);
    auto fill = [&] {
      if (rank == 0)
        for (int r = 1; r <= d.nrows; ++r)
          for (int c = 1; c <= d.ncols; ++c) g[r][c] = value(r, c);
    };
    fill();
    const int index = d.FirstFreeGridEntry();
    d.RegisterGrid(index, fileName, g, nullptr, 1, name, 0, run.lo(), run.hi());
    kalmo_test::HolderOf(d).MPIScatterGrid(index, nullptr);
    kalmo_test::HolderOf(d).MPIExchangeHaloGrid(index, nullptr);
    if (keepWhole) fill();
    return index;
  }
  Grid Get(const std::string& name) {
    const int index = RegistryIndex(d, name);
    return index > 0 ? run.registry[index].grid : nullptr;
  }
  GridEntry& Entry(const std::string& name) { return run.registry[RegistryIndex(d, name)]; }

  bool Own(int r, int c) const { return run.Own(r, c); }
  // A cell of another process that touches one of this process.
  bool Halo(int r, int c) const { return d.Domain().HaloGrid()[r][c] != kNodata; }

  // Compares the grid with the twin's at every cell the predicate picks in
  // rows first..last; the number of cells compared.
  int ExpectLikeTwin(const std::string& name, int first, int last,
                     const std::function<bool(int, int)>& pick) {
    const Grid mine = Get(name);
    const Grid single = twin.Get(name);
    if (!mine || !single) {
      ADD_FAILURE() << name << " missing";
      return 0;
    }
    int compared = 0;
    for (int r = first; r <= last; ++r)
      for (int c = 1; c <= d.ncols; ++c) {
        if (!pick(r, c)) continue;
        ++compared;
        EXPECT_EQ(mine[r][c], single[r][c])
            << name << " at " << r << "," << c << " on process " << rank << " of " << run.size;
      }
    return compared;
  }
  // Own and halo cells: what scatter and halo exchange deliver.
  int ExpectOwnAndHaloLikeTwin(const std::string& name) {
    return ExpectLikeTwin(name, run.lo(), run.hi(),
                          [&](int r, int c) { return Own(r, c) || Halo(r, c); });
  }
};

}  // namespace kalmo_test
