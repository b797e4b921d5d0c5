#include "unsatzon/groundwater_table.h"

#include <algorithm>
#include <cmath>

namespace {
// A layer wetter than this share of saturation counts as saturated.
constexpr double kSaturatedShare = 0.9995;
// A table layer this close to saturation puts the table at its top.
constexpr double kNearSaturation = 0.0001;
constexpr double kLeastStorageCoefficient = 0.01;

bool Saturated(const SoilColumn& c, int j) { return c.theta[j] > kSaturatedShare * c.thetaSat[j]; }

// Fills the column from the deepest unsaturated layer up; what finds no
// room leaves at the surface.
void Rise(SoilColumn& c, GroundwaterTable& t, double rising, double dt, double* supply) {
  int j = c.n;
  while (j >= 1 && Saturated(c, j)) --j;
  t.thetaAtTable = c.theta[std::max(j, 0)];
  for (; j >= 1 && rising > 0; --j) {
    const double fill = (c.thetaSat[j] - c.theta[j]) * c.thickness[j] / dt;
    if (rising >= fill) {
      supply[j] = fill;
      c.theta[j] = c.thetaSat[j];
      t.thetaAtTable = j == 1 ? c.thetaSat[1] : c.theta[j - 1];
      rising -= fill;
    } else {
      supply[j] = rising;
      c.theta[j] += rising * dt / c.thickness[j];
      t.thetaAtTable = c.theta[j];
      rising = 0;
    }
  }
  if (rising > 0) supply[0] = rising;
}

// Drains rate b from the table layer down; returns the undrained rest.
double Drain(SoilColumn& c, GroundwaterTable& t, double b, double dt, const double* fc,
             double* drained) {
  for (int j = t.tableLayer; j <= c.n; ++j) {
    c.thetaAux[j] = fc[j];
    if (c.theta[j] > fc[j]) {
      const double lowered = c.theta[j] - dt * b / c.thickness[j];
      if (lowered >= fc[j]) {
        c.theta[j] = lowered;
        t.thetaAtTable = lowered;
        drained[j] = b;
        return 0;
      }
      drained[j] = (c.theta[j] - fc[j]) * c.thickness[j] / dt;
      c.theta[j] = fc[j];
      b -= drained[j];
    }
    // Past the bottom layer the table stays in it: nothing below belongs to
    // the column.
    t.thetaAtTable = c.theta[std::min(j + 1, c.n)];
    ++t.tableLayer;
  }
  return b;
}

// Layer j gives of rate b what it holds above the content floor; returns
// the rest.
double GiveDownTo(SoilColumn& c, int j, double floor, double b, double dt, double* drained) {
  const double held = std::max(0.0, (c.theta[j] - floor) * c.thickness[j] / dt);
  const double given = std::min(b, held);
  c.theta[j] -= given * dt / c.thickness[j];
  drained[j] += given;
  return b - given;
}

// The rest of a baseflow that a groundwater model has already moved on to
// other cells: the layers above the table give what they hold above field
// capacity, the nearest first; what is still missing comes from the water
// the layers hold below field capacity, from the table down, then upwards,
// down to their residual content. Returns what they could not give.
double DrainOwedRest(SoilColumn& c, int table, double b, double dt, const double* fc,
                     double* drained) {
  for (int j = table - 1; j >= 1 && b > 0; --j) b = GiveDownTo(c, j, fc[j], b, dt, drained);
  // A column drained to field capacity whose table sits at its bottom
  // still lets the aquifer below move water on to its neighbours; the
  // column pays it, as deep drainage dries it below field capacity.
  for (int j = table; j <= c.n && b > 0; ++j) b = GiveDownTo(c, j, c.thetaRes[j], b, dt, drained);
  for (int j = table - 1; j >= 1 && b > 0; --j) b = GiveDownTo(c, j, c.thetaRes[j], b, dt, drained);
  return b;
}

}  // namespace

double TableBaseflowRate(double factor, double reciprocal, double distance, double subSteps,
                         double f) {
  return factor * std::exp(distance * reciprocal) / (subSteps * f);
}

double MoveWaterAtTable(SoilColumn& c, GroundwaterTable& t, double baseflow, double dt,
                        const double* fieldCapacity, double* supply, double* drained, bool owed) {
  for (int j = 0; j <= c.n; ++j) supply[j] = drained[j] = 0;
  double b = baseflow;
  if (b < 0) {
    Rise(c, t, -b, dt, supply);
    b = 0;
  }
  int l = c.n;
  while (l > 1 && Saturated(c, l)) --l;
  t.tableLayer = l;
  t.thetaAtTable = c.theta[l];
  double rest = Drain(c, t, b, dt, fieldCapacity, drained);
  if (owed && rest > 0) rest = DrainOwedRest(c, l, rest, dt, fieldCapacity, drained);
  t.tableLayer = std::min(t.tableLayer, c.n);
  t.level = t.tableLayer;
  return baseflow - rest;
}

double PlaceTable(SoilColumn& c, GroundwaterTable& t, double dt, const double* fieldCapacity,
                  const double* drained, bool riverSink) {
  const int l = t.tableLayer;
  const double fc = fieldCapacity[l];
  const double whole = std::trunc(t.level);
  if (t.level > whole) {
    t.thetaAtTable = fc;
  } else if (t.level < whole) {
    t.thetaAtTable = c.thetaStart[l] + (c.q[l] - c.q[l - 1] - c.interflow[l] - drained[l] -
                                        (riverSink ? c.sink[l] : 0.0) + c.source[l]) *
                                           dt / c.thickness[l];
  } else {
    const double rest = c.q[l - 1] + c.transpiration[l] + c.evaporation[l] + c.interflow[l] -
                        c.source[l] + (riverSink ? c.sink[l] : 0.0);
    if (rest > 0) t.thetaAtTable -= rest * dt / c.thickness[l];
    c.thetaAux[l] = fc;
    t.thetaAtTable = std::max(t.thetaAtTable, fc);
  }
  double level;
  if (l == 1 && Saturated(c, 1)) {
    level = c.z[0];
  } else if (c.thetaSat[l] - t.thetaAtTable > kNearSaturation) {
    level = t.thetaAtTable <= fc
                ? c.z[l]
                : c.z[l] + (t.thetaAtTable - fc) * c.thickness[l] / (c.thetaSat[l] - fc);
  } else {
    level = c.z[l - 1];
  }
  if (l > 1) level = std::min(level, c.z[l - 1]);
  t.distance = level - c.z[0];
  return level;
}

double StorageCoefficient(const SoilColumn& c, const GroundwaterTable& t, bool fell,
                          const double* fieldCapacity) {
  const int l = std::clamp(static_cast<int>(t.level), 1, c.n);
  const double s = fell ? c.thetaSat[l] - fieldCapacity[l] : c.thetaSat[l] - c.theta[l];
  return std::max(s, kLeastStorageCoefficient);
}
