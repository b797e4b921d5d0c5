// The value operations of an interpolator: distance weighting, nearest
// station, bilinear look-up, the scenario change, post-processing and the
// evaluation at a single point.
#include <algorithm>
#include <cmath>

#include "meteo/meteoint.h"

namespace {

constexpr auto kK0 = StationGeometry::kK0;
constexpr auto kKx = StationGeometry::kKx;
constexpr auto kKy = StationGeometry::kKy;
constexpr auto kKxy = StationGeometry::kKxy;

// The per-cell kernel is also built for AVX2, taken at load time where the
// processor has it.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define KALMO_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define KALMO_VECTOR_CLONES
#endif

// Inverse-distance weighting over stations 1..n; the x difference is
// stretched by the anisotropy factor. Weights go to w[1..n]; the sum of the
// weights is returned in weightSum. Stations farther than the radius get no
// weight.
KALMO_VECTOR_CLONES double WeightedValue(const double* xs, const double* ys, const double* vs,
                                         int n, double x, double y, double stretch, int code,
                                         double exponent, double radius, double valid, double* w,
                                         double& weightSum) {
  double sw = 0, swv = 0;
  if (code == 2000) {
    // This code compares squared distances.
    const double squaredRadius = radius * radius;
#pragma omp simd reduction(+ : sw, swv)
    for (int i = 1; i <= n; ++i) {
      const double dx = (xs[i] - x) * stretch, dy = ys[i] - y;
      const double squared = dx * dx + dy * dy;
      // Selections by multiplying with 0 or 1, no branch: the loop
      // vectorises (a station at the point counts at q = 1).
      const double q = squared + static_cast<double>(squared == 0.0);
      const double counts =
          static_cast<double>(vs[i] >= valid) * static_cast<double>(q <= squaredRadius);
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

double meteointerpol::WeightedMean(int file, const double* xs, const double* ys, double stretch,
                                   double* weights, double x, double y) const {
  const StationFile& f = stationFiles[static_cast<std::size_t>(file)];
  const MeteoInputSettings& s = settings_;
  double sum = 0;
  const double weighted =
      WeightedValue(xs, ys, f.values.data(), f.stationCount, x, y, stretch, geometry_.WeightCode(),
                    s.idwWeight, s.searchRadius, -s.stationNodata, weights, sum);
  return sum == 0 ? Missing() : weighted / sum;
}

double meteointerpol::IDWValue(int file, double* weights, double x, double y) const {
  const StationFile& f = stationFiles[static_cast<std::size_t>(file)];
  return WeightedMean(file, f.x.data(), f.y.data(), 1.0, weights, x, y);
}

double meteointerpol::AnisotropicIDWValue(int file, double* weights, double x, double y) const {
  return WeightedMean(file, geometry_.RotatedX(file), geometry_.RotatedY(file), geometry_.Ratio(),
                      weights, x, y);
}

double meteointerpol::NearestStationValue(int file, double* weights, double x, double y) const {
  const StationFile& f = stationFiles[static_cast<std::size_t>(file)];
  const double valid = -settings_.stationNodata;
  for (int i = 1; i <= f.stationCount; ++i)
    if (f.values[i] >= valid)
      weights[i] = (f.x[i] - x) * (f.x[i] - x) + (f.y[i] - y) * (f.y[i] - y);
  // Of equal distances the last station wins.
  const int nearest = NearestValidStation(f.x.data(), f.y.data(), f.values.data(), f.stationCount,
                                          valid, x, y, true);
  return nearest == 0 ? Missing() : f.values[nearest];
}

double meteointerpol::NearestStationWithLapseRate(double x, double y, double z, double lapse,
                                                  double H, double upperLapse) const {
  const StationFile& f = stationFiles[0];
  // Of equal distances the first station wins.
  const int nearest = NearestValidStation(f.x.data(), f.y.data(), f.values.data(), f.stationCount,
                                          -settings_.stationNodata, x, y, false);
  return nearest == 0 ? Missing() : LapseRateFrom(nearest, z, lapse, H, upperLapse);
}

double meteointerpol::LapseRateFrom(int i, double z, double lapse, double H,
                                    double upperLapse) const {
  const StationFile& f = stationFiles[0];
  const double v = f.values[i], zs = f.altitude[i];
  if (settings_.precipitationType == 1 && v == 0) return 0.0;
  if (H <= -9998) return v + (z - zs) * lapse;
  if (zs <= H) return z <= H ? v + (z - zs) * lapse : v + (H - zs) * lapse + (z - H) * upperLapse;
  return z > H ? v + (z - zs) * upperLapse : v + (H - zs) * upperLapse + (z - H) * lapse;
}

double meteointerpol::LapseRateValue(double x, double y, double z) const {
  const MeteoInputSettings& s = settings_;
  // Without a fixed upper lapse rate one lapse rate holds at every height.
  if (s.fixedUpperLapseRate > -9998)
    return NearestStationWithLapseRate(x, y, z, s.lapseRate, s.upperInversion,
                                       s.fixedUpperLapseRate);
  return NearestStationWithLapseRate(x, y, z, s.lapseRate, kNodata, kNodata);
}

double meteointerpol::NearestCellValue(int row, int column, std::int32_t& nearest,
                                       bool search) const {
  const StationFile& f = stationFiles[0];
  const bool thiessen = settings_.method == InterpolationMethod::kThiessen;
  if (search)
    nearest = NearestValidStation(f.x.data(), f.y.data(), f.values.data(), f.stationCount,
                                  -settings_.stationNodata, geometry_.PlainX()[row][column],
                                  geometry_.PlainY()[row][column], thiessen);
  if (nearest == 0) return Missing();
  if (thiessen) return f.values[nearest];
  const MeteoInputSettings& s = settings_;
  const double z = elevationGrid[row][column];
  if (s.fixedUpperLapseRate > -9998)
    return LapseRateFrom(nearest, z, s.lapseRate, s.upperInversion, s.fixedUpperLapseRate);
  return LapseRateFrom(nearest, z, s.lapseRate, kNodata, kNodata);
}

double meteointerpol::BilinearValue(int file, int row, int column, double* weights, double x,
                                    double y) const {
  const std::int32_t corners[4] = {
      geometry_.LookupStation(row, column, kK0), geometry_.LookupStation(row, column, kKx),
      geometry_.LookupStation(row, column, kKy), geometry_.LookupStation(row, column, kKxy)};
  return BilinearAt(file, corners, weights, x, y);
}

double meteointerpol::BilinearAt(int file, const std::int32_t corners[4], double* weights, double x,
                                 double y) const {
  const StationFile& f = stationFiles[static_cast<std::size_t>(file)];
  double v[4];
  bool missing = false;
  for (int k = 0; k < 4; ++k) {
    missing = missing || corners[k] < 1 || f.values[corners[k]] < -settings_.stationNodata;
    v[k] = corners[k] < 1 ? 0.0 : f.values[corners[k]];
  }
  if (!missing && corners[0] == corners[1] && corners[0] == corners[2] && corners[0] == corners[3])
    return v[kK0];
  if (missing) return AnisotropicIDWValue(file, weights, x, y);
  const double* xs = geometry_.RotatedX(file);
  const double* ys = geometry_.RotatedY(file);
  const double dx = xs[corners[kKx]] - xs[corners[kK0]];
  const double dy = ys[corners[kKy]] - ys[corners[kK0]];
  if (dx == 0 || dy == 0) return AnisotropicIDWValue(file, weights, x, y);
  const double fx = (x - xs[corners[kK0]]) / dx, fy = (y - ys[corners[kK0]]) / dy;
  return (1 - fx) * (1 - fy) * v[kK0] + fx * (1 - fy) * v[kKx] + (1 - fx) * fy * v[kKy] +
         fx * fy * v[kKxy];
}

double meteointerpol::ScenarioValue(int row, int column, double x, double y) const {
  const MeteoInputSettings& s = settings_;
  if (s.ScenarioGrids()) {
    // A cell of another process's rows brings no change.
    if (Holds(scenarioGrid, row)) return scenarioGrid[row][column];
    return s.SzenMeth == 6 ? 0.0 : 1.0;
  }
  int nearest = 0;
  double best = 0;
  for (int r = 1; r <= s.SzenNum; ++r) {
    const auto& values = s.scenarioTable[static_cast<std::size_t>(r)];
    const double q = (values[1] - x) * (values[1] - x) + (values[2] - y) * (values[2] - y);
    if (q > 1e15) continue;
    // Of equal distances the last row wins.
    if (nearest == 0 || q <= best) {
      nearest = r;
      best = q;
    }
  }
  return nearest == 0 ? 0.0 : scenarioOfDay[static_cast<std::size_t>(nearest)];
}

double meteointerpol::PostProcess(double v, int row, int column, double x, double y,
                                  bool scalingGridToo) const {
  const MeteoInputSettings& s = settings_;
  v = s.Limited(v);
  if (s.SzenUse == 1) {
    const double change = ScenarioValue(row, column, x, y);
    v = s.SzenMeth == 1 || s.SzenMeth == 6 ? v + change : v * change;
  }
  if (scalingGridToo && scalingGrid) v *= scalingGrid[row][column];
  return v;
}

double meteointerpol::InterpolateAtPoint(double* weights, double x, double y, double z) {
  const MeteoInputSettings& s = settings_;
  if (s.ScenarioTable()) ScenarioChangeOfDay(currentDate.day, currentDate.month);
  const double N = s.stationNodata;
  const bool anisotropic = geometry_.Rotated();
  double xr = x, yr = y;
  if (anisotropic && x != nodata && y != nodata) geometry_.RotatePoint(xr, yr);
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
    geometry_.ChooseCorners(xr, yr, corners);
    return BilinearAt(file, corners, weights, xr, yr);
  };

  double v = Missing();
  using enum InterpolationMethod;
  switch (s.method) {
    case kIdw:
      v = idw();
      break;
    case kRegressionFile:
    case kStationRegression:
      v = RegressionValue(row, column, x, y, z);
      break;
    case kIdwWithRegressionFile:
    case kIdwWithStationRegression: {
      const double I = idw();
      const double R = RegressionValue(row, column, x, y, z);
      if (I >= -N && R >= -N)
        v = s.idwFraction * I + (1 - s.idwFraction) * R;
      else
        v = R >= -N ? R : I;
      break;
    }
    case kThiessen:
      v = NearestStationValue(0, weights, x, y);
      break;
    case kBilinear:
      v = bilinear(0);
      break;
    case kBilinearResidualGradient: {
      // The point's own altitude: the elevation profiles of the
      // precipitation correction pass no position.
      const double b1 = bilinear(0), b2 = bilinear(1);
      v = b1 < -N || b2 < -N ? Missing() : b1 + b2 * z;
      break;
    }
    case kSpline:
    case kSplineResidualGradient: {
      const bool held = Holds(geometry_.PlainX(), row) && geometry_.PlainX()[row][column] != nodata;
      const double cx =
          held ? geometry_.PlainX()[row][column] : xllcorner + (column - 1) * cellsize;
      const double cy =
          held ? geometry_.PlainY()[row][column] : yllcorner + (nrows - row) * cellsize;
      v = NearestStationValue(0, weights, cx, cy);
      break;
    }
    case kGridList:
      // Already post-processed by the step.
      return Holds(resultGrid, row) ? resultGrid[row][column] : Missing();
    case kThiessenWithLapseRate:
      v = LapseRateValue(x, y, z);
      break;
    default:
      break;
  }
  if (v < -N) return v;
  return PostProcess(v, row, column, x, y, false);
}
