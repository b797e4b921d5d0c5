#pragma once
// What the glacier part takes from the snow model: at set-up, the grids
// the model registers and owns and its tables; in a step, the grids of the
// cell's own pack and of the step, the settings, and the calls of the
// cell's own pack. It forwards to the model, one reference wide, and is made
// where it is used, so that the per-cell calls stay direct.

#include <cstddef>
#include <string>

#include "snow/snow_slide_step.h"
#include "snow/snowmod.h"

class SnowGlacierHost {
 public:
  explicit SnowGlacierHost(schneemodellklasse& model) : m_(model) {}

  schneemodellklasse& Model() const { return m_; }
  const SnowSettings& Settings() const { return m_.settings; }
  double MeltFactor() const { return m_.meltFactor; }
  ConstGrid Temperature() const { return m_.temperature; }
  Grid Precipitation() const { return m_.precipitation; }
  ConstGrid Elevation() const { return m_.elevation; }
  // The cell's own pack and what the step wrote of it.
  Grid Solid() const { return m_.solid; }
  Grid Liquid() const { return m_.liquid; }
  Grid Total() const { return m_.total; }
  Grid Outflow() const { return m_.outflow; }
  Grid MeltOnly() const { return m_.meltOnly; }
  Grid SnowFraction() const { return m_.snowFraction; }
  Grid RainFraction() const { return m_.rainFraction; }
  SnowLayerStacks& Layers() const { return m_.snowLayers; }
  // The glacier part's own gain and loss by slides of the step; null
  // without.
  Grid SlideGlacierChange() const { return m_.slides ? m_.slides->GlacierChange() : nullptr; }

  bool Computed(int row, int column) const { return m_.Computed(row, column); }
  // A member cell of a response unit, which takes its master's values.
  bool CopiedFromMaster(int row, int column) const { return m_.hruCopy.Skips(row, column); }
  int Zone(int row, int column) const {
    return (*m_.zoneCodeMap)[static_cast<std::size_t>(m_.zoneGrid[row][column])];
  }

  // Set-up: grids registered (or not) and freed by the model at its
  // clean-up, and tables over the model's zones (snowmod.cpp).
  Grid NewGrid(const std::string& fileName, const char* internalName, int writeCode, double start,
               bool wholeRows = false) const {
    return m_.NewGrid(fileName, internalName, writeCode, start, wholeRows);
  }
  Grid StateGrid(const char* internalName, const SnowGridName& g, bool fillHoles,
                 double start) const {
    return m_.StateGrid(internalName, g, fillHoles, start);
  }
  Grid ReadOwnedGrid(const char* internalName, const SnowGridName& g, int fillCode, bool strict,
                     bool wholeRows = false) const {
    return m_.ReadOwnedGrid(internalName, g, fillCode, strict, wholeRows);
  }
  Grid OwnedMatrix(double start) const { return m_.OwnedMatrix(start); }
  void CreateZoneTable(SnowTable& t, const SnowTableName& name, const char* label,
                       int decimals) const {
    m_.CreateZoneTable(t, name, label, decimals);
  }
  StatisticsEntry* StatisticsRegistry() const { return m_.statisticsRegistry; }
  int StatisticsCapacity() const { return m_.statisticsCapacity; }

  // The calls of the cell's own pack (snow_step.cpp, snow_layers.cpp).
  SnowCellInput CellInput(int row, int column) const { return m_.CellInput(row, column); }
  void StepOwnPack(const SnowPackUpdate& update, const SnowCellInput& in, int row,
                   int column) const {
    m_.StepOwnPack(update, in, row, column);
  }
  double UpdatePack(const SnowPackUpdate& update, const SnowCellInput& in, int row, int column,
                    SnowCellState& st, SnowCallFluxes& fluxes) const {
    return m_.UpdatePack(update, in, row, column, st, fluxes);
  }
  void LoadBalance(const SnowPackGrids& g, int row, int column, SnowCellState& st) const {
    m_.LoadBalance(g, row, column, st);
  }
  void StoreBalance(const SnowPackGrids& g, int row, int column, const SnowCellState& st) const {
    m_.StoreBalance(g, row, column, st);
  }
  void HandToLayers(int row, int column, double solidBefore, double airTemperature) const {
    m_.HandGlacierCellToLayers(row, column, solidBefore, airTemperature);
  }

 private:
  schneemodellklasse& m_;
};
