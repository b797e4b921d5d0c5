// The lake water between the processes: the routing computes on process 0,
// the lake cells lie on every process. Each routing step gathers their
// values to process 0 and sends the ponding water (and the tracers' level 0)
// back.
#include "framework/diagnostics_log.h"
#include "framework/fatal_error.h"
#include "framework/grid_registry.h"
#include "framework/parallel.h"
#include "routing/abfluss.h"
#include "routing/wq_table_file.h"

namespace {

std::size_t At(int i) { return static_cast<std::size_t>(i); }

}  // namespace

void abflussmodellklasse::InitLakeGrids(bool interceptionFirst) {
  if (routingConfigured <= 0) return;
  if (processNumber != 0) ReadLakeSection("[lake_model]");
  if (lakeSwitch == 0) return;
  lakeCellsPerRank.assign(At(processCount) + 1, 0);
  if (!FindDeclared("lake_codes")) return;
  FindLakeGrids(interceptionFirst);
  FindExchangeGrids();
  MakeLakeTracerGrids();
  CountLakeCells();
  for (int i = 0; i < processCount; ++i)
    *log << "DEBUG: lakeCellsPerMPIRank[" << i << "] " << lakeCellsPerRank[At(i)] << "[end-entry]";
  // The lakes start from the whole basin's ponding and tracers, and every
  // process gets its lake cells back from them.
  GatherLakes();
  if (processNumber == 0)
    for (auto& r : descriptions) r->StartLakes();
  ScatterLakes();
  lakesSetUp = true;
}

void abflussmodellklasse::FindLakeGrids(bool interceptionFirst) {
  LakeGrids& g = lakeGrids;
  g.tracers.assign(At(tracerCount) + 1, WritableGrid());
  LookUpTogether([&] {
    g.lakeCodes = RequireDeclared("lake_codes");
    // kalmovco's lakes stand in the set-up's top ponding.
    g.ponding = RequireWritable(FindDeclared("ponding_storage") ? "ponding_storage"
                                                                : "ponding_storage_top");
    g.transpiration = RequireDeclared("real_transpiration0");
    g.input = interceptionFirst
                  ? RequireOneOfDeclared("snowcover_outflow", "throughfall0", "precipitation")
                  : RequireOneOfDeclared("throughfall0", "snowcover_outflow", "precipitation");
    for (int i = 1; i <= tracerCount; ++i)
      g.tracers[At(i)] = RequireWritable(FormatText("concstor_tracer_%d_unsatzon_model", i));
  });
  g.interceptionEvaporation = FindDeclared("interception_evaporation0");
  g.snowEvaporation = FindDeclared("snow_evaporation");
  g.ponding = WholeOnProcessZero(g.ponding);
  g.qDownExt = WholeOnProcessZero(FindWritable("q_downext"));
  g.surfaceWater = WholeOnProcessZero(FindWritable("surface_water_taken"));
}

// A grid gathered without a target receives other processes' cells in
// process 0's own copy, which must therefore hold every row.
template <typename Handle>
Handle abflussmodellklasse::WholeOnProcessZero(Handle grid) const {
  if (!grid || processNumber != 0) return grid;
  const auto& e = grid.Entry();
  if (!e.grid || e.firstRow > 1 || e.lastRow < nrows)
    Fatal(*log, error_code::kRequiredGridMissing, "the lakes of ", name, " need the grid ",
          e.internalName, " with every row on process 0 (it holds rows ", e.firstRow, " to ",
          e.lastRow, " of ", nrows, ")");
  return grid;
}

// Level 0 of each tracer's storage at the lake cells travels in a grid of
// its own that process 0 holds over every row: the storage stacks hold only each
// process's own rows.
void abflussmodellklasse::MakeLakeTracerGrids() {
  if (!lakeGrids.tracerLevel0.empty()) return;
  lakeTracerGrids.assign(At(tracerCount) + 1, nullptr);
  lakeGrids.tracerLevel0.assign(At(tracerCount) + 1, 0);
  for (int i = 1; i <= tracerCount; ++i)
    lakeTracerGrids[At(i)] =
        MakeLakeExchangeGrid(FormatText("lake_tracer_%d_level0", i), lakeGrids.tracerLevel0[At(i)]);
  lakeEvapotranspiration =
      MakeLakeExchangeGrid("lake_evapotranspiration", lakeEvapotranspirationEntry);
}

Grid abflussmodellklasse::MakeLakeExchangeGrid(const std::string& internalName, int& entry) {
  const bool whole = processNumber == 0 || firstOwnRow < 1;
  const int first = whole ? 1 : firstOwnRow, last = whole ? nrows : lastOwnRow;
  entry = FirstFreeGridEntry();
  if (entry == 0)
    Fatal(*log, error_code::kNoFreeEntry, "no more free grids in memory, (max. ", 1000, ")!");
  // Zeroed; only lake cells, all valid, are read or written.
  Grid g = NewCellGrid({first, last});
  RegisterGrid(entry, internalName, g, nullptr, 1, internalName, 0, first, last);
  return g;
}

void abflussmodellklasse::FreeLakeExchangeGrid(Grid& grid, int& entry) {
  const GridEntry& e = OwnGrid(entry).Entry();
  const int first = static_cast<int>(e.firstRow), last = static_cast<int>(e.lastRow);
  ReleaseGrid(entry);
  FreeMatrix(grid, first, last, 1, ncols, nrows);
  grid = nullptr;
  entry = 0;
}

// The lake's water leaves by the evaporation of its pond and the soil below
// (and the plants' transpiration the soil feeds); the canopy's and the snow
// pack's evaporation never reached it, as the water it receives is what the
// canopy and the snow let through.
void abflussmodellklasse::ComputeLakeEvapotranspiration() {
  const LakeGrids& g = lakeGrids;
  const ConstGrid total = g.transpiration.Data();
  const ConstGrid canopy = g.interceptionEvaporation.Data(), snow = g.snowEvaporation.Data();
  ForEachOwnLakeCell([&](int r, int c) {
    lakeEvapotranspiration[r][c] =
        total[r][c] - (canopy ? canopy[r][c] : 0.0) - (snow ? snow[r][c] : 0.0);
  });
}

template <typename Visit>
void abflussmodellklasse::ForEachOwnLakeCell(Visit visit) const {
  const ConstGrid lakes = lakeGrids.lakeCodes.Data();
  const int first = firstOwnRow >= 1 ? firstOwnRow : 1;
  const int last = firstOwnRow >= 1 ? lastOwnRow : nrows;
  for (int r = first; r <= last; ++r) {
    const RowExtent e = rowExtent ? (*rowExtent)[At(r)] : RowExtent{1, ncols};
    for (int c = e.first; c <= e.last; ++c) {
      if (zoneGrid[r][c] == nodata || !(lakes[r][c] > nodata)) continue;
      if (mpiRegions && static_cast<int>(mpiRegions[r][c]) != processNumber) continue;
      visit(r, c);
    }
  }
}

void abflussmodellklasse::CountLakeCells() {
  std::int64_t own = 0;
  ForEachOwnLakeCell([&](int, int) { ++own; });
  lakeCellsPerRank[At(processNumber)] = own;
  // The sum over the processes lands on every process.
  Parallel::AllReduceSum(lakeCellsPerRank.data(), lakeCellsPerRank.size());
}

void abflussmodellklasse::CopyTracerLevel0(bool toGrids) {
  for (int i = 1; i <= tracerCount; ++i) {
    const Stack s = lakeGrids.tracers[At(i)].Entry().stack;
    const Grid g = lakeTracerGrids[At(i)];
    ForEachOwnLakeCell([&](int r, int c) {
      if (toGrids)
        g[r][c] = s[r][c][0];
      else
        s[r][c][0] = g[r][c];
    });
  }
}

void abflussmodellklasse::GatherLakes() {
  const LakeGrids& g = lakeGrids;
  const std::vector<std::int64_t>& n = lakeCellsPerRank;
  CopyTracerLevel0(true);
  ComputeLakeEvapotranspiration();
  for (const WritableGrid& h : {g.ponding, g.qDownExt, g.surfaceWater})
    if (h) MPIGatherRegionCells(h, g.lakeCodes, n);
  MPIGatherRegionCells(OwnGrid(lakeEvapotranspirationEntry), g.lakeCodes, n);
  MPIGatherRegionCells(g.input, g.lakeCodes, n, processNumber == 0 ? precOnLakes : nullptr);
  for (int i = 1; i <= tracerCount; ++i)
    MPIGatherRegionCells(OwnGrid(g.tracerLevel0[At(i)]), g.lakeCodes, n);
}

void abflussmodellklasse::ScatterLakes() {
  const LakeGrids& g = lakeGrids;
  MPIScatterRegionCells(g.ponding, g.lakeCodes, lakeCellsPerRank);
  for (int i = 1; i <= tracerCount; ++i)
    MPIScatterRegionCells(OwnGrid(g.tracerLevel0[At(i)]), g.lakeCodes, lakeCellsPerRank);
  CopyTracerLevel0(false);
}

void abflussmodellklasse::FreeLakeTracerGrids() {
  for (int i = 1; i <= tracerCount && At(i) < lakeTracerGrids.size(); ++i)
    FreeLakeExchangeGrid(lakeTracerGrids[At(i)], lakeGrids.tracerLevel0[At(i)]);
  if (lakeEvapotranspiration)
    FreeLakeExchangeGrid(lakeEvapotranspiration, lakeEvapotranspirationEntry);
  lakeTracerGrids.clear();
  lakeGrids.tracerLevel0.clear();
  lakesSetUp = false;
}

// With lakes on every reservoir element is a lake: it finds its cells on the
// set-up grids and keeps its water in the exchange grids, which process 0
// holds over every row.
void abflussmodellklasse::LinkLakeGrids() {
  ReservoirContext& c = reservoirTemplate;
  c.readGrids = readGrids;
  c.lake = lakeSwitch != 0 && totals.sp > 0 && FindDeclared("lake_codes");
  if (!c.lake) return;
  MakeLakeTracerGrids();
  const auto optional = [this](const char* name) { return FindDeclared(name).Data(); };
  LakeCellGrids& g = c.cells;
  LookUpTogether([&] {
    g.lakeCodesEntry = RequireDeclared("lake_codes");
    g.maxPondingEntry = RequireDeclared("max_ponding_storage");
    g.subbasinsEntry = RequireDeclared("zonegrid_soilmodel");
    g.elevationEntry = RequireDeclared("[elevation_model]");
    g.lakeCodes = g.lakeCodesEntry.Data();
    g.maxPonding = g.maxPondingEntry.Data();
    g.subbasins = g.subbasinsEntry.Data();
    g.elevation = g.elevationEntry.Data();
    c.ponding =
        RequireWritable(FindDeclared("ponding_storage") ? "ponding_storage" : "ponding_storage_top")
            .Data();
  });
  g.extents = rowExtent;
  g.zoneCodeMap = zoneCodeMap;
  g.nrows = nrows;
  g.ncols = ncols;
  g.cellsize = cellsize;
  g.nodata = nodata;
  c.transpiration = lakeEvapotranspiration;
  c.fromGround = optional("q_downext");
  c.surfaceWater = optional("surface_water_taken");
  c.precOnLakes = precOnLakes;
  c.tracerLevel0 = lakeTracerGrids;
}
