#pragma once
// The per-cell computations of a groundwater sub-step other than the
// solvers: leakage between layers, the heads at the start of the sub-step,
// transmissivities between cells, flows, oscillations, baseflow and the
// balance with the tracer transport. Each runs over the own rows through the
// cell-loop helper and writes only cells of the rows it is given.

#include <cstdint>
#include <vector>

#include "groundwater/groundwater_domain.h"

// What the soil column hands over for layer 1. ponding and silting are null
// when not used; surfaceLift raises the elevation where the soil column
// measures its table from a higher surface (null: nowhere).
struct SoilColumnGrids {
  ConstGrid elevation = nullptr;
  ConstGrid distance = nullptr;
  ConstGrid ponding = nullptr;
  ConstGrid silting = nullptr;
  Grid surfaceLift = nullptr;
  Grid baseflow = nullptr;
};

// Frozen ground of layer 1: the frozen depth below the table (scaled) or
// the thaw depth (negative below the surface); both null when absent.
struct FrozenGround {
  ConstGrid frozenDepth = nullptr;
  ConstGrid thawDepth = nullptr;
  double scaling = 1;
};

struct OscillationCount {
  std::int64_t count = 0;
  double sum = 0;
  double maximum = 0;
};

// Tracer storages of one tracer, per layer 1..n, and the flux grid that
// takes the new values of the layer being balanced.
struct TracerGrids {
  std::vector<Grid> storage;
  Grid flux = nullptr;
  double decay = 1;  // per sub-step; 1 for a stable tracer
  bool radioactive = false;
};

class GroundwaterCells {
 public:
  GroundwaterCells(const GroundwaterDomain& domain, GroundwaterLayers& layers)
      : d_(domain), layers_(layers) {}

  // Surface of the cell from which the soil column measures its table.
  static double Surface(const SoilColumnGrids& soil, int r, int c) {
    return soil.elevation[r][c] + (soil.surfaceLift ? soil.surfaceLift[r][c] : 0);
  }
  // Head of layer 1 from the soil column's table, with the ponded or silted
  // water where the table reaches the surface.
  static double TableHead(const SoilColumnGrids& soil, int r, int c);

  void Leakage(int l);
  void HeadInit(int l, const SoilColumnGrids& soil, const std::vector<TracerGrids>& tracers);
  void Transmissivity(int l, const FrozenGround& frozen);
  void Flows(int l);
  OscillationCount Oscillations(int l, double allowedChange);
  void Baseflow(const SoilColumnGrids& soil, double dt);
  // volumeAfter, when given, takes the water volume of each cell after the
  // sub-step. The balance grid holds the model step's sum: the first
  // sub-step of a step writes it, the later ones add to it.
  void Balance(int l, double dt, std::vector<TracerGrids>& tracers, Grid volumeAfter,
               bool laterSubStep = false);

 private:
  const GroundwaterDomain& d_;
  GroundwaterLayers& layers_;
  // Per row, summed in row order afterwards.
  std::vector<OscillationCount> rowCounts_;

  GroundwaterLayer& Layer(int l) { return layers_[static_cast<std::size_t>(l)]; }
  // The water volumes entering a cell in the sub-step (negative leaving)
  // through its six faces, with the tracer value carried; count of them.
  int Exchanges(int l, int r, int c, double dt, const TracerGrids* tracer, double* volume,
                double* upstream) const;
  double CellTransmissivity(int l, int r, int c, ConstGrid k, const FrozenGround& frozen,
                            double glacierShare) const;
};
