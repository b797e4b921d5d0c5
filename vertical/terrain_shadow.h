#pragma once
// The shadow the terrain casts for one sun position: rays run over the grid
// away from the sun, carrying the height of the sun's line over the last lit
// cell, and a cell below that line lies in shadow. The walk uses integer
// error terms, one elevation read and one comparison per cell.
//
// A ray that shades a process's cells may start anywhere on the sun-facing
// edges and cross every other process's rows, so each process holds the
// terrain whole (set up once; it does not change) and walks only the rays
// that reach its rows, as far as its rows, writing only its own cells. Of
// the elevations it holds only those a ray reads: the basin's cells and the
// grid's edges.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "framework/model_types.h"

class ShadowTerrain {
 public:
  enum CellKind : std::uint8_t {
    kOutside = 0,  // outside the basin: rays pass over it
    kBasin = 1,    // a basin cell another process shades
    kShaded = 2,   // a basin cell whose shadow is written here
  };

  ShadowTerrain() = default;
  // Every cell outside the basin, no elevations yet, no rows shaded.
  ShadowTerrain(int nrows, int ncols, double cellsize);
  // From whole grids (rows and columns 1..n): the basin is where zone is
  // not nodata; no cell is shaded yet.
  ShadowTerrain(ConstGrid zone, ConstGrid elevation, int nrows, int ncols, double cellsize,
                double nodata);

  int Rows() const { return nrows_; }
  int Columns() const { return ncols_; }
  double CellSize() const { return cellsize_; }
  // The elevation of a basin cell.
  double BasinElevation(int r, int c) const {
    return elevation_[static_cast<std::size_t>(spans_[static_cast<std::size_t>(r)].start + c)];
  }
  // The elevation of a cell a ray reads: a basin cell, or a cell of the
  // grid's edges, where rays start. Other cells hold none (0): rays pass over
  // them without reading it.
  double Elevation(int r, int c) const {
    const RowSpan& s = spans_[static_cast<std::size_t>(r)];
    if (c >= s.first && c <= s.last) return BasinElevation(r, c);
    if (c == 1 || c == ncols_) return edges_[EdgeIndex(r, c)];
    return 0.0;
  }
  std::uint8_t& Kind(int r, int c) { return kind_[Index(r, c)]; }
  std::uint8_t Kind(int r, int c) const { return kind_[Index(r, c)]; }
  // The whole kinds, row after row, and then the elevations a ray reads,
  // for handing them between processes: kinds set anew are followed by
  // PlaceElevations before the elevations are filled.
  std::vector<std::uint8_t>& Kinds() { return kind_; }
  void PlaceElevations();
  std::vector<double>& Elevations() { return elevation_; }
  std::vector<double>& EdgeElevations() { return edges_; }

  // The basin cells of rows for which own(r, c) holds are shaded here.
  template <typename Own>
  void ShadeCells(RowRange rows, Own own) {
    for (int r = rows.first; r <= rows.last; ++r)
      for (int c = 1; c <= ncols_; ++c)
        if (Kind(r, c) != kOutside && own(r, c)) Kind(r, c) = kShaded;
    shadedRows_ = rows;
  }
  // The rows holding the cells of kind kShaded: the rays stop past them.
  RowRange ShadedRows() const { return shadedRows_; }

 private:
  // The columns first..last of row r that hold an elevation, column c at
  // start + c of elevation_: the row's basin cells, every column of the
  // first and last rows. Columns 1 and ncols outside them are held in edges_.
  struct RowSpan {
    int first = 1, last = 0;
    std::ptrdiff_t start = 0;
  };
  std::size_t Index(int r, int c) const {
    return static_cast<std::size_t>(r - 1) * static_cast<std::size_t>(ncols_) +
           static_cast<std::size_t>(c - 1);
  }
  std::size_t EdgeIndex(int r, int c) const {
    return 2 * static_cast<std::size_t>(r - 1) + (c == 1 ? 0 : 1);
  }
  double& Slot(int r, int c);
  int nrows_ = 0, ncols_ = 0;
  double cellsize_ = 0;
  std::vector<std::uint8_t> kind_;
  std::vector<RowSpan> spans_;  // 0..nrows
  std::vector<double> elevation_;
  std::vector<double> edges_;  // columns 1 and ncols of every row
  RowRange shadedRows_{1, 0};
};

// Writes 1 (shadow) or 0 (lit) into every cell of kind kShaded a ray
// reaches; other cells keep their value. azimuth clockwise from north and
// elevation in radians; a cell reached by several rays keeps the last ray's
// value, as in a walk of every ray over the whole grid.
void ComputeTerrainShadow(const ShadowTerrain& terrain, double azimuth, double elevation,
                          Grid shadow);
