#pragma once
// A small aquifer for the groundwater solver and cell tests: grids held in
// plain vectors (rows and columns 0..n+1), a domain of one process and the
// layers 1..n, with a JSON dump for the Python references.

#include <cmath>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "groundwater/groundwater_domain.h"
#include "test_support.h"

namespace kalmo_test {

class TestGrid {
 public:
  TestGrid(int nrows, int ncols, double value)
      : values_(static_cast<std::size_t>((nrows + 2) * (ncols + 2)), value),
        rows_(static_cast<std::size_t>(nrows + 2)) {
    for (int r = 0; r < nrows + 2; ++r)
      rows_[static_cast<std::size_t>(r)] = &values_[static_cast<std::size_t>(r * (ncols + 2))];
  }
  TestGrid(const TestGrid&) = delete;
  TestGrid& operator=(const TestGrid&) = delete;
  Grid grid() { return rows_.data(); }

 private:
  std::vector<double> values_;
  std::vector<double*> rows_;
};

struct TestAquifer {
  int nrows, ncols;
  std::vector<std::unique_ptr<TestGrid>> owned;
  GroundwaterDomain domain;
  GroundwaterLayers layers;
  std::vector<int> extents;
  std::vector<RowExtent> rowExtent;

  // Every cell valid, zone 1, cell sizes dx and dy; layers with the given
  // storage coefficients, nothing fixed, no leakage.
  TestAquifer(int rows, int cols, int layerCount, double dx = 100, double dy = 100)
      : nrows(rows), ncols(cols) {
    domain.nrows = rows;
    domain.ncols = cols;
    domain.cellsize = dx;
    domain.ownRows = {1, rows};
    rowExtent.assign(static_cast<std::size_t>(rows) + 1, RowExtent{1, cols});
    domain.rowExtent = &rowExtent;
    domain.zone = New(1);
    domain.cellSizeX = New(dx);
    domain.cellSizeY = New(dy);
    layers.resize(static_cast<std::size_t>(layerCount) + 1);
    for (int l = 1; l <= layerCount; ++l) {
      GroundwaterLayer& y = layers[static_cast<std::size_t>(l)];
      for (ConstGrid GroundwaterLayer::*g : {&GroundwaterLayer::b, &GroundwaterLayer::kx,
                                             &GroundwaterLayer::ky, &GroundwaterLayer::s})
        y.*g = New(0);
      for (Grid GroundwaterLayer::*g :
           {&GroundwaterLayer::h, &GroundwaterLayer::o, &GroundwaterLayer::p, &GroundwaterLayer::x,
            &GroundwaterLayer::tx, &GroundwaterLayer::ty, &GroundwaterLayer::qx,
            &GroundwaterLayer::qy, &GroundwaterLayer::balance, &GroundwaterLayer::leakage,
            &GroundwaterLayer::top})
        y.*g = New(0);
      y.fixH = New(kNodata);
      y.fixQ = New(kNodata);
      if (l < layerCount) y.kolmation = New(0);
    }
  }
  Grid New(double value) {
    owned.push_back(std::make_unique<TestGrid>(nrows, ncols, value));
    return owned.back()->grid();
  }
  GroundwaterLayer& Layer(int l) { return layers[static_cast<std::size_t>(l)]; }
  template <typename F>
  void Fill(ConstGrid g, F value) {
    for (int r = 1; r <= nrows; ++r)
      for (int c = 1; c <= ncols; ++c) Writable(g)[r][c] = value(r, c);
  }
  // Interface values 0 beyond the last column and row, as the
  // transmissivity loop leaves them.
  void CloseEdges(int l) {
    for (int r = 1; r <= nrows; ++r) Layer(l).tx[r][ncols] = 0;
    for (int c = 1; c <= ncols; ++c) Layer(l).ty[nrows][c] = 0;
  }

  // The reference input of layer l: R is the leakage balance plus the fixed
  // flux.
  std::string WriteJson(const std::string& path, int l, double dt, double alpha) {
    GroundwaterLayer& y = Layer(l);
    std::ostringstream o;
    o.precision(17);
    const auto array = [&](const char* key, auto value) {
      o << ",\"" << key << "\":[";
      for (int r = 1; r <= nrows; ++r)
        for (int c = 1; c <= ncols; ++c) o << (r + c > 2 ? "," : "") << value(r, c);
      o << "]";
    };
    o << "{\"nrows\":" << nrows << ",\"ncols\":" << ncols << ",\"dx\":" << domain.Dx(1, 1)
      << ",\"dy\":" << domain.Dy(1, 1) << ",\"dt\":" << dt << ",\"alpha\":" << alpha;
    const auto grid = [&](ConstGrid g) { return [g](int r, int c) { return g[r][c]; }; };
    array("S", grid(y.s));
    array("S1", grid(Layer(1).s));
    array("O", grid(y.o));
    array("H", grid(y.h));
    array("Tx", grid(y.tx));
    array("Ty", grid(y.ty));
    array("top", grid(y.top));
    array("R", [&](int r, int c) {
      double source = y.leakage[r][c];
      if (l > 1) source -= Layer(l - 1).leakage[r][c];
      if (y.fixQ[r][c] > kNodata) source += y.fixQ[r][c];
      return source;
    });
    o << ",\"fixH\":[";
    for (int r = 1; r <= nrows; ++r)
      for (int c = 1; c <= ncols; ++c) {
        o << (r + c > 2 ? "," : "");
        if (y.fixH[r][c] == kNodata)
          o << "null";
        else
          o << y.fixH[r][c];
      }
    o << "]}";
    WriteTextFile(path, o.str());
    return path;
  }
};

// The heads a reference prints, row by row, as [row][column] from 1.
inline std::vector<std::vector<double>> ReadReferenceHeads(const std::string& text, int nrows,
                                                           int ncols) {
  std::istringstream in(text);
  std::vector<std::vector<double>> h(static_cast<std::size_t>(nrows) + 1,
                                     std::vector<double>(static_cast<std::size_t>(ncols) + 1));
  for (int r = 1; r <= nrows; ++r)
    for (int c = 1; c <= ncols; ++c)
      in >> h[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)];
  return h;
}

}  // namespace kalmo_test
