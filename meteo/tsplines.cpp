/*
 * Interpolates station values onto target cells in two passes of one-dimensional cubic splines.
 * The constructor fixes the spline grid from the mesh's bounding box, finds the block of nodes the
 * held cells fall on and flags those nodes, so the later passes can skip the rest. ColumnSplines
 * then yields second derivatives per mesh column, and EvaluateGrid needs them along with the same
 * values. Inside it, the column pass fills the work matrices, the row pass turns them into node
 * values, and the last pass copies a node to each cell. The scratch vectors are members shared by
 * these passes.
 */
#include "meteo/tsplines.h"

#include <algorithm>
#include <cmath>
#include <iostream>

#include "framework/cell_loop.h"
#include "framework/error_codes.h"
#include "framework/fatal_error.h"

namespace {

// The tridiagonal solution of the cubic spline; u is scratch over lo..hi.
void SolveSecondDerivatives(const double* x, const double* y, std::int64_t lo, std::int64_t hi,
                            double* y2, double* u, double slopeLo, double slopeHi) {
  // An empty range leaves y2 untouched. One point has no neighbour to take a slope from, so its
  // second derivative is 0.
  if (hi <= lo) {
    if (hi == lo) y2[lo] = 0.0;
    return;
  }
  // A natural end sets the second derivative to 0, while a given slope adds an equation that ties
  // the first two unknowns together.
  if (slopeLo > TSplines::kNaturalEnd) {
    y2[lo] = 0.0;
    u[lo] = 0.0;
  } else {
    const double dx = x[lo + 1] - x[lo];
    y2[lo] = -0.5;
    u[lo] = 3.0 / dx * ((y[lo + 1] - y[lo]) / dx - slopeLo);
  }
  // Forward elimination: y2[i] temporarily holds the factor of y2[i + 1] and u[i] the reduced
  // right side. For x = 0, 1, 2 and y = 0, 1, 0 with natural ends, sig is 0.5, p is 2, y2[1]
  // becomes -0.25 and u[1] becomes -3.
  for (std::int64_t i = lo + 1; i < hi; ++i) {
    const double sig = (x[i] - x[i - 1]) / (x[i + 1] - x[i - 1]);
    const double p = sig * y2[i - 1] + 2.0;
    y2[i] = (sig - 1.0) / p;
    u[i] = (6.0 * ((y[i + 1] - y[i]) / (x[i + 1] - x[i]) - (y[i] - y[i - 1]) / (x[i] - x[i - 1])) /
                (x[i + 1] - x[i - 1]) -
            sig * u[i - 1]) /
           p;
  }
  double qn = 0.0, un = 0.0;
  if (slopeHi <= TSplines::kNaturalEnd) {
    const double dx = x[hi] - x[hi - 1];
    qn = 0.5;
    un = 3.0 / dx * (slopeHi - (y[hi] - y[hi - 1]) / dx);
  }
  y2[hi] = (un - qn * u[hi - 1]) / (qn * y2[hi - 1] + 1.0);
  // Back substitution must run downwards: the y2[k] on the right is still the elimination factor,
  // while y2[k + 1] is already final. In the example above y2[2] is 0, so y2[1] ends as -0.25 * 0
  // - 3 = -3.
  for (std::int64_t k = hi - 1; k >= lo; --k) y2[k] = y2[k] * y2[k + 1] + u[k];
}

}  // namespace

void NaturalSplineSecondDerivatives(const double* x, const double* y, std::int64_t lo,
                                    std::int64_t hi, double* y2) {
  // The solver indexes u with the same lo..hi as the points, so the scratch needs hi + 1 entries
  // even when lo is large.
  std::vector<double> u(static_cast<std::size_t>(std::max<std::int64_t>(hi, 0) + 1));
  // The solver tests for strictly more than kNaturalEnd, so twice that value selects a natural end
  // on both sides.
  SolveSecondDerivatives(x, y, lo, hi, y2, u.data(), 2 * TSplines::kNaturalEnd,
                         2 * TSplines::kNaturalEnd);
}

TSplines::TSplines(Grid meshX, Grid meshY, Grid coordX, Grid coordY, std::int64_t nR,
                   double referenceX, double referenceY, double /*spacingX*/, double spacingY,
                   double nodataThreshold, double cornerX, double cornerY, double cellSize,
                   std::int64_t nC, std::int64_t targetRows, std::int64_t targetColumns,
                   double modelNodata, double meshAngle, double refinement,
                   std::int64_t /*extension: runs are never extended*/, Grid cellMask,
                   DiagnosticsLog* allocationLog)
    : meshX_(meshX),
      meshY_(meshY),
      coordX_(coordX),
      coordY_(coordY),
      cellMask_(cellMask),
      nR_(nR),
      nC_(nC),
      targetRows_(targetRows),
      targetColumns_(targetColumns),
      referenceX_(referenceX),
      referenceY_(referenceY),
      spacingY_(spacingY),
      nodataThreshold_(nodataThreshold),
      cornerX_(cornerX),
      cornerY_(cornerY),
      modelNodata_(modelNodata),
      meshAngle_(meshAngle),
      refinement_(refinement) {
  // Set before SizeSplineGrid, which reports through the log and throws a bare code when there is
  // none.
  log = allocationLog;
  name = "TSplines";
  // The box starts at the reference point and so contains it even when the stations lie to one
  // side.
  xmin_ = xmax_ = referenceX_;
  ymin_ = ymax_ = referenceY_;
  // Only the outer columns are read for x and, below, the outer rows for y. This relies on mesh
  // columns running from west to east and rows from north to south.
  for (std::int64_t r = 1; r <= nR_; ++r) {
    xmin_ = std::min(xmin_, meshX_[r][1]);
    xmax_ = std::max(xmax_, meshX_[r][nC_]);
  }
  for (std::int64_t j = 1; j <= nC_; ++j) {
    ymin_ = std::min(ymin_, meshY_[nR_][j]);
    ymax_ = std::max(ymax_, meshY_[1][j]);
  }
  // A refinement above 1 makes the spline grid finer than the cells: a cell size of 100 with
  // refinement 2 gives a spacing of 50.
  h_ = cellSize / refinement_;
  SizeSplineGrid();

  // Needs the spacing, box and node counts set above, and yields the block size that the
  // allocation below uses.
  FindTargetBounds();
  if (!BlockEmpty()) {
    nodeBlock_ = matrix(1, blockRows_, 1, blockColumns_, blockRows_);
    neededNode_.assign(static_cast<std::size_t>(blockRows_ * blockColumns_), 0);
  }
  MarkNeededNodes();

  // The extra columns give EvaluateRows room for the nodata entry it writes at nC_ + 1.
  valueWork_ = matrix(1, nY_ + 2, 1, nC_ + 2, nY_ + 2);
  yWork_ = matrix(1, nY_ + 2, 1, nC_ + 2, nY_ + 2);
  xWork_ = matrix(1, nY_ + 2, 1, nC_ + 2, nY_ + 2);
  // Indices start at 1 and entry nR_ + 1 holds the closing nodata value, hence nR_ + 2 entries.
  const auto columnSize = static_cast<std::size_t>(nR_ + 2);
  columnY_.assign(columnSize, 0.0);
  columnValues_.assign(columnSize, 0.0);
  columnDerivatives_.assign(columnSize, 0.0);
  rowDerivatives_.assign(static_cast<std::size_t>(nC_ + 2), 0.0);
  splineScratch_.assign(static_cast<std::size_t>(std::max(nR_, nC_) + 2), 0.0);

  rotatedReferenceX_ = referenceX_;
  rotatedReferenceY_ = referenceY_;
  RotatePoint(rotatedReferenceX_, rotatedReferenceY_, meshAngle_);
}

// The added 0.49999 rounds the extent to the nearest whole number of spacings, and one more node
// closes the far end: 1000 / 100 gives 10.49999 and thus 11 rows.
void TSplines::SizeSplineGrid() {
  const double rows = (ymax_ - ymin_) / h_ + 0.49999;
  const double columns = (xmax_ - xmin_) / h_ + 0.49999;
  // Checked as doubles: stations far off the grid would overflow the counts.
  const double limit = static_cast<double>(kMaxSplineNodes);
  // The last test uses the allocated size of a work matrix: trunc(rows) + 3 equals nY_ + 2. A NaN
  // extent fails these comparisons and is refused as well.
  const bool fits = rows >= 0 && columns >= 0 && rows < limit && columns < limit &&
                    (std::trunc(rows) + 3) * static_cast<double>(nC_ + 2) <= limit;
  if (fits) {
    nY_ = static_cast<std::int64_t>(rows) + 1;
    nX_ = static_cast<std::int64_t>(columns) + 1;
    return;
  }
  if (!log) throw error_code::kNoMemory;
  Fatal(*log, error_code::kNoMemory, "the spline grid of the stations, ", rows + 1, " x ",
        columns + 1, " nodes of ", h_, " (from x ", xmin_, " to ", xmax_, ", y ", ymin_, " to ",
        ymax_, "), is larger than the ", kMaxSplineNodes,
        " nodes it may have: are the station coordinates those of the grid?");
}

TSplines::~TSplines() {
  // The bounds repeat those of the allocation, so the counts must not change once the matrices
  // exist.
  FreeMatrix(xWork_, 1, nY_ + 2, 1, nC_ + 2, nY_ + 2);
  FreeMatrix(yWork_, 1, nY_ + 2, 1, nC_ + 2, nY_ + 2);
  FreeMatrix(valueWork_, 1, nY_ + 2, 1, nC_ + 2, nY_ + 2);
  FreeMatrix(nodeBlock_, 1, blockRows_, 1, blockColumns_, blockRows_);
}

// Works in polar form about the corner: the distance stays and the direction loses the angle. With
// the corner at (0, 0), the point (1, 0) and a quarter turn give (0, -1).
void TSplines::RotatePoint(double& x, double& y, double angle) const {
  const double dx = x - cornerX_;
  const double dy = y - cornerY_;
  const double d = std::sqrt(dx * dx + dy * dy);
  double a;
  if (dx != 0.0)
    a = std::atan2(dy, dx);
  else
    a = dy > 0 ? 1.570796326795 : -1.570796326795;
  x = cornerX_ + d * std::cos(a - angle);
  y = cornerY_ + d * std::sin(a - angle);
}

void TSplines::SecondDerivatives(const double* x, const double* y, std::int64_t lo, std::int64_t hi,
                                 double* y2, double slopeLo, double slopeHi) {
  // The scratch is indexed up to hi, so it grows for callers whose range is longer than the mesh.
  if (static_cast<std::int64_t>(splineScratch_.size()) <= hi)
    splineScratch_.resize(static_cast<std::size_t>(hi + 1));
  SolveSecondDerivatives(x, y, lo, hi, y2, splineScratch_.data(), slopeLo, slopeHi);
}

void TSplines::Evaluate1D(const double* xa, const double* ya, std::int64_t& lo, std::int64_t& hi,
                          const double* y2, double x, double threshold, double nodata,
                          std::int64_t n, double& out) const {
  while (lo > 0 && x < xa[lo]) --lo;
  // Below the first point lo is 0: the walk up needs no point 0 to compare to.
  while (lo < n && !(x < xa[lo + 1])) ++lo;
  // After both walks xa[lo] <= x < xa[lo + 1] holds inside the points. From xa[n] onwards lo is n
  // and hi is n + 1, where the nodata entry turns the result into nodata.
  hi = lo + 1;
  while (hi <= n && x > xa[hi]) ++hi;

  const double present = threshold + 0.01;
  // The index tests come first so that entry 0 is not read. A missing value at either end gives
  // nodata, which keeps the spline from bridging a gap.
  if (lo < 1 || lo > n || hi < 2 || hi > n + 1 || ya[lo] < present || ya[hi] < present ||
      y2[lo] < present || y2[hi] < present) {
    out = nodata;
    return;
  }
  const double d = xa[hi] - xa[lo];
  if (d == 0.0) {
    std::cout << "The two input coordinates " << xa[lo] << " (index " << lo << ") \n"
              << "and " << xa[hi] << " (index " << hi
              << ") for the 1-D-Splineevaluation are the same!" << std::endl;
    // On standard output, not in the log: the evaluation knows no log.
    throw error_code::kSplineNodes;
  }
  // A and B are the linear weights and sum to 1; the cubic terms vanish at both points, so the
  // curve passes through them. Between values 0 and 1 at distance 1, with second derivatives 0 and
  // -3, the middle gets 0.5 + 1.125 / 6 = 0.6875.
  const double A = (xa[hi] - x) / d;
  const double B = (x - xa[lo]) / d;
  out =
      A * ya[lo] + B * ya[hi] + ((A * A * A - A) * y2[lo] + (B * B * B - B) * y2[hi]) * d * d / 6.0;
}

void TSplines::SplineRuns(const double* xa, const double* ya, std::int64_t n, double* y2) {
  std::int64_t i = 1;
  while (i <= n) {
    if (!Present(ya[i])) {
      y2[i++] = modelNodata_;
      continue;
    }
    const std::int64_t first = i;
    while (i + 1 <= n && Present(ya[i + 1])) ++i;
    // Each run gets its own natural ends, so points beyond a gap have no influence. With entries
    // 1, 2 and 4 present and 3 missing, the runs are 1..2 and 4..4, and y2 becomes 0, 0, nodata,
    // 0.
    SecondDerivatives(xa, ya, first, i, y2, 2 * kNaturalEnd, 2 * kNaturalEnd);
    ++i;
  }
}

void TSplines::ColumnSplines(Grid values, Grid secondDerivatives) {
  // A single mesh row has nothing to spline along; secondDerivatives keeps what the caller put
  // there.
  if (nR_ <= 1) return;
  for (std::int64_t j = 1; j <= nC_; ++j) {
    // Mesh rows run from north to south; the runs are splined in that order.
    for (std::int64_t r = 1; r <= nR_; ++r) {
      columnY_[r] = meshY_[r][j];
      columnValues_[r] = values[r][j];
    }
    // Second derivatives do not depend on the direction of travel, so EvaluateColumns may read
    // these in reversed order.
    SplineRuns(columnY_.data(), columnValues_.data(), nR_, columnDerivatives_.data());
    for (std::int64_t r = 1; r <= nR_; ++r) secondDerivatives[r][j] = columnDerivatives_[r];
  }
}

void TSplines::EvaluateColumns(Grid values, Grid secondDerivatives) {
  for (std::int64_t j = 1; j <= nC_; ++j) {
    for (std::int64_t k = 0; k < nR_; ++k) {
      // Reverses the column so that y rises with the index, as the bracket search in Evaluate1D
      // expects.
      const std::int64_t r = nR_ - k;
      const double y = meshY_[r][j];
      // A missing station y is replaced by an evenly spaced one counted from the rotated
      // reference, so that nodata does not enter the search as a coordinate.
      columnY_[k + 1] = Present(y) ? y : k * spacingY_ + rotatedReferenceY_;
      columnValues_[k + 1] = values[r][j];
      columnDerivatives_[k + 1] = secondDerivatives[r][j];
    }
    columnY_[nR_ + 1] = columnValues_[nR_ + 1] = columnDerivatives_[nR_ + 1] = modelNodata_;

    std::int64_t lo = 1, hi = 1, g = 2;
    for (std::int64_t f = 1; f <= nY_; ++f) {
      // Row 1 is the northernmost and row nY_ lies at ymin_. CellNode counts its rows the same
      // way, and the two must stay in step.
      const double y = ymin_ + static_cast<double>(nY_ - f) * h_;
      yWork_[f][j] = y;
      double x = meshX_[1][j];
      if (nR_ > 1) {
        // g is the lower of the two mesh rows whose connecting line gives the column's x at this
        // y; it moves south as y falls. North of the first mesh row that line is extended.
        if (y < meshY_[g][j] && g < nR_) ++g;
        const double y0 = meshY_[g - 1][j], y1 = meshY_[g][j];
        x = meshX_[g - 1][j] + (y - y0) * (meshX_[g][j] - meshX_[g - 1][j]) / (y1 - y0);
      }
      xWork_[f][j] = x;
      Evaluate1D(columnY_.data(), columnValues_.data(), lo, hi, columnDerivatives_.data(), y,
                 nodataThreshold_, modelNodata_, nR_, valueWork_[f][j]);
    }
  }
}

void TSplines::EvaluateRows() {
  for (std::int64_t f = firstRow_; f <= lastRow_; ++f) {
    double* xs = xWork_[f];
    double* vs = valueWork_[f];
    // Nodes left as nodata by the column pass split the row into runs here.
    SplineRuns(xs, vs, nC_, rowDerivatives_.data());
    vs[nC_ + 1] = xs[nC_ + 1] = rowDerivatives_[nC_ + 1] = modelNodata_;
    const std::uint16_t* needed =
        &neededNode_[static_cast<std::size_t>((f - firstRow_) * blockColumns_)];
    double* nodes = nodeBlock_[f - firstRow_ + 1];
    // The bracket starts anew for each row and then only moves on, as x rises with k.
    std::int64_t lo = 1, hi = 1;
    for (std::int64_t k = firstColumn_; k <= lastColumn_; ++k) {
      const std::int64_t b = k - firstColumn_ + 1;
      if (!needed[b - 1]) {
        nodes[b] = modelNodata_;
        continue;
      }
      // The centre of the band of x that maps to node column k, as the rows
      // are evaluated at the centre of theirs.
      const double x = xmin_ + (static_cast<double>(k) - 0.5) * h_;
      Evaluate1D(xs, vs, lo, hi, rowDerivatives_.data(), x, nodataThreshold_, modelNodata_, nC_,
                 nodes[b]);
    }
  }
}

void TSplines::EvaluateGrid(Grid values, Grid secondDerivatives, Grid target) {
  // The order is fixed: the rows read valueWork_ and xWork_ from the column pass, and the cells
  // read the nodeBlock_ the rows fill. With an empty block, the cells of the target rows get
  // nodata.
  EvaluateColumns(values, secondDerivatives);
  if (!BlockEmpty()) EvaluateRows();
  FillTargetGrid(target);
}

bool TSplines::HoldsRow(std::int64_t row) const {
  return coordX_[row] && coordY_[row] && (!cellMask_ || cellMask_[row]);
}

// The row must have passed HoldsRow, since its pointers are read unchecked. On false the node
// outputs are left as they were.
bool TSplines::CellNode(std::int64_t row, std::int64_t column, std::int64_t& nodeRow,
                        std::int64_t& nodeColumn) const {
  const double used = modelNodata_ + 0.01;
  // Written as a negated comparison so that NaN also counts as unused, here and for the
  // coordinates below.
  if (cellMask_ && !(cellMask_[row][column] > used)) return false;
  const double x = coordX_[row][column];
  const double y = coordY_[row][column];
  if (!(x > used && y > used)) return false;
  // Rows round to the nearest spline row, columns truncate.
  const double rowOffset = std::trunc((y - ymin_) / h_ + 0.4999);
  // With xmin_ 0 and spacing 100, x = 250 gives offset 2 and column 3, the band from 200 to 300
  // whose centre EvaluateRows uses.
  const double columnOffset = std::trunc((x - xmin_) / h_);
  // Tested as doubles before the casts, which could overflow for far cells. Truncation goes
  // towards zero, so a cell less than one spacing west of xmin_ still gets column 1.
  if (!(rowOffset > -1.0 && rowOffset < static_cast<double>(nY_)) ||
      !(columnOffset > -1.0 && columnOffset < static_cast<double>(nX_)))
    return false;
  nodeRow = nY_ - static_cast<std::int64_t>(rowOffset);
  nodeColumn = static_cast<std::int64_t>(columnOffset) + 1;
  return true;
}

bool TSplines::NodeInBlock(std::int64_t nodeRow, std::int64_t nodeColumn) const {
  return nodeRow >= firstRow_ && nodeRow <= lastRow_ && nodeColumn >= firstColumn_ &&
         nodeColumn <= lastColumn_;
}

void TSplines::FindTargetBounds() {
  // The bounds start inverted, so the first node found sets all four.
  firstRow_ = nY_;
  lastRow_ = 1;
  firstColumn_ = nX_;
  lastColumn_ = 1;
  bool any = false;
  for (std::int64_t row = 1; row <= targetRows_; ++row) {
    if (!HoldsRow(row)) continue;
    for (std::int64_t column = 1; column <= targetColumns_; ++column) {
      std::int64_t nodeRow = 0, nodeColumn = 0;
      if (!CellNode(row, column, nodeRow, nodeColumn)) continue;
      any = true;
      firstRow_ = std::min(firstRow_, nodeRow);
      lastRow_ = std::max(lastRow_, nodeRow);
      firstColumn_ = std::min(firstColumn_, nodeColumn);
      lastColumn_ = std::max(lastColumn_, nodeColumn);
    }
  }
  // The flag is needed because on a grid of one node the inverted start is itself a valid block of
  // one node.
  if (!any) {
    // No cell needs a node: the block stays empty.
    firstRow_ = firstColumn_ = 1;
    lastRow_ = lastColumn_ = 0;
  } else {
    // Widens the block by one node per side within the grid; nodes on this margin that no cell
    // uses stay unflagged and get nodata.
    if (firstRow_ > 1) --firstRow_;
    if (lastRow_ < nY_) ++lastRow_;
    if (firstColumn_ > 1) --firstColumn_;
    if (lastColumn_ < nX_) ++lastColumn_;
  }
  blockRows_ = lastRow_ - firstRow_ + 1;
  blockColumns_ = lastColumn_ - firstColumn_ + 1;
}

void TSplines::MarkNeededNodes() {
  if (BlockEmpty()) return;
  for (std::int64_t row = 1; row <= targetRows_; ++row) {
    if (!HoldsRow(row)) continue;
    for (std::int64_t column = 1; column <= targetColumns_; ++column) {
      std::int64_t nodeRow = 0, nodeColumn = 0;
      if (!CellNode(row, column, nodeRow, nodeColumn) || !NodeInBlock(nodeRow, nodeColumn))
        continue;
      // Row by row from 0, as EvaluateRows reads it: with firstRow_ 3, firstColumn_ 5 and 10 block
      // columns, node (4, 7) is entry 12.
      neededNode_[static_cast<std::size_t>((nodeRow - firstRow_) * blockColumns_ +
                                           (nodeColumn - firstColumn_))] = 1;
    }
  }
}

void TSplines::FillTargetGrid(Grid target) const {
  // Cells only read the node block; each row is written by one thread.
  ForEachRow(log, RowRange{1, static_cast<int>(targetRows_)}, [&](int row) {
    // A null target row is skipped, while a row that exists but is not held is filled with nodata.
    double* out = target[row];
    if (!out) return;
    const bool held = HoldsRow(row);
    for (std::int64_t column = 1; column <= targetColumns_; ++column) {
      std::int64_t nodeRow = 0, nodeColumn = 0;
      const bool covered =
          held && CellNode(row, column, nodeRow, nodeColumn) && NodeInBlock(nodeRow, nodeColumn);
      out[column] = covered ? nodeBlock_[nodeRow - firstRow_ + 1][nodeColumn - firstColumn_ + 1]
                            : modelNodata_;
    }
  });
}
