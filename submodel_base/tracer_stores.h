#pragma once
// The tracers a sub-model carries in a store of its own (snow, interception,
// irrigation, silting-up, surface routing): per tracer a storage and a flux
// grid in the registry and a statistics table of the concentrations.

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "framework/model_types.h"
#include "framework/zonalstatistic.h"
#include "submodel_base/tracer_ini_class.h"

class teilmodellklasse;

// One tracer's structures in one sub-model.
struct TracerState {
  std::vector<ZoneRecord> zones;  // 0..nzones
  std::unique_ptr<zonalstatistic> statistic;
  std::string gridFileName;
  int storageEntry = 0;
  int fluxEntry = 0;
  Grid storage = nullptr;
  Grid flux = nullptr;
  // Rows the grids hold: the process's own rows.
  int storageFirstRow = 0, storageLastRow = 0;
  RowRange fluxRows;
};

// The tracers' grids and statistics of the host, 1..tracerCount, the host's
// own to step.
class TracerStores {
 public:
  explicit TracerStores(teilmodellklasse& host) : host_(host) {}
  TracerStores(const TracerStores&) = delete;
  TracerStores& operator=(const TracerStores&) = delete;

  // Sets up the grids and statistics of the tracers the host has taken;
  // errors go to errorWord. The decay factor per host step is written into
  // the shared table. readStorage: the tracers are state, their stored
  // concentrations are read from their grid files.
  void SetUp(int& errorWord, StatisticsEntry* registry, int capacity, bool readStorage);
  // Frees the grids and entries and finishes the tables; a second call finds
  // nothing left.
  void Free();

  TracerState& operator[](std::size_t i) { return states_[i]; }
  const TracerState& operator[](std::size_t i) const { return states_[i]; }
  std::size_t size() const { return states_.size(); }
  std::span<const TracerState> States() const { return states_; }

 private:
  void SetUpTracer(int i, TracerRecord& r, StatisticsEntry* registry, int capacity);
  void MakeStorageGrid(int i, const TracerRecord& r, TracerState& s);
  // The first free registry entry for a tracer grid; none left: error 12.
  int FreeTracerEntry() const;
  // The process's own rows; without a division every row.
  RowRange OwnRows() const;

  teilmodellklasse& host_;
  std::vector<TracerState> states_;  // 1..tracerCount
  bool readStorage_ = false;
};
