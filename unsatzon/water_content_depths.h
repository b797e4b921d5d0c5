#pragma once
// The water of the soil layers between two depths below the surface: as an
// amount (mode 1, m) or as the mean relative saturation (any other mode).
// thickness, theta and thetaSat hold layers 1..layers.

// nodata for an end depth at or above the surface or a start depth above
// it; 1 for an empty range. An end depth of 9999 m means the whole column.
double WaterContentBetweenDepths(const double* thickness, const double* theta,
                                 const double* thetaSat, int layers, int mode, double from,
                                 double to, double nodata);

inline double WaterContentToDepth(const double* thickness, const double* theta,
                                  const double* thetaSat, int layers, int mode, double to,
                                  double nodata) {
  return WaterContentBetweenDepths(thickness, theta, thetaSat, layers, mode, 0, to, nodata);
}
