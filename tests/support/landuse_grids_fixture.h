/*
 * Stands up a single `defaultini` on a small in-memory domain, so that tests can generate the
 * per-layer parameter grids and then advance them date by date. The constructor parses the
 * land-use table from generated text, registers the input grids and hands the layer grids over.
 * After that, `Generate` builds the parameter grids and `Step` updates them for a date. Both work
 * on the one registry that the look-ups read and the destructor empties.
 */
#pragma once
// A control-file reader with a land-use table, the zone grid, the elevation
// model, "albedo", the land-use layer grids (table positions) and a
// "temperature" grid registered by hand, for the per-layer parameter grids
// and their daily update.

#include <omp.h>

#include <memory>
#include <string>
#include <vector>

#include "application/defltuzr.h"
#include "framework/grid_registry.h"
#include "registry_lookup.h"
#include "test_support.h"

namespace kalmo_test {

using Rows = std::vector<std::vector<double>>;

class LanduseGridsFixture {
 public:
  // blocks: the entries of [landuse_table]; zones, elevation and each layer
  // row by row from row 1.
  LanduseGridsFixture(const std::vector<std::string>& blocks, const Rows& zones,
                      const Rows& elevation, const std::vector<Rows>& layers,
                      ModelDate start = {24, 1, 1, 2001}) {
    // Two threads run the parallel cell loops without crowding a busy machine.
    omp_set_num_threads(2);
    // The reader gets the addresses of `error_`, the log and the registry, so those members are
    // declared before `ini_` and outlive it.
    ini_ = std::make_unique<defaultini>(error_, &captured_.log(), "control", nullptr, 0,
                                        defaultini::kRichardsVariant, registry_.data());
    defaultini& r = *ini_;
    // The dimensions must be set before the first `Register` or `Fill`, which size their rows and
    // columns from them.
    r.DomainUnderSetUp().nrows = static_cast<int>(zones.size());
    r.DomainUnderSetUp().ncols = static_cast<int>(zones[0].size());
    r.DomainUnderSetUp().nodata = kNodata;
    r.UseModelTime(ModelTimeSettings{start, ModelDate{0, 0, 0, 0}});
    r.SetLogInterval(1);
    std::string table = "[landuse_table]\n" + std::to_string(blocks.size()) + "\n";
    for (const std::string& block : blocks) table += block + "\n";
    r.controlFile.OpenText(table);
    r.ReadLanduseTable(defaultini::kRichardsVariant);
    Register("zones", zones);
    Register("elevation", elevation);
    Register("albedo", Fill(0.2));
    // Layers count from 1, so slot 0 is a placeholder that later repeats layer 1: two layers give
    // {g1, g1, g2} with a count of 2. At least one layer is required, because slot 1 is read
    // unconditionally.
    std::vector<Grid> layerGrids(1, nullptr);
    for (std::size_t k = 0; k < layers.size(); ++k)
      layerGrids.push_back(Register("landuse" + std::to_string(k + 1), layers[k]));
    layerGrids[0] = layerGrids[1];
    r.LanduseGrids().SetLanduseLayers(layerGrids, static_cast<int>(layers.size()));
    temperature_ = Register("temperature", Fill(0));
  }

  ~LanduseGridsFixture() {
    defaultini& r = *ini_;
    // Goes through the whole registry, so grids added after construction are freed too. Each
    // entry's memory goes before `ReleaseGrid`, while its pointers and row range can still be
    // read.
    for (int i = 1; i <= GridRegistry::kLastEntry; ++i) {
      GridEntry& e = registry_[i];
      if (!e.hasFileName) continue;
      r.FreeMatrix(e.grid, e.firstRow, e.lastRow, 1, r.ncols, r.nrows);
      r.Free3DMatrix(e.stack, e.firstRow, e.lastRow);
      r.ReleaseGrid(i);
    }
    omp_set_num_threads(threads_);
  }

  LanduseGridsFixture(const LanduseGridsFixture&) = delete;
  LanduseGridsFixture& operator=(const LanduseGridsFixture&) = delete;

  defaultini& ini() { return *ini_; }
  GridRegistry& registry() { return registry_; }
  std::string console() const { return captured_.console(); }
  bool Logged(const std::string& text) const {
    return captured_.console().find(text) != std::string::npos;
  }
  int Count(const std::string& text) const {
    const std::string all = captured_.console();
    int n = 0;
    // Moving on by one character counts overlapping matches too: "aa" occurs twice in "aaa".
    for (auto p = all.find(text); p != std::string::npos; p = all.find(text, p + 1)) ++n;
    return n;
  }

  Rows Fill(double value) const {
    return Rows(static_cast<std::size_t>(ini_->nrows),
                std::vector<double>(static_cast<std::size_t>(ini_->ncols), value));
  }

  // Registers a grid over every row at the first free entry.
  Grid Register(const std::string& name, const Rows& values, int writeCode = 0) {
    defaultini& r = *ini_;
    Grid grid = r.matrix(1, r.nrows, 1, r.ncols, r.nrows);
    // The grid counts from 1 and the vectors from 0, so `values[0][0]` lands in `grid[1][1]`.
    for (int row = 1; row <= r.nrows; ++row)
      for (int col = 1; col <= r.ncols; ++col)
        grid[row][col] =
            values[static_cast<std::size_t>(row - 1)][static_cast<std::size_t>(col - 1)];
    r.RegisterGrid(r.FirstFreeGridEntry(), name, grid, nullptr, 1, name, writeCode, 1, r.nrows);
    return grid;
  }

  // Stack-only entries are found as well; 0 means the name is not registered.
  int Entry(const std::string& name) const { return RegistryIndex(*ini_, name, true); }
  Grid Find(const std::string& name) const {
    const int entry = Entry(name);
    return entry ? RegistryEntry(*ini_, entry).grid : nullptr;
  }
  Stack FindStack(const std::string& name) const {
    const int entry = Entry(name);
    return entry ? RegistryEntry(*ini_, entry).stack : nullptr;
  }
  // The name must be registered with a grid, since the result of `Find` is dereferenced unchecked.
  double At(const std::string& name, int row, int col) const { return Find(name)[row][col]; }

  Grid temperature() { return temperature_; }
  // Overwrites the registered grid in place, so no new registration is needed between steps.
  void SetTemperature(double value) {
    for (int row = 1; row <= ini_->nrows; ++row)
      for (int col = 1; col <= ini_->ncols; ++col) temperature_[row][col] = value;
  }

  // Returns the code thrown, 0 when nothing is.
  template <typename F>
  static int Thrown(F&& f) {
    try {
      // Only an `int` is caught; an exception of another type passes through to the test.
      f();
    } catch (int code) {
      return code;
    }
    return 0;
  }

  int Generate() {
    return Thrown(
        [&] { ini_->generateMultiLayerParameterGrids(ini_->LanduseGrids().LanduseLayerCount()); });
  }

  void Step(const ModelDate& date, int minutes) {
    // Unlike `Generate`, this lets a thrown code escape; wrap the call in `Thrown` to check for
    // one.
    ini_->UpdateLanduseParameters(date.hour, date.day, date.month, date.year, minutes);
  }

 private:
  // Initialised before the constructor body lowers the thread count, so it holds the value the
  // destructor restores.
  const int threads_ = omp_get_max_threads();
  CapturedLog captured_;
  GridRegistry registry_;
  int error_ = 0;
  std::unique_ptr<defaultini> ini_;
  Grid temperature_ = nullptr;
};

// The dates of a non-leap or leap year, day by day from 1 January.
inline std::vector<ModelDate> DaysOfYear(std::int64_t year) {
  static const int lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Century years are leap only when divisible by 400: 2000 is, 1900 is not.
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  // Index 0 is 1 January, so index 59 is 29 February in a leap year and 1 March otherwise.
  std::vector<ModelDate> days;
  for (int m = 1; m <= 12; ++m)
    for (int d = 1; d <= lengths[m - 1] + (m == 2 && leap ? 1 : 0); ++d)
      days.push_back(ModelDate{24, d, m, year});
  return days;
}

}  // namespace kalmo_test
