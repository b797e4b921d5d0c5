// The soil model's grids and its initial state: the registered state and
// flux grids, the conductivity per step, the topographic offsets, the mean
// deficits and the first total runoff, the glacier subbasins and the
// slope-stability grids.
#include <cmath>

#include "framework/diagnostics_log.h"
#include "framework/fatal_error.h"
#include "framework/grid_registry.h"
#include "framework/row_range.h"
#include "framework/value_check.h"
#include "topmodel/bodenmod.h"

namespace {

constexpr const char* kNoFreeEntry = "no free grid left in memory at position ";

// One row of the table of state grids. The member pointers tie the grid's name in the settings to
// its place in the cells, and start gives a cell's value when the grid is not read from a file.
struct StateGrid {
  SoilGridName SoilModelSettings::*name;
  const char* internalName;
  Grid SoilGrids::*grid;
  double (*start)(const bodenmodellklasse&, int r, int c, int u);
};

// The initial deficit is given as a share of the cell's nfk: with sdIni 0.3 and nfk 200 the cell
// starts at 60.
double StartDeficit(const bodenmodellklasse& m, int r, int c, int u) {
  return m.Parameters().sdIni[static_cast<std::size_t>(u)] * m.Cells().nfk[r][c];
}
// suzIni fills the interflow storage, not the SUZ grid, which starts at 0 in the table below.
double StartInterflow(const bodenmodellklasse& m, int, int, int u) {
  return m.Parameters().suzIni[static_cast<std::size_t>(u)];
}
double Zero(const bodenmodellklasse&, int, int, int) { return 0; }
double One(const bodenmodellklasse&, int, int, int) { return 1; }

constexpr StateGrid kStateGrids[] = {
    {&SoilModelSettings::sd, "saturation_deficite", &SoilGrids::sd, StartDeficit},
    {&SoilModelSettings::suz, "unsaturated_zone_storage", &SoilGrids::suz, Zero},
    {&SoilModelSettings::sif, "interflow_storage", &SoilGrids::sif, StartInterflow},
    {&SoilModelSettings::sbia, "inaktive_soil_moisture", &SoilGrids::sbia, One},
    {&SoilModelSettings::nfkia, "inaktive_field_capacity", &SoilGrids::nfkia, Zero},
    {&SoilModelSettings::ssp, "saturated_soil_partition", &SoilGrids::ssp, Zero},
};

}  // namespace

// StartDeficit reads cells.nfk and the copy below reads cells.sb, so both grids must be filled
// before this runs.
void bodenmodellklasse::RegisterStateGrids() {
  for (const StateGrid& s : kStateGrids)
    ReadOrInitialiseStateGrid(settings.*s.name, s.internalName, cells.*s.grid, s.start);
  cells.sbOld = RegisterNewGrid("$$sbold_grid$$", "soil_storage_old", 0, 0, kNoFreeEntry);
  // The old soil storage starts equal to the current one. It is a copy of its own, so later
  // changes to sb leave it alone.
  for (int r = 1; r <= nrows; ++r)
    for (int c = 1; c <= ncols; ++c) cells.sbOld[r][c] = cells.sb[r][c];
  cells.directflow = RegisterNewGrid(settings.directflow.fileName, "directflow",
                                     settings.directflow.writeCode, 0, kNoFreeEntry);
  cells.interflow = RegisterNewGrid(settings.interflow.fileName, "interflow",
                                    settings.interflow.writeCode, 0, kNoFreeEntry);
  // Only the file name of this grid comes from the control file; its write code is fixed here.
  cells.peakflow = RegisterNewGrid(settings.peakflowFile, "peakflow", 3, 0, kNoFreeEntry);
  // Takes the entry registered last, so no other grid may be registered between these two
  // statements. WriteState writes the peakflow grid through this entry.
  peakflowEntry = ownEntries.back();
}

// Read mode 1 takes the grid from its file; any other mode creates it and fills it cell by cell
// with start, keeping nodata where the zone grid has none.
void bodenmodellklasse::ReadOrInitialiseStateGrid(SoilGridName& grid,
                                                  const std::string& internalName, Grid& g,
                                                  double (*start)(const bodenmodellklasse&, int,
                                                                  int, int)) {
  if (settings.readMode != 1) {
    g = RegisterNewGrid(grid.fileName, internalName, grid.writeCode, 0, kNoFreeEntry);
    for (int r = 1; r <= nrows; ++r)
      for (int c = 1; c <= ncols; ++c)
        g[r][c] = zoneGrid[r][c] != nodata ? start(*this, r, c, SubbasinAt(cells.soilZones[r][c]))
                                           : nodata;
    return;
  }
  const RowRange rows = ReadGrid(grid.fileName, g, 1, true, false, 0, false, false, false, false);
  const int entry = FirstFreeGridEntry();
  // The matrix just read is not registered yet, so it is freed here before the run is given up.
  if (entry == 0) {
    FreeMatrix(g, rows.first, rows.last, 1, ncols, nrows);
    Fatal(*log, error_code::kNoFreeEntry, kNoFreeEntry, GridRegistry::kLastEntry + 1);
  }
  RegisterGrid(entry, grid.fileName, g, nullptr, 1, internalName, grid.writeCode, rows.first,
               rows.last);
  // This path registers the grid directly, so the entry is added to the model's own list by hand.
  ownEntries.push_back(entry);
  // A stored value that is not finite would spread through its subbasin's
  // mean deficit.
  RequireGridValues(entry, ValueCheck::Finite().WithCode(error_code::kGridRead));
}

// Works on a matrix of the model's own, so the grid handed in keeps its values in m/s for whoever
// else reads it.
void bodenmodellklasse::ConvertConductivity() {
  // m/s to mm per step.
  const ConstGrid given = cells.k;
  // The whole grid is copied first, since the conversion below reaches only the model's own rows.
  conductivityPerStep = matrix(1, nrows, 1, ncols, nrows);
  for (int r = 1; r <= nrows; ++r)
    for (int c = 1; c <= ncols; ++c) conductivityPerStep[r][c] = given[r][c];
  const RowRange rows = OwnRows(*this);
  // The step is in minutes: 60 seconds times 1000 mm per metre give the factor 60000. A
  // conductivity of 1e-6 m/s becomes 3.6 mm in a step of 60 minutes. Cells without a subbasin
  // become nodata.
  for (int r = rows.first; r <= rows.last; ++r)
    for (int c = 1; c <= ncols; ++c)
      conductivityPerStep[r][c] =
          SubbasinAt(cells.soilZones[r][c]) != 0 ? given[r][c] * timeInterval * 60000 : nodata;
  // Whatever reads cells.k after this gets mm per step.
  cells.k = conductivityPerStep;
}

// Forms each subbasin's weighted mean lambda of the topographic index and from it q0, then
// replaces the index by the cell's offset from the mean deficit. As ti is overwritten in place,
// this may run only once, and it must run before InitialDeficits, which needs q0 and the offsets.
void bodenmodellklasse::TransformTopography() {
  const RowRange rows = OwnRows(*this);
  std::vector<double> sum(static_cast<std::size_t>(subbasinCount) + 1, 0.0), weight = sum;
  for (int r = rows.first; r <= rows.last; ++r)
    for (int c = 1; c <= ncols; ++c)
      if (const int u = SubbasinAt(cells.soilZones[r][c])) {
        sum[static_cast<std::size_t>(u)] += Weight(r, c) * cells.ti[r][c];
        weight[static_cast<std::size_t>(u)] += Weight(r, c);
      }
  // A subbasin without weight gets nodata as its lambda instead of a division by 0. The
  // exponential of the logarithm less lambda equals 6e7 * timeInterval * tkorr * exp(-lambda), so
  // tkorr must be above 0.
  for (std::size_t u = 1; u < sum.size(); ++u) {
    runoff.lambda[u] = weight[u] != 0 ? sum[u] / weight[u] : nodata;
    runoff.q0[u] = std::exp(std::log(6e7 * timeInterval * parameters.tkorr[u]) - runoff.lambda[u]);
  }
  // With lambda 8 and m 10, an index of 10 becomes an offset of 20, and SpreadMeanDeficits then
  // puts that cell 20 below the mean deficit. The weighted offsets of a subbasin add up to 0, so
  // spreading them keeps its mean.
  for (int r = rows.first; r <= rows.last; ++r)
    for (int c = 1; c <= ncols; ++c)
      if (const int u = SubbasinAt(cells.soilZones[r][c]))
        cells.ti[r][c] = (cells.ti[r][c] - runoff.lambda[static_cast<std::size_t>(u)]) *
                         parameters.m[static_cast<std::size_t>(u)];
}

// Reduces the state grids to one mean per subbasin, derives the first base flow and interflow from
// these means and then hands the mean deficit back to the cells.
void bodenmodellklasse::InitialDeficits() {
  const RowRange rows = OwnRows(*this);
  const std::size_t n = static_cast<std::size_t>(subbasinCount) + 1;
  std::vector<double> sd(n, 0.0), weight(n, 0.0), interflow(n, 0.0);
  for (int r = rows.first; r <= rows.last; ++r)
    for (int c = 1; c <= ncols; ++c)
      if (const int u = SubbasinAt(cells.soilZones[r][c])) {
        const std::size_t i = static_cast<std::size_t>(u);
        const double w = Weight(r, c);
        sd[i] += w * cells.sd[r][c];
        // qiKeep is the share of the storage that stays over a step, so the rest flows out: with
        // 0.9 kept, a storage of 10 gives 1.
        interflow[i] += w * (1 - parameters.qiKeep[i]) * cells.sif[r][c];
        weight[i] += w;
      }
  for (std::size_t u = 1; u < n; ++u) {
    runoff.sdMean[u] = sd[u] / weight[u];
    // Base flow falls exponentially with the mean deficit: it is q0 at a deficit of 0 and about
    // 0.37 of q0 when the deficit equals m.
    runoff.qb[u] = runoff.q0[u] * std::exp(-runoff.sdMean[u] / parameters.m[u]);
    runoff.qi[u] = interflow[u] / weight[u];
  }
  // Comes last because it overwrites the cell deficits that the means above were formed from.
  SpreadMeanDeficits();
}

// Also called by ReadState once the stored means have replaced those of InitialDeficits, so the
// total runoff and the cell deficits follow the stored values. The deficit is not limited: a cell
// whose offset exceeds the mean gets a negative one.
void bodenmodellklasse::SpreadMeanDeficits() {
  const RowRange rows = OwnRows(*this);
  for (std::size_t u = 1; u <= static_cast<std::size_t>(subbasinCount); ++u)
    totalRunoff[u] = runoff.qi[u] + runoff.qb[u];
  for (int r = rows.first; r <= rows.last; ++r)
    for (int c = 1; c <= ncols; ++c)
      if (const int u = SubbasinAt(cells.soilZones[r][c]))
        cells.sd[r][c] = runoff.sdMean[static_cast<std::size_t>(u)] - cells.ti[r][c];
}

// Without an ice_firn grid the model's glacier data stay as they are. One cell with a value above
// nodata is enough to mark its whole subbasin, even if the value is 0.
void bodenmodellklasse::FindGlaciers() {
  const GridView iceFirn = FindDeclared("ice_firn");
  if (!iceFirn) return;
  cells.iceFirn = iceFirn.Data();
  runoff.glacier.assign(static_cast<std::size_t>(subbasinCount) + 1, 0);
  const RowRange rows = OwnRows(*this);
  for (int r = rows.first; r <= rows.last; ++r)
    for (int c = 1; c <= ncols; ++c)
      if (const int u = SubbasinAt(cells.soilZones[r][c]); u && cells.iceFirn[r][c] > nodata)
        runoff.glacier[static_cast<std::size_t>(u)] = 1;
}

// Links all the stability grids or none. cells.stability is set last, so once it is set by this
// method the inputs are linked too.
void bodenmodellklasse::LinkStabilityGrids() {
  const std::pair<const char*, ConstGrid SoilGrids::*> stability[] = {
      {"root_cohesion", &SoilGrids::rootCohesion},
      {"soil_cohesion", &SoilGrids::soilCohesion},
      {"wet_soil_density", &SoilGrids::wetDensity},
      {"internal_friction_angle", &SoilGrids::friction},
      {"soil_depth", &SoilGrids::soilDepth},
      {"slope_angle", &SoilGrids::slope},
  };
  // The index is the one the step writes.
  const WritableGrid index = FindWritable("soil_stability_index");
  if (!index) return;
  // This loop only looks; the next one links. A grid missing at the end of the list therefore
  // leaves no earlier one linked.
  for (const auto& [gridName, field] : stability)
    if (!FindDeclared(gridName)) return;
  for (const auto& [gridName, field] : stability) cells.*field = FindDeclared(gridName).Data();
  cells.stability = index.Data();
}
