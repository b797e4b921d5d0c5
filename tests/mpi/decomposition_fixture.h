#pragma once
// A model run's decomposition among the processes of the test job: a zone
// grid drawn as text, the speed file in process 0's working directory (each
// process works in a directory of its own, where no other finds it),
// the control-file reader that divides the cells and a model object that
// exchanges along the result.

#include <unistd.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "application/defltuzr.h"
#include "domain_builder.h"
#include "framework/grid_registry.h"
#include "framework/modelobject.h"
#include "framework/parallel.h"
#include "model_object_builder.h"
#include "test_support.h"

namespace kalmo_test {

// Runs the process in a directory of its own for the lifetime of the guard.
class OwnWorkingDirectory {
 public:
  OwnWorkingDirectory() {
    char here[4096];
    if (getcwd(here, sizeof here)) previous_ = here;
    if (chdir(dir_.path().c_str()) != 0) throw std::runtime_error("cannot enter " + dir_.path());
  }
  ~OwnWorkingDirectory() {
    if (chdir(previous_.c_str()) != 0) std::perror("chdir");
  }
  std::string file(const std::string& name) const { return dir_.file(name); }

 private:
  TempDir dir_;
  std::string previous_;
};

// '.' is a nodata cell, a digit the zone code of a valid cell.
inline Grid DrawGrid(memory_handling& owner, const std::vector<std::string>& rows) {
  const int nrows = static_cast<int>(rows.size());
  const int ncols = static_cast<int>(rows[0].size());
  Grid g = owner.matrix(1, nrows, 1, ncols, nrows);
  for (int r = 1; r <= nrows; ++r)
    for (int c = 1; c <= ncols; ++c) {
      const char ch = rows[r - 1][c - 1];
      g[r][c] = ch == '.' ? kNodata : ch - '0';
    }
  return g;
}

// The time each rank is given by the speed file, as its text; empty: none.
using SpeedFiles = std::function<std::string(int rank)>;

// The one speed file of the job, which process 0 reads for every process:
// one time for all where every rank is given the same, else each rank's in
// rank order.
inline std::string SpeedFileText(const SpeedFiles& speed, int size) {
  std::string all;
  bool same = true;
  for (int p = 0; p < size; ++p) {
    same = same && speed(p) == speed(0);
    all += speed(p);
  }
  return same ? speed(0) : all;
}

inline SpeedFiles TimesOf(std::function<double(int rank)> time) {
  return [time](int rank) { return std::to_string(time(rank)) + "\n"; };
}

struct Decomposition {
  CapturedLog captured;
  DiagnosticsLog* log;
  GridRegistry registry;
  std::unique_ptr<defaultini> reader;
  std::unique_ptr<kalmo_test::LinkedModelObject> exchanger;
  std::vector<std::int64_t> counts;
  std::vector<HaloDescriptor> send, receive, strips;
  std::vector<RowExtent> extents;
  int first = 0, last = 0;
  int rank = Parallel::Rank();
  int size = Parallel::Size();

  // Logs into the given log, which outlives a failed division, or its own.
  // A benchmark time stands in for the measured one where no speed file is.
  // plant, when given, makes what stands under the speed file's name on
  // process 0 (a directory, a FIFO) in place of the text.
  Decomposition(const std::vector<std::string>& zoneRows, const SpeedFiles& speed,
                DiagnosticsLog* given = nullptr, std::optional<double> benchmarkTime = std::nullopt,
                const std::function<void(const std::string& path)>& plant = {})
      : log(given ? given : &captured.log()) {
    int errorWord = 0;
    reader = std::make_unique<defaultini>(errorWord, log, "probe.ctl", nullptr, 0,
                                          defaultini::kRichardsVariant, registry.data());
    reader->DomainUnderSetUp().nrows = static_cast<int>(zoneRows.size());
    reader->DomainUnderSetUp().ncols = static_cast<int>(zoneRows[0].size());
    // Every process knows entry 1 from the control file; process 0 holds its grid.
    Grid zones = rank == 0 ? DrawGrid(*reader, zoneRows) : nullptr;
    reader->RegisterGrid(1, "zones.asc", zones, nullptr, 1, "[zone_grid]", 0, 1, reader->nrows);
    {
      OwnWorkingDirectory here;
      const std::string text = speed && rank == 0 ? SpeedFileText(speed, size) : std::string();
      if (plant && rank == 0)
        plant(here.file("MpiSpeedFactor.dat"));
      else if (!text.empty())
        WriteTextFile(here.file("MpiSpeedFactor.dat"), text);
      CellDivision division;
      reader->MakeMPIRegions(division, first, last, benchmarkTime);
      counts = std::move(division.cellCounts);
      send = std::move(division.haloSend);
      receive = std::move(division.haloReceive);
      strips = std::move(division.strips);
    }
    // The reader moves its strips as the set-up's would.
    reader->DomainUnderSetUp().strips = Strips();
    MakeExtents(zones);
    MakeExchanger();
  }
  ~Decomposition() {
    reader->FreeMatrix(registry[1].grid, 1, nrows(), 1, ncols(), nrows());
    const Grid division[] = {Writable(reader->mpiRegions), reader->Domain().HaloGrid()};
    for (Grid g : division) reader->FreeMatrix(g, lo(), hi(), 1, ncols(), nrows());
  }
  Decomposition(const Decomposition&) = delete;
  Decomposition& operator=(const Decomposition&) = delete;

  int nrows() const { return reader->nrows; }
  int ncols() const { return reader->ncols; }
  Grid regions() const { return Writable(reader->mpiRegions); }
  // Rows this process holds: all on process 0, the extended rows elsewhere.
  int lo() const { return rank == 0 ? 1 : (first > 1 ? first - 1 : first); }
  int hi() const { return rank == 0 ? nrows() : (last < nrows() ? last + 1 : last); }
  bool Own(int r, int c) const { return regions()[r][c] == rank; }
  bool Valid(int r, int c) const { return regions()[r][c] != kNodata; }

  Grid NewGrid(double fill) {
    Grid g = reader->matrix(lo(), hi(), 1, ncols(), nrows());
    for (int r = lo(); r <= hi(); ++r)
      for (int c = 1; c <= ncols(); ++c) g[r][c] = fill;
    return g;
  }
  void FreeGrid(Grid g) { reader->FreeMatrix(g, lo(), hi(), 1, ncols(), nrows()); }
  Stack NewStack(int levels, double fill) {
    Stack s = reader->Alloc3DMatrix(lo(), hi(), 1, ncols(), levels, nrows());
    for (int r = lo(); r <= hi(); ++r)
      for (int c = 1; c <= ncols(); ++c)
        for (int k = 0; k <= levels; ++k) s[r][c][k] = fill;
    return s;
  }
  void FreeStack(Stack s) { reader->Free3DMatrix(s, lo(), hi()); }
  // Registers a grid or stack in the first free entry and returns it.
  int Register(const std::string& name, Grid grid, Stack stack, int levels) {
    const int index = reader->FirstFreeGridEntry();
    reader->RegisterGrid(index, name + ".asc", grid, stack, levels, name, 0, lo(), hi());
    return index;
  }

  // This process's share of the divided grid: its own rows, their extents
  // and the division.
  DomainBuilder Share() const {
    return DomainBuilder()
        .Size(ncols(), nrows())
        .OwnRows(first, last)
        .RowExtents(&extents)
        .Division(&counts, &send, &receive, Strips());
  }
  // The strips of the gathers and scatters; null with one process.
  const std::vector<HaloDescriptor>* Strips() const { return size > 1 ? &strips : nullptr; }

  // A model object that finds the exchange grids by name, as sub-models do;
  // place gives what else of the domain it holds.
  void MakeExchanger(const std::function<void(ModelObjectBuilder&)>& place = {}) {
    exchanger = NewExchanger(place);
  }
  std::unique_ptr<kalmo_test::LinkedModelObject> NewExchanger(
      const std::function<void(ModelObjectBuilder&)>& place = {}) {
    ModelObjectBuilder builder(*log);
    builder.Registry(registry.data()).Domain(Share());
    if (place) place(builder);
    auto made = builder.BuildLinked();
    made->name = "exchanger";
    return made;
  }

 private:
  // As the zones step makes them: every row on process 0, the own rows
  // elsewhere, where "MPIRegions" marks the valid cells.
  void MakeExtents(Grid zones) {
    extents = RowExtentsOf(nrows(), ncols(), [&](int r, int c) {
      if (rank == 0) return zones[r][c] != kNodata;
      return r >= first && r <= last && Valid(r, c);
    });
  }
};

}  // namespace kalmo_test
