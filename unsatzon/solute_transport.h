#pragma once
// Solutes carried with the water of one water sub-step through one soil
// column: an explicit upwind balance per layer from the top down, in which
// every outflow is limited by the solute the layer holds and by the water
// that leaves times the solute's highest concentration; then the mixing of
// the saturated zone and the decay. An evaporating solute is held as a
// concentration, any other as an amount (concentration x mm of water), so
// that its concentration in layer l is amount / (1000 theta_l d_l).

#include <vector>

// What the transport needs to know of a solute.
struct SoluteKind {
  bool evaporating = false;
  double maxConc = 0;  // highest concentration a flow carries (amounts only)
};

// The column's water of one water sub-step; arrays indexed 0..n (element 0
// the surface), rates in m/s, positive upwards.
struct SoluteWater {
  int n = 0;
  const double* q = nullptr;         // through the layer bottoms; q[0] the surface
  const double* theta = nullptr;     // at the end of the sub-step
  const double* theta0 = nullptr;    // at its start
  const double* thetaSat = nullptr;  // saturated content
  const double* d = nullptr;         // thickness, m
  const double* z = nullptr;         // layer bottoms, z[0] the surface, m
  const double* interflow = nullptr;
  const double* baseflow = nullptr;  // drained above field capacity
  const double* rising = nullptr;    // brought by a rising groundwater table
  const double* riverIn = nullptr;   // from a river into the layer
  const double* riverOut = nullptr;  // from the layer into a river
  double dt = 0;                     // s
  double f = 0;                      // 1000 dt: rate to mm over the sub-step
  double direct = 0;                 // D, direct flow at the surface
  double interflowSum = 0;           // QIsum
  double riverOutSum = 0;            // Aout
  double baseflowRate = 0;           // the cell's baseflow
  bool groundwaterModel = false;
  double aquiferThickness = 0;  // first aquifer layer, m (with the model)
};

// Per-layer scaling of the outflows, shared by every solute of the cell.
class SoluteScaling {
 public:
  explicit SoluteScaling(int layers);
  // The last transported layer m for the table layer g, and the factors
  // by which the outflows of the layers 1..m are scaled to their water.
  void Prepare(const SoluteWater& w, int g);
  int last = 0;  // m
  std::vector<double> water, ratio, interflow, baseflow, riverOut, q;
  bool Limited(int l) const { return ratio[static_cast<std::size_t>(l)] <= kLimited; }

 private:
  static constexpr double kLimited = 0.99999;
};

// The loads one solute carried out of the column in the sub-step: amounts
// for an amount solute, for an evaporating one the flow-weighted
// concentrations of the three flows.
struct SoluteLoads {
  double interflow = 0, baseflow = 0, riverOut = 0;
  double bottom = 0;   // through the bottom of the deepest layer (amounts)
  double riverIn = 0;  // brought by river infiltration (amounts)
  double rising = 0;   // brought by rising groundwater (amounts)
};

// Moves one solute: x holds levels 0..n and is updated in place, start is
// scratch of the same size. riverValue is the solute's value in the river
// water; groundwater points at the first aquifer layer's value (with the
// groundwater model; updated by the mixing) or is null.
SoluteLoads TransportSolute(const SoluteWater& w, const SoluteScaling& s, int g,
                            const SoluteKind& kind, double riverValue, double* groundwater,
                            double* x, double* start);

// Decay of levels 0..n by factor.
void DecaySolute(double* x, int n, double factor);
