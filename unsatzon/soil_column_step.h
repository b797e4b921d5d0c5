#pragma once
// One module sub-step of one cell's soil column with its surface and its
// groundwater table: the water sub-steps each take the water input, let the
// pond and the silting-up water act, take the evapotranspiration out of the
// layers, move water at the table, run the Richards iteration, place the
// table and route what the soil did not take. Works on values the caller
// copied out of the grids and copies back; nothing is allocated.

#include <optional>
#include <vector>

#include "framework/diagnostics_log.h"
#include "framework/model_types.h"
#include "submodel_base/riverflow_entry.h"
#include "unsatzon/column_driver.h"
#include "unsatzon/column_dump.h"
#include "unsatzon/column_heat.h"
#include "unsatzon/column_snow.h"
#include "unsatzon/column_solutes.h"
#include "unsatzon/evapotranspiration_extraction.h"
#include "unsatzon/groundwater_table.h"
#include "unsatzon/soil_column.h"
#include "unsatzon/surface_water.h"
#include "unsatzon/unsatzon_tuning.h"

// One vegetation layer of the cell.
struct CellVegetation {
  bool valid = false;
  double potential = 0;  // mm per model step ("pot_transpiration" k)
  VegetationLayer layer;
  double real = 0;  // mm taken over the module sub-step
};

// Where a water sub-step that needed many passes is logged: process 0
// gives the log, other processes leave it null.
struct SlowSubStepLog {
  DiagnosticsLog* log = nullptr;
  int day = 0, month = 0, hour = 0;
};

// The settings of the cell loop.
struct CellStepOptions {
  ColumnStepInput timing;     // solver, dt_m and the shortest dynamic sub-step
  double moduleSubSteps = 1;  // n_mod
  SiltingUpKind siltingUp = SiltingUpKind::kNone;
  bool groundwaterModel = false;  // "baseflow" comes from a groundwater model
  SlowSubStepLog slowLog;
  const HeatTransferSettings* heat = nullptr;  // null without heat transfer
  const ModelDate* date = nullptr;             // of the step, when known
  soil_dump::ColumnDumper* dumper = nullptr;   // dump mode only
};

// The cell's values read from and written to the grids.
struct CellStepValues {
  // Read.
  double waterInput = 0;  // mm per model step
  double solidSnow = -1;  // mm; negative without the grid
  double snowRunoffFraction = 0;
  double siltingUp = 0;                               // mm of the silting-up grid
  double potentialEvaporation = 0;                    // mm per model step
  double maxPonding = 0;                              // mm; 0 without the grid
  double baseflowFactor = 0, kelsqlatReciprocal = 0;  // of the subbasin
  double baseflowRate = 0;                            // m/s written by a groundwater model
  double clayDepth = 0;                               // m; not positive: no clay layer
  int row = 0, column = 0;
  // The river link's record of a cell that takes water from its river; the
  // cell books its infiltration there after every water sub-step.
  RiverflowEntry* river = nullptr;
  // The cell's part without glacier, whose water the column holds.
  double soilShare = 1;
  bool macropores = true;  // false on a lake cell under its pond
  bool lake = false;       // a lake's cell, whose pond is the lake's
  CellHeatValues heat;
  CellSnowValues snow;  // with layered snow
  // Read and written.
  double ponding = 0;  // mm
  GroundwaterTable table;
  // Written, mm per module sub-step unless said otherwise.
  double directflow = 0, interflow = 0, drainage = 0, baseflow = 0;
  double recharge = 0, percolation = 0, capillaryRise = 0;
  double infiltrationExcess = 0, infiltration = 0, evaporation = 0;
  double riverInfiltration = 0, riverExfiltration = 0, macroporeInfiltration = 0;
  double storageCoefficient = 0;               // of the table's layer
  double waterSubSteps = 0, heatSubSteps = 0;  // n_w and n_h of the cell
  long passes = 0;
  double soluteResidual = 0;  // worst solute balance of the sub-steps (traced)
};

// The worst closure of the per-sub-step water balance of the cells that a
// trace watched: change of soil water and pond against input - outputs.
struct WaterBalanceTrace {
  double worst = 0;  // mm
  long subSteps = 0;
  double clippedWater = 0;  // mm the clip of the contents moved
  double soluteWorst = 0;   // relative closure of the amount solutes
  // Adds another trace, one thread at a time (test runs only).
  void Merge(const WaterBalanceTrace& other);
};

// The work space of one thread: the column and the per-layer arrays of the
// step, made once for the largest column and vegetation layer count.
struct SoilColumnWork {
  // With heat settings the work holds a heat column too, with snow layers
  // above the soil for layered snow.
  SoilColumnWork(int soilLayers, int vegetationLayers, const HeatTransferSettings* heat = nullptr,
                 int snowLayers = 0);
  SoilColumn column;
  std::optional<soil_heat::HeatColumn> heat;
  int snowLayers;
  // Before a cell is loaded: the column, its heat and the latest sub-step's
  // values start empty, so that nothing of the thread's previous cell
  // reaches the cell's dump files, whichever cells the thread and the
  // process computed before it.
  void StartCell();
  // Column arrays over the snow and soil layers: temperatures (element 0 of
  // the soil stack's level 0 without snow), the liquid share of the snow,
  // the conductivity factors of the cell's layers and the macropore inflow.
  std::vector<double> temperature, liquidShare;
  std::vector<soil_heat::ConductivityLayer> conductivity;
  std::vector<double> macropore;
  double* Temperature() { return temperature.data() + snowLayers; }
  double* LiquidShare() { return liquidShare.data() + snowLayers; }
  double* Macropore() { return macropore.data() + snowLayers; }
  soil_heat::ConductivityLayer* Conductivity() { return conductivity.data() + snowLayers; }
  // Soil layers: macropore capacity.
  std::vector<double> macroporeCapacity;
  std::vector<double> supply, drained, demand;
  std::vector<double> pet, etr;            // 0..vegetation layers
  std::vector<CellVegetation> vegetation;  // 1..vegetation layers
  int vegetationLayers;
  // Dump mode: the snapshot of the water sub-step and what the dump reads
  // of the cell beside its column ("real_transpiration" 0..n_lu, land-use
  // codes 1..n_lu, the snow storages, the soil type); the caller fills the
  // cell values when it loads the cell.
  void EnableDump();
  std::optional<soil_dump::Snapshot> snapshot;
  std::vector<double> dumpTranspiration, dumpLanduse;
  soil_dump::ColumnState dumpCell;
  int rootLayers = 0;    // of the latest evapotranspiration extraction
  double inputRate = 0;  // m/s of the latest water sub-step
  // The control cell's per-layer sums over the module sub-step (mm):
  // element 0 of layerEtr the soil evaporation, element l the transpiration
  // taken from layer l; the interflow leaving each layer; the water that
  // entered through the top of the soil column. Kept only while
  // controlCell is set.
  bool controlCell = false;
  std::vector<double> layerEtr, layerInterflow;
  double topInflow = 0;
  // With solutes: their column state; set up before the work is copied to
  // the threads.
  std::optional<ColumnSolutes> solutes;
  ColumnSolutes* Solutes() { return solutes && solutes->Count() > 0 ? &*solutes : nullptr; }
};

// The column must hold the cell's soil type, surface and contents;
// cell.tanBeta, channelDensity and the drainage values are the caller's.
void RunCellModuleStep(SoilColumnWork& w, SoilColumnCell& cell, const SoilColumnSettings& settings,
                       const UnsatzonTuning& tuning, const CellStepOptions& options,
                       CellStepValues& v, WaterBalanceTrace* trace = nullptr);

// The first layer at whose bottom the cumulative thickness reaches depth;
// none for a depth that is not positive or below the column.
int ClayLayer(const SoilColumn& c, double depth);
