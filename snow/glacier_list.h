#pragma once
// Dynamic glaciers on process 0: the list of glaciers with their area,
// volume and elevation bands, built from whole-grid copies of the glacier
// grids, and the yearly geometry update that turns a year's mass balance
// into new glacierized fractions by volume-area scaling.

#include <cstdint>
#include <map>
#include <vector>

#include "framework/diagnostics_log.h"
#include "framework/model_types.h"
#include "snow/glacier_settings.h"

struct GlacierCell {
  int row = 0, column = 0;
};

struct ElevationBand {
  double lower = 0, upper = 0, width = 0;
  std::int64_t cellCount = 0;
  std::vector<GlacierCell> cells;
  std::vector<int> locks;  // 1: the cell cannot take the change being spread
  void Clear() {
    cellCount = 0;
    cells.clear();
    locks.clear();
  }
};

struct GlacierRecord {
  int code = 0;
  double cellSize = 100;
  std::int64_t cellCount = 0;
  double area = 0;    // km2
  double volume = 0;  // 10^6 m3
  double oldArea = 0, oldVolume = 0;
  double scaling = 28.5, exponent = 1.36;
  double minElevation = 10000, maxElevation = -10000;
  int bandCount = 1;
  double cellsToChange = 0, rest = 0;
  std::int64_t assignedCells = 0;
  int extraWeightBand0 = 0;
  int subbasin = 0;
  double balanceSum = 0, oldFractionSum = 0, fractionSum = 0, meanBalance = 0;
  std::vector<ElevationBand> bands;
  // While the update spreads the changes: rows and columns that hold every
  // cell of the glacier's code, so that its scans need not cross the grid.
  int top = 1, bottom = 0, left = 1, right = 0;

  void BuildBands();
  void AddCellToBand(GlacierCell cell, double elevation);
  // Count, area and elevation range before a measurement.
  void ResetMeasure() {
    cellCount = 0;
    area = 0;
    minElevation = 10000;
    maxElevation = -10000;
  }
  // The volume of an area by the volume-area relation.
  double VolumeOf(double a) const;
};

// Whole-grid copies (rows 1..nrows) of the grids the glaciers work on.
struct GlacierGrids {
  Grid fraction = nullptr, codes = nullptr, codesOld = nullptr, fractionOld = nullptr;
  Grid massBalance = nullptr, oldMassBalance = nullptr, firnWater = nullptr;
  ConstGrid elevation = nullptr, subbasins = nullptr;
  Stack firn = nullptr;
  const RowExtent* rowExtent = nullptr;  // 1..nrows
  int nrows = 0, ncols = 0;
  double nodata = -9999, cellsize = 100;
};

class GlacierList {
 public:
  static constexpr double kSmallestArea = 0.0543;  // km2
  static constexpr double kDensityRatio = 0.85;
  static constexpr int kPassesPerGlacier = 31;

  GlacierList(const GlacierGrids& grids, const GlacierSettings& settings, DiagnosticsLog& log)
      : g_(grids), s_(settings), log_(log) {}

  // Off: every scan crosses the whole grid, as the boxes must not change
  // any result.
  void UseBoxes(bool on) { useBoxes_ = on; }
  // The whole-grid copies of the current evaluation.
  void SetGrids(const GlacierGrids& grids) { g_ = grids; }
  // The list from "GlacierCodes", the start volumes and the bands with
  // their cells; a glacier in two subbasins is 84.
  void Build();
  // A negative code selects every glacier.
  void AssignCellsToBands(int code);
  void MeasureGlaciers(int code, bool widenRange);
  void AddGlacierCells(int code);
  void ResetGlacierBalanceSums(int code);
  void UpdateGlacierGeometry();

  // Band steps of fraction f on bands 0..highest, band 0 with its extra
  // weight; returns the change the cells could not take.
  double ChangeBands(GlacierRecord& record, int highest, double f);

  const std::vector<GlacierRecord>& Records() const { return records_; }
  GlacierRecord* Find(int code);

 private:
  template <typename Body>
  void Scan(Body body) const;
  // The cells one glacier's scan can touch, in the order of the whole
  // grid's scan: its box widened by margin while the boxes hold, else all.
  template <typename Body>
  void ScanFor(int code, int margin, Body body);
  void FindBoxes();
  bool Inside(int r, int c) const { return r >= 1 && r <= g_.nrows && c >= 1 && c <= g_.ncols; }
  bool Selected(int cellCode, int code) const { return code < 0 || cellCode == code; }
  bool OnMargin(int r, int c) const;
  GlacierRecord& Append(int code, int subbasin);
  double CellArea(double fraction) const { return fraction * g_.cellsize * g_.cellsize / 1e6; }
  void TakeIntoReference(GlacierRecord& record);
  void MeasureCell(GlacierRecord& record, int r, int c, bool widenAlways);
  void JoinOrFound(int r, int c);
  bool GrowthScan(GlacierRecord& record, int scan);
  std::int64_t CountChangeableCells(ElevationBand& band, double sign) const;
  double ChangeCells(ElevationBand& band, double f);
  void UpdateVolumesFromBalance();
  void Remeasure(GlacierRecord& record, double remaining);
  void DistributeChange(GlacierRecord& record, int position);

  GlacierGrids g_;
  const GlacierSettings& s_;
  DiagnosticsLog& log_;
  std::vector<GlacierRecord> records_;
  std::map<int, std::size_t> index_;
  bool boxes_ = false, useBoxes_ = true;
};
