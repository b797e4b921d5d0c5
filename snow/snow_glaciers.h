#pragma once
// The glaciers of the snow model: their set-up, the path of a glacierized
// cell, the glacier tables, the per-subbasin ice, firn and snow melt
// reservoirs with their state block, and the yearly evaluation of dynamic
// glaciers. The glacier state (glacier_state.h) is theirs alone; what they
// take from the snow model goes through its host window
// (snow_glacier_host.h).

#include <cstdio>
#include <memory>
#include <vector>

#include "framework/diagnostics_log.h"
#include "framework/memory_handling.h"
#include "framework/model_types.h"
#include "snow/glacier_settings.h"
#include "snow/snow_state_block.h"

class ModuleOutputs;
class SnowGlacierHost;
struct GlacierShare;
struct GlacierState;
class HruCopy;
class SnowPackUpdate;
struct SnowGridName;
struct SnowTable;
struct SnowTableName;
struct ZoneRecord;
class teilmodellklasse;

class SnowGlaciers {
 public:
  SnowGlaciers();
  ~SnowGlaciers();
  SnowGlaciers(const SnowGlaciers&) = delete;
  SnowGlaciers& operator=(const SnowGlaciers&) = delete;

  // The subbasins of "zonegrid_soilmodel", 1..n, whether glaciers run or
  // not: the state block always lists them.
  void SetSubbasinCount(int subbasins) { subbasinCount_ = subbasins; }
  int SubbasinCount() const { return subbasinCount_; }
  // Glaciers on (glacier_setup.cpp): [ice_firn], the glacier grids and
  // their checks, the reservoirs at their start contents, the tables over
  // the subbasins (zone records 0..n, code -> 1..n) and the shares.
  void SetUp(const SnowGlacierHost& host, ConstGrid subbasins, std::vector<ZoneRecord> zones,
             std::vector<int> codeMap);
  bool On() const { return state_ != nullptr; }
  // [ice_firn] as the set-up read it; the firn levels follow a stored firn
  // stack.
  const GlacierSettings& Settings() const { return settings_; }
  // What the model's dumps and slides and the tests read; null without
  // glaciers.
  const GlacierState* State() const { return state_.get(); }

  // Reservoirs of zeros over the given subbasins, for the set-up to fill
  // and for a model without glaciers that reads a block back.
  GlacierReservoirs& StartReservoirs(int subbasins);
  // Null without reservoirs.
  const GlacierReservoirs* Reservoirs() const { return reservoirs_.get(); }
  // The [snow_model] block: reads a block whose head was passed into the
  // reservoirs (71 on a mismatch); writes it, zeros without reservoirs.
  void ReadState(DiagnosticsLog& log, std::FILE* file, const std::string& path);
  void WriteState(std::FILE* file) const;

  // The glacier outflow of every subbasin of the last step, mm over the
  // subbasin (index 1..n); null without glaciers. With a target set, the
  // routing copies it there as well.
  const double* Outflow() const;
  void SetOutflowTarget(double* outflow);

  // The step's seasonal melt factors, and the tables begun.
  void BeginStep(const ModelDate& date);
  // The path of a glacierized cell (glacier_step.cpp): the snow of both
  // parts, then the melt of ice and firn once the glacier part is bare;
  // false for a cell without glacier, which the model steps as any other.
  bool CellStep(const SnowGlacierHost& host, int row, int column, const SnowPackUpdate& update);
  // After the cell loop: the glacier tables and the reservoirs' inflows.
  void AddStatistics(const SnowGlacierHost& host);
  // Member cells of response units take their master's glacier state.
  void CopyMasterState(const HruCopy& copy) const;
  // The melt tables closed and the step's inflows through the reservoirs;
  // process 0 alone feeds the total table.
  void RouteMelt(const ModelDate& date, int processNumber);
  // The yearly evaluation of dynamic glaciers: the last step of its day
  // (calendar::EndsDay), min_to_int_end in minutes.
  bool EvaluationStep(const ModelDate& date, double minToIntEnd) const;
  // The yearly evaluation of dynamic glaciers (dynamic_glaciers.cpp): deep
  // packs found or join glaciers, the year's glacier snow becomes firn and
  // process 0 updates the geometry.
  void Evaluate(const SnowGlacierHost& host);
  // What a glacier cell carries to the next step beside the grids a warm
  // start reads: the glacier part's snow evaporation, which the energy
  // balance leaves as it stands on a step without sublimation (method 13);
  // none otherwise.
  std::vector<Grid> CarriedGrids() const;
  // The glacier outputs at the end of a step: the glacier snow pack's
  // grids, then, for dynamic glaciers, the firn stack and their other grids.
  void AddOutputs(ModuleOutputs& outputs) const;
  void FlushTables();
  // The tables finished and the firn stack of the own rows freed.
  void Finish(teilmodellklasse& host, int firstRow, int lastRow);

 private:
  GlacierState& Start();
  // Each subbasin's glacierized and other area, at set-up and after the
  // glaciers changed.
  void Share(const SnowGlacierHost& host);
  // The reservoirs hold mm over the glacierized area: after the areas
  // changed, each content takes the factor that keeps its water; a
  // subbasin's first glacier starts them empty.
  void KeepReservoirWater(const std::vector<GlacierShare>& before);
  void CheckStaticCodes(const SnowGlacierHost& host);
  // Every cell of a subbasin counts in its table by its area; overGlaciers:
  // its glacierized part only, the header giving the subbasins' shares of
  // the glacierized area.
  void CreateSubbasinTable(const SnowGlacierHost& host, SnowTable& t, const SnowTableName& name,
                           const char* label, int decimals = 5, bool overGlaciers = false);
  void CreateDynamicTables(const SnowGlacierHost& host);
  // The outputs of the end of a step, looked up once.
  void FindOutputs(const SnowGlacierHost& host);
  // Dynamic glaciers (dynamic_glaciers.cpp): their grids, checks and firn,
  // and the glacier part's energy-balance grids (glacier_snow_pack.cpp).
  void SetUpDynamic(const SnowGlacierHost& host);
  void ClearZeroCodes(const SnowGlacierHost& host);
  void CheckDynamicGrids(const SnowGlacierHost& host);
  void StartFirn(const SnowGlacierHost& host);
  void SetUpTemperatureGrids(const SnowGlacierHost& host);
  // A glacier state grid: read from its file with [ice_firn] line 24 = 1,
  // else 0 on valid cells (in whole rows for the glacier list).
  Grid StateGrid(const SnowGlacierHost& host, const char* internalName, const SnowGridName& name,
                 int fillCode = 1, bool wholeRows = false);
  void MatchStoredBalances(const SnowGlacierHost& host);
  // The snow of both parts of a glacierized cell by the glacier's index
  // formulas (snow melt rate given) or by the snow method (method 13);
  // both return the glacier-part snow melt of the step.
  double IndexSnowOnCell(const SnowGlacierHost& host, int row, int column, double snowRate);
  double SnowMethodOnCell(const SnowGlacierHost& host, int row, int column,
                          const SnowPackUpdate& update);
  void AddWithoutGlacierStatistics(const SnowGlacierHost& host, int row, int column, int zone);
  // A cell of a subbasin: the glacier tables and the reservoirs' sums.
  void AddCell(const SnowGlacierHost& host, int row, int column);
  void AddMassBalance(const SnowGlacierHost& host, int row, int column, int subbasin, double f);

  int subbasinCount_ = 0;
  GlacierSettings settings_;
  std::unique_ptr<GlacierReservoirs> reservoirs_;
  std::unique_ptr<GlacierState> state_;
};
