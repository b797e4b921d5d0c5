#pragma once
// The shadow the terrain casts for one sun position: rays run over the grid
// away from the sun, carrying the height of the sun's line over the last lit
// cell, and a cell below that line lies in shadow. The walk uses integer
// error terms, one elevation read and one comparison per cell.
//
// A ray that shades a process's cells may start anywhere on the sun-facing
// edges and cross every other process's rows, so each process holds the
// terrain whole (set up once; it does not change) and walks only the rays
// that reach its rows, as far as its rows, writing only its own cells.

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
  // Every cell outside the basin, elevation 0, no rows shaded.
  ShadowTerrain(int nrows, int ncols, double cellsize);
  // From whole grids (rows and columns 1..n): the basin is where zone is
  // not nodata; no cell is shaded yet.
  ShadowTerrain(Grid zone, Grid elevation, int nrows, int ncols, double cellsize, double nodata);

  int Rows() const { return nrows_; }
  int Columns() const { return ncols_; }
  double CellSize() const { return cellsize_; }
  double& Elevation(int r, int c) { return elevation_[Index(r, c)]; }
  double Elevation(int r, int c) const { return elevation_[Index(r, c)]; }
  std::uint8_t& Kind(int r, int c) { return kind_[Index(r, c)]; }
  std::uint8_t Kind(int r, int c) const { return kind_[Index(r, c)]; }
  // The whole arrays, row after row, for handing them between processes.
  std::vector<double>& Elevations() { return elevation_; }
  std::vector<std::uint8_t>& Kinds() { return kind_; }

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
  std::size_t Index(int r, int c) const {
    return static_cast<std::size_t>(r - 1) * static_cast<std::size_t>(ncols_) +
           static_cast<std::size_t>(c - 1);
  }
  int nrows_ = 0, ncols_ = 0;
  double cellsize_ = 0;
  std::vector<double> elevation_;
  std::vector<std::uint8_t> kind_;
  RowRange shadedRows_{1, 0};
};

// Writes 1 (shadow) or 0 (lit) into every cell of kind kShaded a ray
// reaches; other cells keep their value. azimuth clockwise from north and
// elevation in radians; a cell reached by several rays keeps the last ray's
// value, as in a walk of every ray over the whole grid.
void ComputeTerrainShadow(const ShadowTerrain& terrain, double azimuth, double elevation,
                          Grid shadow);
