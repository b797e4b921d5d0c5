// The interpolator's own value operations: the scenario change,
// post-processing and the evaluation at a single point.
#include <algorithm>
#include <cmath>

#include "meteo/meteoint.h"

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
    return methods_.BilinearAt(file, corners, weights, xr, yr);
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
      if (HasGradientFile(s.method)) {
        // Method 8: the residual with its gradient, at the point's altitude
        // as for method 6.
        const double gradient = NearestStationValue(1, weights, cx, cy);
        v = v < -N || gradient < -N ? Missing() : v + gradient * z;
      }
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
