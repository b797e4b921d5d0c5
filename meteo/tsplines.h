#pragma once
// Smooth surface through station values on a regular mesh (nR rows of
// stations in each of nC columns): natural cubic splines along every mesh
// column, evaluated on the rows of a spline grid with the cell size as
// spacing, then along every spline row at the nodes some cell needs. A cell
// takes the value of its node; nodes the stations do not bracket get the
// model nodata value, which the interpolator fills by distance weighting.
//
// All coordinates are in the interpolator's (possibly rotated) frame. The
// mesh and the coordinate grids are borrowed. Cell loops cover the rows this
// process holds: the rows whose coordinate-grid pointers are not null.

#include <cstdint>
#include <vector>

#include "framework/memory_handling.h"

// Second derivatives of the natural cubic spline through (x[i], y[i]),
// i = lo..hi, into y2[lo..hi]; a single point gets 0.
void NaturalSplineSecondDerivatives(const double* x, const double* y, std::int64_t lo,
                                    std::int64_t hi, double* y2);

class TSplines final : public memory_handling {
 public:
  // An end slope above this means a natural end.
  static constexpr double kNaturalEnd = 9.9e29;
  // The most nodes of the spline grid and of its work matrices (spline rows
  // times mesh columns): stations far beyond the grid ask for more than a
  // machine holds.
  static constexpr std::int64_t kMaxSplineNodes = std::int64_t{1} << 24;

  TSplines(Grid meshX, Grid meshY, Grid coordX, Grid coordY, std::int64_t nR, double referenceX,
           double referenceY, double spacingX, double spacingY, double nodataThreshold,
           double cornerX, double cornerY, double cellSize, std::int64_t nC,
           std::int64_t targetRows, std::int64_t targetColumns, double modelNodata,
           double meshAngle, double refinement, std::int64_t extension, Grid cellMask,
           DiagnosticsLog* allocationLog = nullptr);
  ~TSplines() override;
  TSplines(const TSplines&) = delete;
  TSplines& operator=(const TSplines&) = delete;

  // Rotates (x, y) about the grid corner by minus the angle (radians).
  virtual void RotatePoint(double& x, double& y, double angle) const;
  // Spline second derivatives over lo..hi with the given end slopes.
  virtual void SecondDerivatives(const double* x, const double* y, std::int64_t lo, std::int64_t hi,
                                 double* y2, double slopeLo, double slopeHi);
  // Value at x of the spline over xa[1..n]; lo and hi keep the bracket between
  // calls so that rising x are cheap. Entry n + 1 must hold the nodata value.
  virtual void Evaluate1D(const double* xa, const double* ya, std::int64_t& lo, std::int64_t& hi,
                          const double* y2, double x, double threshold, double nodata,
                          std::int64_t n, double& out) const;
  // Second derivatives D[r][j] of every mesh column's runs of present values.
  virtual void ColumnSplines(Grid values, Grid secondDerivatives);
  // Fills the target grid from the values and their column derivatives.
  virtual void EvaluateGrid(Grid values, Grid secondDerivatives, Grid target);
  virtual void FindTargetBounds();
  virtual void FillTargetGrid(Grid target) const;
  virtual void MarkNeededNodes();

  // The spline grid: nY rows from ymax down to ymin, nX columns from xmin.
  std::int64_t SplineRows() const { return nY_; }
  std::int64_t SplineColumns() const { return nX_; }
  double SplineXMin() const { return xmin_; }
  double SplineYMin() const { return ymin_; }
  double Spacing() const { return h_; }
  double RotatedReferenceX() const { return rotatedReferenceX_; }
  double RotatedReferenceY() const { return rotatedReferenceY_; }
  // The spline-grid node of a cell; false when the cell is not used or its
  // node lies outside the spline grid.
  bool CellNode(std::int64_t row, std::int64_t column, std::int64_t& nodeRow,
                std::int64_t& nodeColumn) const;

 private:
  // nY and nX from the bounding box, refused (error 1) beyond kMaxSplineNodes.
  void SizeSplineGrid();
  bool Present(double value) const { return value >= nodataThreshold_ + 0.01; }
  bool BlockEmpty() const { return blockRows_ <= 0 || blockColumns_ <= 0; }
  bool HoldsRow(std::int64_t row) const;
  bool NodeInBlock(std::int64_t nodeRow, std::int64_t nodeColumn) const;
  // Splines each run of present values of ya[1..n]; y2 is nodata outside runs.
  void SplineRuns(const double* xa, const double* ya, std::int64_t n, double* y2);
  void EvaluateColumns(Grid values, Grid secondDerivatives);
  void EvaluateRows();

  Grid meshX_, meshY_, coordX_, coordY_, cellMask_;
  std::int64_t nR_, nC_, targetRows_, targetColumns_;
  double referenceX_, referenceY_, spacingX_, spacingY_;
  double nodataThreshold_, cornerX_, cornerY_, modelNodata_, meshAngle_, refinement_;
  std::int64_t extension_;
  double h_ = 0;
  double xmin_ = 0, xmax_ = 0, ymin_ = 0, ymax_ = 0;
  std::int64_t nY_ = 0, nX_ = 0;
  double rotatedReferenceX_ = 0, rotatedReferenceY_ = 0;

  // Needed spline-grid nodes: rows firstRow.., columns firstColumn...
  std::int64_t firstRow_ = 0, lastRow_ = -1, firstColumn_ = 0, lastColumn_ = -1;
  std::int64_t blockRows_ = 0, blockColumns_ = 0;
  Grid nodeBlock_ = nullptr;
  std::vector<std::uint16_t> neededNode_;

  // Per spline row f and mesh column j: the column spline's value at y_f,
  // y_f itself and the column's x there.
  Grid valueWork_ = nullptr, yWork_ = nullptr, xWork_ = nullptr;
  std::vector<double> columnY_, columnValues_, columnDerivatives_;
  std::vector<double> rowDerivatives_;
  std::vector<double> splineScratch_;
};
