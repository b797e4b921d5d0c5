#pragma once
// Inverse-distance weighting of a run of cells at once, vectorised over the
// cells: the stations with a valid value are gathered once per step, and the
// reciprocals of weight codes 1000 and 2000 come from a reciprocal estimate
// refined by Newton steps instead of a division per station and cell.

#include <vector>

// The stations with a valid value, in station order.
struct IdwStations {
  std::vector<double> x, y, v;
  void Gather(const double* xs, const double* ys, const double* values, int n, double valid);
};

struct IdwParameters {
  double stretch = 1;  // the anisotropy factor b/a of the x difference
  int code = 2000;     // weight code
  double exponent = 2;
  double radius = 0;   // compared with squared distances for code 2000
  double missing = 0;  // the value of a cell without any weight
};

// out[k] for the cells (x[k], y[k]), k = 0..count-1: the weighted mean of the
// stations, or p.missing where the weights sum to 0. Every cell takes the
// same operations wherever it stands in the run.
void IdwRow(const IdwStations& s, const IdwParameters& p, const double* x, const double* y,
            int count, double* out);
