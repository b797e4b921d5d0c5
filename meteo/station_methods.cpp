// The value operations of the station-based methods: distance weighting,
// nearest station, lapse rates and the bilinear look-up.
#include "meteo/station_methods.h"

#include <cmath>

#include "meteo/nearest_station_cache.h"

namespace {

// BilinearValue fills its corner array in the order kK0, kKx, kKy, kKxy, and BilinearAt reads that
// array back with these constants as indices. The two agree only while the constants are 0, 1, 2
// and 3 in this order.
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
  // Code 2000 weights by 1 / d² and ignores the exponent. Two stations at distances 1 and 2 with
  // values 10 and 20 get weights 1 and 0.25, so the sums are 1.25 and 15 and the mean is 12.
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
      // The quotient is formed for stations that do not count as well. That works because q is
      // never 0 here, and the factor counts then turns the weight into 0.
      const double weight = counts * (1.0 / q);
      w[i] = weight;
      sw += weight;
      swv += weight * vs[i];
    }
  } else {
    for (int i = 1; i <= n; ++i) {
      const double dx = (xs[i] - x) * stretch, dy = ys[i] - y;
      double q = dx * dx + dy * dy;
      // A distance of 0 would give an infinite weight. With q set to 1, a station at the point
      // weighs as much as one at distance 1.
      q = q == 0.0 ? 1.0 : q;
      const double d = std::sqrt(q);
      double weight = 0.0;
      // Code 1000 is the plain reciprocal and spares the call of pow; other codes use the
      // exponent. With exponent 3 a station at distance 2 gets 0.125.
      if (vs[i] >= valid && d <= radius) weight = code == 1000 ? 1.0 / d : std::pow(d, -exponent);
      w[i] = weight;
      sw += weight;
      swv += weight * vs[i];
    }
  }
  // The return value is the weighted sum, not the mean. The caller divides by weightSum and has to
  // test it for 0 first.
  weightSum = sw;
  return swv;
}

}  // namespace

// The three objects are held by reference, so they must outlive this one. Values changed in files
// after construction are seen by the next call.
StationMethods::StationMethods(const std::array<StationFile, 2>& files,
                               const MeteoInputSettings& settings, const StationGeometry& geometry)
    : files_(files), settings_(settings), geometry_(geometry) {}

double StationMethods::WeightedMean(int file, const double* xs, const double* ys, double stretch,
                                    double* weights, double x, double y) const {
  const StationFile& f = files_[static_cast<std::size_t>(file)];
  const MeteoInputSettings& s = settings_;
  double sum = 0;
  // The setting is negated to give the lowest valid value: with stationNodata at 900, a value of
  // -900 still counts and -999 is missing.
  const double weighted =
      WeightedValue(xs, ys, f.values.data(), f.stationCount, x, y, stretch, geometry_.WeightCode(),
                    s.idwWeight, s.searchRadius, -s.stationNodata, weights, sum);
  // A sum of 0 means that no station was both valid and within the radius, and the division would
  // have no meaning.
  return sum == 0 ? settings_.Missing() : weighted / sum;
}

double StationMethods::IDWValue(int file, double* weights, double x, double y) const {
  const StationFile& f = files_[static_cast<std::size_t>(file)];
  return WeightedMean(file, f.x.data(), f.y.data(), 1.0, weights, x, y);
}

double StationMethods::AnisotropicIDWValue(int file, double* weights, double x, double y) const {
  return WeightedMean(file, geometry_.RotatedX(file), geometry_.RotatedY(file), geometry_.Ratio(),
                      weights, x, y);
}

double StationMethods::NearestStationValue(int file, double* weights, double x, double y) const {
  const StationFile& f = files_[static_cast<std::size_t>(file)];
  const double valid = -settings_.stationNodata;
  // Here weights receives squared distances, and only for valid stations; the other entries stay
  // as they were. The search below does not read them, so the result does not depend on this loop.
  for (int i = 1; i <= f.stationCount; ++i)
    if (f.values[i] >= valid)
      weights[i] = (f.x[i] - x) * (f.x[i] - x) + (f.y[i] - y) * (f.y[i] - y);
  // Of equal distances the last station wins.
  const int nearest = NearestValidStation(f.x.data(), f.y.data(), f.values.data(), f.stationCount,
                                          valid, x, y, true);
  // Stations are numbered from 1, which leaves 0 free to say that no valid station was found.
  return nearest == 0 ? settings_.Missing() : f.values[nearest];
}

double StationMethods::NearestStationWithLapseRate(double x, double y, double z, double lapse,
                                                   double H, double upperLapse) const {
  const StationFile& f = files_[0];
  // Of equal distances the first station wins.
  const int nearest = NearestValidStation(f.x.data(), f.y.data(), f.values.data(), f.stationCount,
                                          -settings_.stationNodata, x, y, false);
  return nearest == 0 ? settings_.Missing() : LapseRateFrom(nearest, z, lapse, H, upperLapse);
}

// Moves the value of station i from its own altitude to z. When the two lie on different sides of
// H, the way is split at H and each part uses its own rate, so the result has no jump where z
// crosses H.
double StationMethods::LapseRateFrom(int i, double z, double lapse, double H,
                                     double upperLapse) const {
  const StationFile& f = files_[0];
  const double v = f.values[i], zs = f.altitude[i];
  // For precipitation type 1 a dry station stays dry; the height term would otherwise turn 0 into
  // an amount.
  if (settings_.precipitationType == 1 && v == 0) return 0.0;
  if (H <= -9998) return v + (z - zs) * lapse;
  // Station at or below H. With v = 10, zs = 500, H = 1000, lapse = -0.01 and upperLapse = -0.005,
  // z = 1500 gives 10 - 5 - 2.5 = 2.5, and z = 800 gives 10 - 3 = 7.
  if (zs <= H) return z <= H ? v + (z - zs) * lapse : v + (H - zs) * lapse + (z - H) * upperLapse;
  // Station above H, so the upper rate comes first on the way down. With the same rates and H, v =
  // 10 at zs = 1500 gives 10 + 2.5 + 5 = 17.5 at z = 500.
  return z > H ? v + (z - zs) * upperLapse : v + (H - zs) * upperLapse + (z - H) * lapse;
}

double StationMethods::LapseRateValue(double x, double y, double z) const {
  const MeteoInputSettings& s = settings_;
  // Without a fixed upper lapse rate one lapse rate holds at every height.
  if (s.fixedUpperLapseRate > -9998)
    return NearestStationWithLapseRate(x, y, z, s.lapseRate, s.upperInversion,
                                       s.fixedUpperLapseRate);
  // The marker in place of the inversion height leads LapseRateFrom to its single-rate branch,
  // which requires kNodata to be at or below -9998.
  return NearestStationWithLapseRate(x, y, z, s.lapseRate, kNodata, kNodata);
}

double StationMethods::BilinearValue(int file, int row, int column, double* weights, double x,
                                     double y) const {
  const std::int32_t corners[4] = {
      geometry_.LookupStation(row, column, kK0), geometry_.LookupStation(row, column, kKx),
      geometry_.LookupStation(row, column, kKy), geometry_.LookupStation(row, column, kKxy)};
  return BilinearAt(file, corners, weights, x, y);
}

double StationMethods::BilinearAt(int file, const std::int32_t corners[4], double* weights,
                                  double x, double y) const {
  const StationFile& f = files_[static_cast<std::size_t>(file)];
  double v[4];
  bool missing = false;
  for (int k = 0; k < 4; ++k) {
    // The test for a station number below 1 must come first, since it keeps such a number from
    // being used as an index.
    missing = missing || corners[k] < 1 || f.values[corners[k]] < -settings_.stationNodata;
    v[k] = corners[k] < 1 ? 0.0 : f.values[corners[k]];
  }
  // One station at all four corners needs no weighting. Its corner differences would be 0 and lead
  // to the distance weighting below instead.
  if (!missing && corners[0] == corners[1] && corners[0] == corners[2] && corners[0] == corners[3])
    return v[kK0];
  if (missing) return AnisotropicIDWValue(file, weights, x, y);
  const double* xs = geometry_.RotatedX(file);
  const double* ys = geometry_.RotatedY(file);
  const double dx = xs[corners[kKx]] - xs[corners[kK0]];
  const double dy = ys[corners[kKy]] - ys[corners[kK0]];
  // Corners without extent in x or y would cause a division by 0, so the point falls back to
  // distance weighting.
  if (dx == 0 || dy == 0) return AnisotropicIDWValue(file, weights, x, y);
  // The fractions run from 0 at corner kK0 to 1 at the opposite side. Corners at x = 0 and 10 and
  // y = 0 and 4 give fx = fy = 0.25 for the point (2.5, 1). Corner values 10, 20, 30 and 40 then
  // give 5.625 + 3.75 + 5.625 + 2.5 = 17.5.
  const double fx = (x - xs[corners[kK0]]) / dx, fy = (y - ys[corners[kK0]]) / dy;
  return (1 - fx) * (1 - fy) * v[kK0] + fx * (1 - fy) * v[kKx] + (1 - fx) * fy * v[kKy] +
         fx * fy * v[kKxy];
}
