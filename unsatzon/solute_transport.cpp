#include "unsatzon/solute_transport.h"

#include <algorithm>

namespace {

// Below this start content a layer gives nothing out of its own store.
constexpr double kDryLayer = 0.001;

// The face values of one layer of one solute.
struct LayerFluxes {
  double top = 0, bottom = 0, interflow = 0, baseflow = 0, riverOut = 0, riverIn = 0;
  double rising = 0;
};

// The column, its scaling and the solute at hand.
struct SoluteColumn {
  const SoluteWater& w;
  const SoluteScaling& s;
  const SoluteKind& kind;
  double groundwaterValue;  // of the first aquifer layer; 0 without the model
  double* x;                // current values
  const double* a;          // start values

  std::size_t I(int l) const { return static_cast<std::size_t>(l); }
  double Cap(double rate) const { return rate * kind.maxConc * w.f; }
  // The solute that the rate rate takes out of layer l's own store.
  double Share(double rate, int l) const {
    return w.theta0[l] > kDryLayer ? (w.dt * rate / w.d[l]) * a[l] / w.theta0[l] : 0.0;
  }
  // The solute of the level above l that the cut-off part cut of a scaled
  // outflow carries; surface requires D - q0 > 0 at l = 1 unless any
  // non-zero difference will do.
  double CutOff(int l, double cut, bool anyDifference) const {
    if (l == 1) {
      const double rest = w.direct - w.q[0];
      const bool ok = anyDifference ? rest != 0 : rest > 0;
      return ok ? std::max(0.0, x[0]) * cut / rest : 0.0;
    }
    const double water = w.theta[l - 1] * 1000 * w.d[l - 1];
    return w.theta[l - 1] > 0 ? cut * w.f * std::max(0.0, x[l - 1]) / water : 0.0;
  }
  // A lateral outflow with its scaled rate.
  double Lateral(int l, double rate, double scaled, bool anyDifference) const {
    double v;
    if (!s.Limited(l)) {
      v = Share(rate, l);
    } else {
      v = Share(scaled, l);
      const bool wetAbove = anyDifference && l == 1 ? true : w.theta0[l - 1] > kDryLayer;
      if (wetAbove) v += CutOff(l, rate - scaled, anyDifference);
    }
    return std::max(0.0, std::min(v, Cap(rate)));
  }
  double RisingLoad(int l) const {
    return w.groundwaterModel ? groundwaterValue * w.rising[l] * w.f : 0.0;
  }
  double RiverLoad(int l, double riverValue) const {
    return w.riverIn[l] > 0 ? w.riverIn[l] * riverValue * w.f : 0.0;
  }

  LayerFluxes AmountLayer(int l, double above, double riverValue) const;
  LayerFluxes ConcentrationLayer(int l, double above, double riverValue) const;
  double AmountTop() const;
  double AmountBottom(int l) const;
};

double SoluteColumn::AmountTop() const {
  const double q0 = w.q[0];
  if (q0 < 0) {
    const double rest = w.direct - q0;
    return rest > 0 ? std::min(Cap(-q0), (-q0 / rest) * a[0]) : 0.0;
  }
  return -std::min(Cap(q0), Share(q0, 1));
}

// The deepest layer gives through its bottom what its own water carries
// there, as every other layer: passing on all it receives would move solute
// without water and past the cap of the face.
double SoluteColumn::AmountBottom(int l) const {
  const int n = w.n;
  const double ql = w.q[l];
  if (ql > 0) {
    if (l == n) return 0;
    const double below =
        w.theta0[l + 1] > kDryLayer ? (w.dt * -ql / w.d[l + 1]) * a[l + 1] / w.theta0[l + 1] : 0.0;
    return std::max(Cap(-ql), below);
  }
  if (!s.Limited(l)) return std::max(0.0, std::min(Share(-ql, l), Cap(-ql)));
  const double scaled = s.q[I(l)];
  return std::max(0.0, std::min(Share(-scaled, l) + CutOff(l, scaled - ql, false), Cap(-ql)));
}

LayerFluxes SoluteColumn::AmountLayer(int l, double above, double riverValue) const {
  LayerFluxes t;
  t.top = l == 1 ? AmountTop() : above;
  t.bottom = AmountBottom(l);
  t.interflow = Lateral(l, w.interflow[l], s.interflow[I(l)], false);
  t.rising = RisingLoad(l);
  t.baseflow = Lateral(l, w.baseflow[l], s.baseflow[I(l)], false) - t.rising;
  t.riverOut = Lateral(l, w.riverOut[l], s.riverOut[I(l)], true);
  t.riverIn = RiverLoad(l, riverValue);
  return t;
}

LayerFluxes SoluteColumn::ConcentrationLayer(int l, double above, double riverValue) const {
  const int n = w.n;
  const double f = w.f, ql = w.q[l];
  const bool limited = s.Limited(l);
  // An outflow of the layer: the cut-off part carries the level above.
  auto lateral = [&](double rate, double scaled) {
    return limited ? (rate - scaled) * x[l - 1] * f + x[l] * scaled * f : rate * x[l] * f;
  };
  LayerFluxes t;
  if (l == 1)
    t.top = w.q[0] < 0 ? -w.q[0] * a[0] * f : -w.q[0] * a[1] * f;
  else
    t.top = above;
  if (ql <= 0) {
    if (!limited)
      t.bottom = -a[l] * ql * f;
    else
      t.bottom = -a[l] * s.q[I(l)] * f - (ql - s.q[I(l)]) * x[l - 1] * f;
  } else {
    t.bottom = l < n ? -a[l + 1] * ql * f : 0.0;
  }
  t.interflow = lateral(w.interflow[l], s.interflow[I(l)]);
  t.rising = RisingLoad(l);
  t.baseflow = lateral(w.baseflow[l], s.baseflow[I(l)]) - t.rising;
  t.riverOut = lateral(w.riverOut[l], s.riverOut[I(l)]);
  t.riverIn = RiverLoad(l, riverValue);
  return t;
}

// The layers g..n (and with the groundwater model the first aquifer layer)
// take one concentration.
void MixSaturatedZone(const SoluteWater& w, int g, const SoluteKind& kind, double* groundwater,
                      double* x) {
  const int n = w.n;
  const double h = w.groundwaterModel ? w.aquiferThickness - (w.z[0] - w.z[n]) : 0.0;
  double solute = 0, water = 0;
  for (int k = g; k <= n; ++k) {
    solute += kind.evaporating ? x[k] * w.theta[k] * w.d[k] : x[k];
    water += w.theta[k] * w.d[k];
  }
  if (groundwater) {
    const double sat = kind.evaporating ? w.thetaSat[n] : w.thetaSat[g];
    solute += kind.evaporating ? *groundwater * sat * h : *groundwater * sat * 1000 * h;
    water += h * sat;
  }
  if (kind.evaporating) {
    const double c = water > 0 ? solute / water : 0.0;
    for (int k = g; k <= n; ++k) x[k] = c;
    if (groundwater) *groundwater = c;
    return;
  }
  for (int k = g; k <= n; ++k) x[k] = water > 0 ? w.d[k] * w.theta[k] * solute / water : 0.0;
  if (groundwater) *groundwater = water > 0 ? solute / water / 1000 : 0.0;
}

}  // namespace

SoluteScaling::SoluteScaling(int layers)
    : water(static_cast<std::size_t>(layers) + 2, 0.0),
      ratio(water.size(), 1.0),
      interflow(water.size(), 0.0),
      baseflow(water.size(), 0.0),
      riverOut(water.size(), 0.0),
      q(water.size(), 0.0) {}

void SoluteScaling::Prepare(const SoluteWater& w, int g) {
  const int n = w.n;
  int m = n;
  if (g < n) {
    m = g + 1;
    if (m < n && w.rising[g + 2] > 0) {
      m = g + 2;
      while (m < n && w.rising[m + 1] > 0) ++m;
    }
    while (m < n && (w.riverIn[m + 1] > 0 || w.riverOut[m + 1] > 0)) ++m;
  }
  last = std::min(m, n);
  for (int l = 1; l <= last; ++l) {
    const auto i = static_cast<std::size_t>(l);
    double r = 1;
    water[i] = 0;
    if (w.theta0[l] > 0) {
      water[i] = w.theta0[l] * w.d[l] / w.dt;
      const double out = w.interflow[l] + w.baseflow[l] - w.q[l] + w.riverOut[l];
      if (out > water[i] && water[i] > 0) r = water[i] / out;
    }
    ratio[i] = r;
    interflow[i] = r * w.interflow[l];
    baseflow[i] = r * w.baseflow[l];
    riverOut[i] = r * w.riverOut[l];
    q[i] = r * w.q[l];
  }
}

SoluteLoads TransportSolute(const SoluteWater& w, const SoluteScaling& s, int g,
                            const SoluteKind& kind, double riverValue, double* groundwater,
                            double* x, double* start) {
  const int n = w.n;
  for (int l = 0; l <= n; ++l) start[l] = x[l];
  const SoluteColumn col{w, s, kind, groundwater ? *groundwater : 0.0, x, start};
  SoluteLoads loads;
  double above = 0;
  for (int l = 1; l <= s.last; ++l) {
    const LayerFluxes t = kind.evaporating ? col.ConcentrationLayer(l, above, riverValue)
                                           : col.AmountLayer(l, above, riverValue);
    const double net = t.top - t.bottom - t.interflow - t.baseflow - t.riverOut + t.riverIn;
    if (kind.evaporating) {
      const double water = w.theta[l] * w.d[l] * 1000;
      x[l] = w.theta[l] > 0 ? (start[l] * w.d[l] * w.theta0[l] * 1000 + net) / water : 0.0;
    } else {
      x[l] = start[l] + net;
      if (l == 1) x[0] -= t.top;
    }
    loads.interflow += t.interflow;
    loads.baseflow += t.baseflow;
    loads.riverOut += t.riverOut;
    loads.riverIn += t.riverIn;
    loads.rising += t.rising;
    above = t.bottom;
  }
  // What leaves the last transported layer downwards enters the layer below
  // it; out of the deepest layer it leaves the column.
  if (s.last < n && !kind.evaporating)
    x[s.last + 1] += above;
  else if (s.last == n)
    loads.bottom = above;
  if (kind.evaporating) {
    const double f = w.f;
    loads.interflow = w.interflowSum > 0 ? loads.interflow / f / w.interflowSum : 0.0;
    loads.baseflow = w.baseflowRate > 0 ? loads.baseflow / f / w.baseflowRate : 0.0;
    loads.riverOut =
        w.groundwaterModel && w.riverOutSum > 0 ? loads.riverOut / f / w.riverOutSum : 0.0;
  }
  MixSaturatedZone(w, std::clamp(g, 1, n), kind, groundwater, x);
  return loads;
}

void DecaySolute(double* x, int n, double factor) {
  for (int l = 0; l <= n; ++l) x[l] *= factor;
}
