#pragma once
// The interpolation methods of a meteorological input. The number is the
// value of the input's control-file section; code asks the predicates below
// what a method needs instead of comparing numbers.

enum class InterpolationMethod : int {
  kIdw = 1,                        // inverse-distance weighting of one station file
  kRegressionFile = 2,             // the regression file alone
  kIdwWithRegressionFile = 3,      // idw combined with the regression file
  kThiessen = 4,                   // nearest station
  kBilinear = 5,                   // between the four look-up stations
  kBilinearResidualGradient = 6,   // bilinear residual plus gradient x elevation
  kSpline = 7,                     // bicubic spline over the station mesh
  kSplineResidualGradient = 8,     // spline residual plus gradient x elevation
  kGridList = 9,                   // grids named by a grid list
  kStationRegression = 10,         // regression fitted to the station values
  kIdwWithStationRegression = 11,  // idw combined with the fitted regression
  kThiessenWithLapseRate = 12,     // nearest station moved along a lapse rate
};

inline constexpr int kFirstInterpolationMethod = 1;
inline constexpr int kLastInterpolationMethod = 12;

// The method of a section's number; an unknown number is kept as it is, for
// the check that refuses it.
constexpr InterpolationMethod MethodFromNumber(int number) {
  return static_cast<InterpolationMethod>(number);
}
constexpr int MethodNumber(InterpolationMethod m) { return static_cast<int>(m); }
constexpr bool IsKnownMethod(InterpolationMethod m) {
  return MethodNumber(m) >= kFirstInterpolationMethod &&
         MethodNumber(m) <= kLastInterpolationMethod;
}

// Methods 6 and 8: a residual file and a gradient file.
constexpr bool HasGradientFile(InterpolationMethod m) {
  return m == InterpolationMethod::kBilinearResidualGradient ||
         m == InterpolationMethod::kSplineResidualGradient;
}
constexpr int StationFileCount(InterpolationMethod m) { return HasGradientFile(m) ? 2 : 1; }

// Methods 2 and 3 read a regression record per step.
constexpr bool UsesRegressionFile(InterpolationMethod m) {
  return m == InterpolationMethod::kRegressionFile ||
         m == InterpolationMethod::kIdwWithRegressionFile;
}
// Methods 10 and 11 fit their regression to each step's station values.
constexpr bool FitsStepRegression(InterpolationMethod m) {
  return m == InterpolationMethod::kStationRegression ||
         m == InterpolationMethod::kIdwWithStationRegression;
}
// Every method with an elevation regression.
constexpr bool HasRegression(InterpolationMethod m) {
  return UsesRegressionFile(m) || FitsStepRegression(m);
}
// Methods 2 and 10: the regression alone, with no station value per cell.
constexpr bool IsPureRegression(InterpolationMethod m) {
  return m == InterpolationMethod::kRegressionFile || m == InterpolationMethod::kStationRegression;
}
// Methods 3 and 11: idw and regression combined by the idw fraction.
constexpr bool CombinesIdwAndRegression(InterpolationMethod m) {
  return m == InterpolationMethod::kIdwWithRegressionFile ||
         m == InterpolationMethod::kIdwWithStationRegression;
}
// Methods 1 to 8 name a regression file on their own line (only 2 and 3 read it).
constexpr bool NamesRegressionFile(InterpolationMethod m) {
  return MethodNumber(m) >= 1 && MethodNumber(m) <= 8;
}
constexpr bool ReadsGridList(InterpolationMethod m) { return m == InterpolationMethod::kGridList; }
// Every known method but 2 and 9 computes from station files.
constexpr bool UsesStationFiles(InterpolationMethod m) {
  return IsKnownMethod(m) && m != InterpolationMethod::kRegressionFile && !ReadsGridList(m);
}
// Methods 5 to 8 need the stations to form a mesh.
constexpr bool NeedsStationMesh(InterpolationMethod m) {
  return MethodNumber(m) >= 5 && MethodNumber(m) <= 8;
}
// Methods 5 and 6: four look-up stations per cell.
constexpr bool NeedsLookupStations(InterpolationMethod m) {
  return m == InterpolationMethod::kBilinear || m == InterpolationMethod::kBilinearResidualGradient;
}
// Methods 7 and 8: a spline over the station mesh, evaluated per step.
constexpr bool NeedsSpline(InterpolationMethod m) {
  return m == InterpolationMethod::kSpline || m == InterpolationMethod::kSplineResidualGradient;
}
// Methods 1, 3 and 11 weight the stations by distance at every cell.
constexpr bool WeightsEveryCell(InterpolationMethod m) {
  return m == InterpolationMethod::kIdw || CombinesIdwAndRegression(m);
}
// Methods 4 and 12 take each cell's value from its nearest valid station.
constexpr bool SearchesNearestStation(InterpolationMethod m) {
  return m == InterpolationMethod::kThiessen || m == InterpolationMethod::kThiessenWithLapseRate;
}
// Every method but 2, 9, 10 and 12 may take the step's common station value
// (method 12 carries it along its lapse rates from the nearest station).
constexpr bool MayShareCommonValue(InterpolationMethod m) {
  return !IsPureRegression(m) && !ReadsGridList(m) &&
         m != InterpolationMethod::kThiessenWithLapseRate;
}
// Methods 10, 11 and 12 compute with the altitudes of their stations.
constexpr bool UsesStationAltitude(InterpolationMethod m) {
  return FitsStepRegression(m) || m == InterpolationMethod::kThiessenWithLapseRate;
}
// The methods whose value at a single point depends on the point's altitude:
// the regressions, the gradient files of 6 and 8, and 12.
constexpr bool UsesPointAltitude(InterpolationMethod m) {
  return HasRegression(m) || HasGradientFile(m) || m == InterpolationMethod::kThiessenWithLapseRate;
}
