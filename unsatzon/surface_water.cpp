/*
 * Carries the surface water of one cell through a water sub-step, in three calls that share one
 * SurfaceWater record. The snow share leaves the input first, then stored water evaporates and
 * joins the input, and after the soil iteration the surface flux decides what infiltrates, ponds
 * or runs off. The split must precede the gathering, which with ponding takes the snow share back
 * into the input.
 */
#include "unsatzon/surface_water.h"

#include <algorithm>

namespace {
// Solid snow above this (mm) sheds part of the input past the soil.
constexpr double kSnowShareThreshold = 10;

// Evaporates water against the potential transpiration; returns the rest.
double Evaporate(double water, double* pet, double* real, int layers) {
  // Upper layers draw first; each moves what it evaporates from pet to real, so later calls see
  // only the demand left.
  for (int k = 1; k <= layers; ++k) {
    const double e = std::min(water, pet[k]);
    real[k] += e;
    pet[k] -= e;
    water -= e;
  }
  return water;
}
}  // namespace

void SplitSnowShare(SurfaceWater& s, double solidSnow, double snowRunoffFraction) {
  s.snowShare = 0;
  if (solidSnow > kSnowShareThreshold && s.input > 0) {
    s.snowShare = snowRunoffFraction * s.input;
    s.input -= s.snowShare;
  }
}

void GatherSurfaceWater(SurfaceWater& s, SiltingUpKind kind, double* pet, double* real,
                        int layers) {
  if (s.Ponding()) {
    const double pond = Evaporate(s.ponding + s.snowShare + s.siltingUp, pet, real, layers);
    s.siltingUp = 0;
    s.snowShare = 0;
    s.input += pond;
    s.ponding = s.input;
    return;
  }
  if (kind == SiltingUpKind::kSurfaceStorage) {
    s.input += Evaporate(s.siltingUp, pet, real, layers);
    s.siltingUp = 0;
  }
}

SurfaceRunoff FinishSurfaceWater(SurfaceWater& s, SiltingUpKind kind, double q0, double supply0,
                                 double f) {
  SurfaceRunoff out;
  const double inputRate = s.input / f, sealedRate = s.snowShare / f;
  out.infiltration = q0 < 0 ? -q0 * f : 0.0;
  if (s.Ponding()) {
    // With 20 mm of input, 12 mm infiltrating and P_max 5 mm, 8 mm remain: 5 stay ponded and 3 run
    // off.
    const double remaining = (supply0 + inputRate + q0) * f;
    const double runoff = s.lake ? 0.0 : std::max(0.0, remaining - s.maxPonding);
    s.ponding = s.lake ? remaining : std::min(remaining, s.maxPonding);
    out.excess = runoff;
    out.directRate = runoff / f;
    return out;
  }
  out.excess = std::max((inputRate + q0 + sealedRate) * f, 0.0);
  out.directRate = out.excess / f + supply0;
  if (kind == SiltingUpKind::kDirectRunoff) out.directRate += s.siltingUp / f;
  return out;
}
