// The value operations of an interpolator: distance weighting, nearest
// station, bilinear look-up, the scenario change, post-processing and the
// evaluation at a single point.
#include <algorithm>
#include <cmath>

#include "meteo/meteoint.h"

namespace {

// The per-cell kernel is also built for AVX2, taken at load time where the
// processor has it.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define KALMO_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define KALMO_VECTOR_CLONES
#endif

// Inverse-distance weighting over stations 1..n; the x difference is
// stretched by the anisotropy factor. Weights go to w[1..n]; the sum of the
// weights is returned in weightSum.
KALMO_VECTOR_CLONES double WeightedValue(const double* xs, const double* ys, const double* vs,
                                         int n, double x, double y, double stretch, int code,
                                         double exponent, double radius, double valid, double* w,
                                         double& weightSum) {
  double sw = 0, swv = 0;
  if (code == 2000) {
    // radius is held squared for this code
#pragma omp simd reduction(+ : sw, swv)
    for (int i = 1; i <= n; ++i) {
      const double dx = (xs[i] - x) * stretch, dy = ys[i] - y;
      const double squared = dx * dx + dy * dy;
      // Selections by multiplying with 0 or 1, no branch: the loop
      // vectorises (a station at the point counts at q = 1).
      const double q = squared + static_cast<double>(squared == 0.0);
      const double counts = static_cast<double>(vs[i] >= valid) * static_cast<double>(q <= radius);
      const double weight = counts * (1.0 / q);
      w[i] = weight;
      sw += weight;
      swv += weight * vs[i];
    }
  } else {
    for (int i = 1; i <= n; ++i) {
      const double dx = (xs[i] - x) * stretch, dy = ys[i] - y;
      double q = dx * dx + dy * dy;
      q = q == 0.0 ? 1.0 : q;
      const double d = std::sqrt(q);
      double weight = 0.0;
      if (vs[i] >= valid && d <= radius) weight = code == 1000 ? 1.0 / d : std::pow(d, -exponent);
      w[i] = weight;
      sw += weight;
      swv += weight * vs[i];
    }
  }
  weightSum = sw;
  return swv;
}

}  // namespace

double meteointerpol::IDWValue(int file, double* weights, double x, double y) const {
  const StationFile& f = stationFiles[static_cast<std::size_t>(file)];
  double sum = 0;
  const double weighted =
      WeightedValue(f.x.data(), f.y.data(), f.values.data(), f.stationCount, x, y, 1.0, weightCode,
                    idwWeight, maximumDistance, -stationNodata, weights, sum);
  return sum == 0 ? Missing() : weighted / sum;
}

double meteointerpol::AnisotropicIDWValue(int file, double* weights, double x, double y) const {
  const StationFile& f = stationFiles[static_cast<std::size_t>(file)];
  double sum = 0;
  const double weighted = WeightedValue(RotatedX(file), RotatedY(file), f.values.data(),
                                        f.stationCount, x, y, anisotropyRatio, weightCode,
                                        idwWeight, maximumDistance, -stationNodata, weights, sum);
  return sum == 0 ? Missing() : weighted / sum;
}

double meteointerpol::NearestStationValue(int file, double* weights, double x, double y) const {
  const StationFile& f = stationFiles[static_cast<std::size_t>(file)];
  const double valid = -stationNodata;
  int nearest = 0;
  double best = 0;
  for (int i = 1; i <= f.stationCount; ++i) {
    if (f.values[i] < valid) continue;
    const double q = (f.x[i] - x) * (f.x[i] - x) + (f.y[i] - y) * (f.y[i] - y);
    weights[i] = q;
    // Of equal distances the last station wins.
    if (nearest == 0 || q <= best) {
      nearest = i;
      best = q;
    }
  }
  return nearest == 0 ? Missing() : f.values[nearest];
}

double meteointerpol::NearestStationWithLapseRate(double x, double y, double z, double lapse,
                                                  double H, double upperLapse) const {
  const StationFile& f = stationFiles[0];
  const double valid = -stationNodata;
  int nearest = 0;
  double best = 0;
  for (int i = 1; i <= f.stationCount; ++i) {
    if (f.values[i] < valid) continue;
    const double q = (f.x[i] - x) * (f.x[i] - x) + (f.y[i] - y) * (f.y[i] - y);
    // Of equal distances the first station wins.
    if (nearest == 0 || q < best) {
      nearest = i;
      best = q;
    }
  }
  if (nearest == 0) return Missing();
  const double v = f.values[nearest], zs = f.altitude[nearest];
  if (precipitationType == 1 && v == 0) return 0.0;
  if (H <= -9998) return v + (z - zs) * lapse;
  if (zs <= H) return z <= H ? v + (z - zs) * lapse : v + (H - zs) * lapse + (z - H) * upperLapse;
  return z > H ? v + (z - zs) * upperLapse : v + (H - zs) * upperLapse + (z - H) * lapse;
}

double meteointerpol::BilinearValue(int file, int row, int column, double* weights, double x,
                                    double y) const {
  const std::int32_t corners[4] = {LookupStation(row, column, kK0), LookupStation(row, column, kKx),
                                   LookupStation(row, column, kKy),
                                   LookupStation(row, column, kKxy)};
  return BilinearAt(file, corners, weights, x, y);
}

double meteointerpol::BilinearAt(int file, const std::int32_t corners[4], double* weights, double x,
                                 double y) const {
  const StationFile& f = stationFiles[static_cast<std::size_t>(file)];
  double v[4];
  bool missing = false;
  for (int k = 0; k < 4; ++k) {
    missing = missing || corners[k] < 1 || f.values[corners[k]] < -stationNodata;
    v[k] = corners[k] < 1 ? 0.0 : f.values[corners[k]];
  }
  if (!missing && corners[0] == corners[1] && corners[0] == corners[2] && corners[0] == corners[3])
    return v[kK0];
  if (missing) return AnisotropicIDWValue(file, weights, x, y);
  const double* xs = RotatedX(file);
  const double* ys = RotatedY(file);
  const double dx = xs[corners[kKx]] - xs[corners[kK0]];
  const double dy = ys[corners[kKy]] - ys[corners[kK0]];
  if (dx == 0 || dy == 0) return AnisotropicIDWValue(file, weights, x, y);
  const double fx = (x - xs[corners[kK0]]) / dx, fy = (y - ys[corners[kK0]]) / dy;
  return (1 - fx) * (1 - fy) * v[kK0] + fx * (1 - fy) * v[kKx] + (1 - fx) * fy * v[kKy] +
         fx * fy * v[kKxy];
}

double meteointerpol::ScenarioValue(int row, int column, double x, double y) const {
  if (SzenMeth == 5 || SzenMeth == 6) {
    // A cell of another process's rows brings no change.
    if (Holds(scenarioGrid, row)) return scenarioGrid[row][column];
    return SzenMeth == 6 ? 0.0 : 1.0;
  }
  int nearest = 0;
  double best = 0;
  for (int r = 1; r <= SzenNum; ++r) {
    const auto& values = scenarioTable[static_cast<std::size_t>(r)];
    const double q = (values[1] - x) * (values[1] - x) + (values[2] - y) * (values[2] - y);
    if (q > 1e15) continue;
    // Of equal distances the last row wins.
    if (nearest == 0 || q <= best) {
      nearest = r;
      best = q;
    }
  }
  return nearest == 0 ? 0.0 : scenarioTable[static_cast<std::size_t>(nearest)][15];
}

double meteointerpol::PostProcess(double v, int row, int column, double x, double y,
                                  bool scalingGridToo) const {
  v *= scalingFactor;
  if (v < lowerLimit)
    v = lowerReplacement;
  else if (v > upperLimit)
    v = upperReplacement;
  if (SzenUse == 1) {
    const double s = ScenarioValue(row, column, x, y);
    v = SzenMeth == 1 || SzenMeth == 6 ? v + s : v * s;
  }
  if (scalingGridToo && scalingGrid) v *= scalingGrid[row][column];
  return v;
}

double meteointerpol::InterpolateAtPoint(double* weights, double x, double y, double z) {
  if (SzenUse == 1 && SzenMeth != 5 && SzenMeth != 6)
    ScenarioChangeOfDay(currentDate.day, currentDate.month);
  const double N = stationNodata;
  const bool anisotropic = anisotropyRatio < 1;
  double xr = x, yr = y;
  if (anisotropic && x != nodata && y != nodata) RotatePoint(xr, yr);
  // The point's cell, clamped to the grid.
  const double rowOffset = std::trunc((y - yllcorner) / cellsize);
  const double columnOffset = std::trunc((x - xllcorner) / cellsize);
  const int row = static_cast<int>(std::clamp(nrows - rowOffset, 1.0, static_cast<double>(nrows)));
  const int column =
      static_cast<int>(std::clamp(columnOffset + 1, 1.0, static_cast<double>(ncols)));
  auto idw = [&] {
    return anisotropic ? AnisotropicIDWValue(0, weights, xr, yr) : IDWValue(0, weights, x, y);
  };
  // The look-up stations of the point itself: the same on every process.
  auto bilinear = [&](int file) {
    std::int32_t corners[4];
    ChooseCorners(xr, yr, corners);
    return BilinearAt(file, corners, weights, xr, yr);
  };

  double v = Missing();
  switch (interpolationMethod) {
    case 1:
      v = idw();
      break;
    case 2:
    case 10:
      v = RegressionValue(row, column, x, y, z);
      break;
    case 3:
    case 11: {
      const double I = idw();
      const double R = RegressionValue(row, column, x, y, z);
      if (I >= -N && R >= -N)
        v = idwFraction * I + (1 - idwFraction) * R;
      else
        v = R >= -N ? R : I;
      break;
    }
    case 4:
      v = NearestStationValue(0, weights, x, y);
      break;
    case 5:
      v = bilinear(0);
      break;
    case 6: {
      // The point's own altitude: the elevation profiles of the
      // precipitation correction pass no position.
      const double b1 = bilinear(0), b2 = bilinear(1);
      v = b1 < -N || b2 < -N ? Missing() : b1 + b2 * z;
      break;
    }
    case 7:
    case 8: {
      const bool held = Holds(plainX, row) && plainX[row][column] != nodata;
      const double cx = held ? plainX[row][column] : xllcorner + (column - 1) * cellsize;
      const double cy = held ? plainY[row][column] : yllcorner + (nrows - row) * cellsize;
      v = NearestStationValue(0, weights, cx, cy);
      break;
    }
    case 9:
      // Already post-processed by the step.
      return Holds(resultGrid, row) ? resultGrid[row][column] : Missing();
    case 12:
      v = fixedUpperLapseRate > -9998
              ? NearestStationWithLapseRate(x, y, z, lapseRate, upperInversion, fixedUpperLapseRate)
              : NearestStationWithLapseRate(x, y, z, lapseRate, kNodata, kNodata);
      break;
    default:
      break;
  }
  if (v < -N) return v;
  return PostProcess(v, row, column, x, y, false);
}
