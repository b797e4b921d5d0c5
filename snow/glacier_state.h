#pragma once
// What the snow model keeps for glaciers: the glacier grids of the cell
// path, the per-subbasin shares and the glacier outflow handed to the
// unsaturated zone every step. The [ice_firn] settings stay with the glacier
// part (snow_glaciers.h).

#include <memory>
#include <vector>

#include "framework/model_types.h"
#include "framework/row_ordered_sums.h"
#include "snow/glacier_list.h"
#include "snow/snowmod.h"

// A subbasin's glacierized and other area, each a sum of cell fractions
// weighted by "RelCellArea" (1 without it).
struct GlacierShare {
  bool hasGlacier = false;
  double glacier = 0, other = 0;
  double Share() const { return glacier + other > 0 ? glacier / (glacier + other) : 0; }
};

struct GlacierState {
  ConstGrid glacier = nullptr;    // "ice_firn" (codes) or "GlacierizedCells"
  ConstGrid debris = nullptr;     // "debris_on_glaciers"
  ConstGrid radiation = nullptr;  // G_r for methods 2, 12 and 13
  Grid meltFirn = nullptr, meltIce = nullptr;
  // The snow pack on the glacierized part and its outflow of the step;
  // static glaciers keep them unregistered.
  Grid solid = nullptr, liquid = nullptr, total = nullptr, melt = nullptr;
  double snowFactorMean = 0, snowFactorAmplitude = 0, iceFactorMean = 0, iceFactorAmplitude = 0;
  double snowFactor = 0, iceFactor = 0;  // of the current step
  // The subbasins: grid, zone records 0..n, code -> 1..n.
  ConstGrid subbasins = nullptr;
  std::vector<ZoneRecord> subbasinZones;
  std::vector<int> subbasinMap;
  std::vector<GlacierShare> shares;  // 1..n
  // The tables over subbasins; the total is formed from the reservoirs.
  SnowTable firnTable, iceTable, snowOnIceTable, totalTable;
  // Per subbasin, the step's count and weight of its cells as the melt
  // tables take them: the total table's, whichever tables are written, so
  // that its outflow, mm over the subbasin, weighs by the subbasin's area.
  std::vector<ZoneRecord> glacierCells;
  // The snow beside the glaciers, over zones; off for static glaciers.
  SnowTable withoutGlaciersTable;
  // Per subbasin, mm over the subbasin: the step's inflows into the three
  // reservoirs, area-weighted over all its cells, and the outflow.
  std::vector<double> inflowIce, inflowFirn, inflowSnow;
  std::vector<double> outflow;
  // Per subbasin i, the sums over its cells, alike on every division of the
  // rows: records 2i and 2i + 1, zeroed by StartSums, the same on every
  // process after EndSums.
  RowOrderedSums sums;
  std::vector<ZoneRecord> sumRecords;
  std::vector<ZoneRecord*> sumTargets;
  void StartSums(modelobject& o, ConstGrid zones, std::size_t subbasins);
  void EndSums();
  double* outflowTarget = nullptr;  // the unsaturated zone's array, when wired

  // Dynamic glaciers: the glacier grids with their registry entries, the
  // firn levels and the tables of firn and mass balance; the elevation and
  // the subbasins go with them to process 0 every evaluation.
  Grid fraction = nullptr, codes = nullptr, fractionOld = nullptr, codesOld = nullptr;
  Grid massBalance = nullptr, oldMassBalance = nullptr, firnWater = nullptr;
  Stack firn = nullptr;
  // Dynamic glaciers change the glacier fraction and codes of the set-up.
  WritableGrid fractionEntry, codesEntry, fractionOldEntry, codesOldEntry;
  WritableGrid massBalanceEntry, oldMassBalanceEntry, firnEntry;
  GridView elevationEntry, subbasinEntry;
  SnowTable firnWaterTable, massBalanceTable, massBalanceGlacierTable;
  // The glacier part's energy balance (energy-balance snow methods) and
  // snow evaporation.
  SnowPackGrids snowPack;
  WritableGrid evaporationEntry;
  // What the end of a step writes: the glacier snow pack, then, for dynamic
  // glaciers, after the firn stack, their other grids.
  std::vector<WritableGrid> outputs, dynamicOutputs;
  // Process 0 only.
  std::unique_ptr<GlacierList> list;
  std::vector<RowExtent> wholeRows;
};
