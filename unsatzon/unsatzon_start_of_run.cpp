// The glacier share of every subbasin and the soil water at model start.
#include <algorithm>
#include <cstdio>
#include <string>

#include "framework/diagnostics_log.h"
#include "framework/grid_registry.h"
#include "framework/parallel.h"
#include "framework/text_log.h"
#include "unsatzon/unsatzon.h"

namespace {

// Appends a line, format with its one value, to the text log of the
// process.
void AppendModelLog(DiagnosticsLog& log, int rank, const std::string& format, double value) {
  std::string line(static_cast<std::size_t>(std::snprintf(nullptr, 0, format.c_str(), value)), ' ');
  std::snprintf(line.data(), line.size() + 1, format.c_str(), value);
  TextLog::Append(log, TextLog::Name(rank), line);
}

// Process 0's copy of every row of the entry's grid; with one process the
// grid itself.
struct WholeGrid {
  SubModelGrids& o;
  Grid copy;
  ConstGrid rows;
  WholeGrid(SubModelGrids& owner, const GridView& grid)
      : o(owner), copy(owner.MPIGatherGridCopy(grid)), rows(copy ? copy : grid.Data()) {}
  ~WholeGrid() {
    if (copy) o.FreeMatrix(copy, 1, o.nrows, 1, o.ncols, o.nrows);
  }
  WholeGrid(const WholeGrid&) = delete;
  WholeGrid& operator=(const WholeGrid&) = delete;
};

}  // namespace

double unsatzonmodellklasse::Glacier(int r, int c) const {
  return glacier ? std::clamp(glacier[r][c], 0.0, 1.0) : 0.0;
}

void unsatzonmodellklasse::ShareGlaciers() {
  if (!FindDeclared("ice_firn") && !FindDeclared("GlacierMassBalance")) return;
  GridView entry;
  if (FindDeclared("GlacierizedCells") && FindDeclared("GlacierMassBalance")) {
    entry = RequireDeclared("GlacierizedCells");
    glacierOld = Linked("GlacierizedCellsOld");
    glacierResizing = true;
    NamedOutput immobilised = settings.Table(UnsatzonTable::kSb2);
    immobilised.fileName = ImmobilisedTableName(immobilised.fileName);
    statistics.Create(
        immobilised,
        "immobilised or mobilised soil water by glacier resizing 0..profile depth per zone ", 5,
        kImmobilisedTableKind);
  } else {
    entry = RequireDeclared("ice_firn");
  }
  glacier = entry.Data();
  glacierShare.assign(static_cast<std::size_t>(soilZoneCount) + 1, {});
  // Every process takes part in the gathers; process 0 then sums.
  const WholeGrid zones(*this, FindDeclared("[zone_grid]")),
      codes(*this, FindDeclared("zonegrid_soilmodel")), share(*this, entry);
  if (processNumber == 0)
    for (int r = 1; r <= nrows; ++r) {
      const RowRange columns = StoredColumnsOf(r);
      for (int c = columns.first; c <= columns.last; ++c) {
        if (zones.rows[r][c] == nodata) continue;
        const int code = static_cast<int>(codes.rows[r][c] + 0.5);
        if (code < 0 || code > soilLargestZoneCode) continue;
        const int i = (*soilZoneCodeMap)[static_cast<std::size_t>(code)];
        if (i < 1) continue;
        SubbasinGlacierShare& s = glacierShare[static_cast<std::size_t>(i)];
        const double g = share.rows[r][c];
        if (g > 0) {
          s.hasGlacier = true;
          s.glacierCells += g;
          s.freeCells += 1 - g;
        } else {
          s.freeCells += 1;
        }
      }
    }
  Parallel::Barrier();
  Parallel::Broadcast(glacierShare.data(), glacierShare.size() * sizeof(SubbasinGlacierShare), 0);
}

double unsatzonmodellklasse::ControlPointWater() const {
  const int row = settings.controlRow, column = settings.controlColumn;
  const SoilTypeRecord& soil = SoilAt(row, column);
  double w = 0;
  for (int l = 1; l <= maxSoilLayers; ++l)
    w += theta[row][column][l] * soil.thickness[static_cast<std::size_t>(l)] * 1000;
  return w;
}

StartWaterSums unsatzonmodellklasse::SoilWaterSums() const {
  const int n = maxSoilLayers;
  // In row order on one thread, so that the sums do not depend on threads.
  double sums[4] = {0, 0, 0, 0};
  const RowRange own = OwnRows(*this);
  for (int r = own.first; r <= own.last; ++r) {
    const RowRange columns = StoredColumnsOf(r);
    for (int c = columns.first; c <= columns.last; ++c) {
      if (!OwnedValid(r, c) || zoneGrid[r][c] <= 0) continue;
      const SoilTypeRecord& soil = SoilAt(r, c);
      const double g = Glacier(r, c);
      const double weight = relCellArea ? relCellArea[r][c] : 1.0;
      double water = 0, saturated = 0;
      for (int l = 1; l <= n; ++l) {
        const double d = soil.thickness[static_cast<std::size_t>(l)];
        water += theta[r][c][l] * d;
        saturated += soil.theta_sat[static_cast<std::size_t>(l)] * d;
      }
      // The water is weighted by the cell's area like the areas it is shared by.
      sums[0] += weight * water * (1 - g);
      sums[1] += weight * saturated * g;
      sums[2] += relCellArea ? weight * (1 - g) + g : 1.0;
      sums[3] += relCellArea ? weight * g + (1 - g) : 1.0;
    }
  }
  Parallel::ReduceSum(sums, 4, 0);
  return {sums[0], sums[1], sums[2], sums[3]};
}

namespace {

// The three catchment lines of process 0 at model start or end.
void LogCatchmentWater(DiagnosticsLog& log, const StartWaterSums& s, const char* when) {
  const double unglacierized = s.unglacierizedArea > 0 ? s.unglacierized / s.unglacierizedArea : 0;
  const double glacierized = s.glacierizedArea > 0 ? s.glacierized / s.glacierizedArea : 0;
  const std::string all =
      std::string("mean soil water content for all cells at ") + when + ": %lf m^3/m^2\n";
  const std::string free =
      std::string(
          "mean soil water content for unglacierized or only partly unglacierized cells "
          "at ") +
      when + ": %lf m^3/m^2\n";
  const std::string glacier =
      std::string("mean soil water content for partly or completely glacierized cells at ") + when +
      ": %lf m^3/m^2\n";
  AppendModelLog(log, 0, all, glacierized + unglacierized);
  AppendModelLog(log, 0, free, unglacierized);
  AppendModelLog(log, 0, glacier, glacierized);
}

}  // namespace

void unsatzonmodellklasse::LogStartWater() {
  // The sums are summed by every process before any builds a text of its
  // own, so that a process whose text fails meets no collective alone.
  const StartWaterSums sums = SoilWaterSums();
  if (points.Here()) {
    const std::string format =
        "soil water content (for control point r=" + std::to_string(settings.controlRow) +
        " c=" + std::to_string(settings.controlColumn) + ") at model-start: %lf mm\n";
    AppendModelLog(*log, processNumber, format, ControlPointWater());
  }
  if (processNumber != 0) return;
  startWater = sums;
  LogCatchmentWater(*log, sums, "model-start");
}

void unsatzonmodellklasse::LogEndWater() {
  const StartWaterSums sums = SoilWaterSums();
  if (points.Here()) {
    const std::string format =
        "(mpi_rank " + std::to_string(processNumber) +
        ") soil water content (control point r=" + std::to_string(settings.controlRow) +
        " c=" + std::to_string(settings.controlColumn) + ") at model-end: %lf mm\n";
    AppendModelLog(*log, processNumber, format, ControlPointWater());
  }
  if (processNumber == 0) LogCatchmentWater(*log, sums, "model-end");
}
