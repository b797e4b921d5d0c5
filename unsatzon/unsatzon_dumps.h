#pragma once
// Dump mode of the unsaturated zone: the options the command line gave, the
// process's dump events over the run, and the cell values the dump reads
// beside the column. Outside dump mode the soil-column step sees none of it.

#include <cstdint>
#include <memory>
#include <vector>

#include "framework/model_types.h"
#include "submodel_base/dump_options.h"
#include "unsatzon/column_dump.h"

class teilmodellklasse;
class LayeredSnowPack;
struct CellStepOptions;
struct SoilColumnWork;
struct VegetationLayerGrids;

// The host's grids of a cell that the dump shows beside the column; its own
// fields, linked at set-up after the part is made.
struct DumpCellGrids {
  const ConstGrid& soilTypes;
  const std::vector<Grid>& realTranspiration;           // 0..layers
  const std::vector<VegetationLayerGrids>& vegetation;  // 1..layers
  const int& vegetationLayers;
  const LayeredSnowPack& snowPack;
};

class UnsatzonDumps {
 public:
  // The host's process number names the dump files; its log takes the
  // messages of a stop or a repair.
  UnsatzonDumps(const teilmodellklasse& host, const DumpCellGrids& cell)
      : host_(host), cell_(cell) {}
  UnsatzonDumps(const UnsatzonDumps&) = delete;
  UnsatzonDumps& operator=(const UnsatzonDumps&) = delete;

  // Once before the first step; the options hold for the run.
  void SetOptions(const DumpOptions& options) { options_ = options; }
  const DumpOptions& Options() const { return options_; }
  // Dump events of this process so far; 0 outside dump mode.
  std::int64_t Events() const { return dumper_ ? dumper_->Events() : 0; }
  // In dump mode the step's options take the process's dumper, made at the
  // first step, and the work every thread copies takes the dump arrays.
  void PrepareStep(CellStepOptions& options, SoilColumnWork& initial);
  // The cell values the dump reads beside the column; dump mode only.
  void LoadCell(SoilColumnWork& w, int r, int c) const;

 private:
  const teilmodellklasse& host_;
  DumpCellGrids cell_;
  DumpOptions options_;
  std::unique_ptr<soil_dump::ColumnDumper> dumper_;
};
