// The elevation-dependent regression: the coefficients of a regression
// record, and the fit of methods 10 and 11 to the stations of a step.
#include "meteo/elevation_regression.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// Determinant of the matrix whose columns are a, b, c (elements 1..3).
double Determinant3x3(const double a[4], const double b[4], const double c[4]) {
  return a[1] * (b[2] * c[3] - b[3] * c[2]) - b[1] * (a[2] * c[3] - a[3] * c[2]) +
         c[1] * (a[2] * b[3] - a[3] * b[2]);
}

// One group of (elevation, value) points and its least-squares sums.
struct Group {
  int n = 0;
  double sz = 0, sv = 0, szz = 0, svz = 0;
  double lowest = 0, highest = 0;

  void Add(double z, double v) {
    lowest = n == 0 ? z : std::min(lowest, z);
    highest = n == 0 ? z : std::max(highest, z);
    ++n;
    sz += z;
    sv += v;
    szz += z * z;
    svz += v * z;
  }
  // The group as its mean point.
  void Collapse() {
    sz /= n;
    sv /= n;
    szz = sz * sz;
    svz = sv * sz;
    n = 1;
  }
  double Z() const { return sz / n; }
  double V() const { return sv / n; }
};

struct Line {
  double intercept, gradient;
};

// The least-squares line of a group of two or more points at different
// elevations; elevations too close to part in floating point give the
// group's mean value, as a single point does.
Line Regression(const Group& g) {
  const double denominator = g.szz - g.sz * g.sz / g.n;
  if (!(denominator > 0)) return {g.V(), 0.0};
  const double gradient = (g.svz - g.sz * g.sv / g.n) / denominator;
  return {(g.sv - gradient * g.sz) / g.n, gradient};
}

// The line through (z, v) and the other line's value at elevation h; the
// constant v when the point stands at h itself.
Line ThroughPoint(double z, double v, const Line& other, double h) {
  if (h == z) return {v, 0.0};
  const double gradient = (h * other.gradient + other.intercept - v) / (h - z);
  return {other.intercept + (other.gradient - gradient) * h, gradient};
}

}  // namespace

void ElevationRegression::Take(const RegressionFile::Record& record) {
  const auto& c = record.coefficients;
  c_.intercepts[1] = c[1];
  c_.gradients[1] = c[2];
  c_.lowerInversionHeight = c[3];
  c_.intercepts[2] = c[4];
  c_.gradients[2] = c[5];
  c_.upperInversionHeight = c[6];
  c_.intercepts[3] = c[7];
  c_.gradients[3] = c[8];
  c_.trendConstant = c[9];
  c_.trendX = c[10];
  c_.trendY = c[11];
  c_.trendPlane = c_.trendConstant >= -settings_.stationNodata;
}

void ElevationRegression::Fit(const StationFile& f) {
  const int n = f.stationCount;
  const MeteoInputSettings& s = settings_;
  const double N = s.stationNodata, X = s.Missing();
  const double Li = s.lowerInversion;
  const int overlap = s.overlap;
  const double clusterRange = s.clusterRange, tolerance = s.tolerance, lapseRate = s.lapseRate;
  auto present = [&](int i) { return f.values[static_cast<std::size_t>(i)] > -N; };

  Group lower, upper;
  for (int i = 1; i <= n; ++i)
    if (present(i)) (f.altitude[i] <= Li ? lower : upper).Add(f.altitude[i], f.values[i]);

  // The present stations next to the lower inversion may join the other
  // side: a station without a value this step is no border station.
  double below = -1e8, above = 1e9;
  for (int i = 1; i <= n; ++i) {
    if (!present(i)) continue;
    const double z = f.altitude[i];
    if (z < Li && z > below) below = z;
    if (z > Li && z < above) above = z;
  }
  for (int i = 1; i <= n; ++i) {
    if (!present(i)) continue;
    const double z = f.altitude[i], v = f.values[i];
    if (z == below && (overlap > 0 || upper.n == 1)) upper.Add(z, v);
    if (z == above && (overlap > 0 || lower.n == 1)) lower.Add(z, v);
  }

  // A group within the cluster range, or all at one elevation (which has no
  // line), counts as its mean point.
  for (Group* g : {&lower, &upper})
    if (g->n > 1 && (g->highest - g->lowest < clusterRange || g->highest == g->lowest))
      g->Collapse();
  if (lower.n == 1 && upper.n == 1) {
    if (upper.Z() - lower.Z() < clusterRange) {
      upper = Group{};
    } else {
      Group pair;
      pair.Add(lower.Z(), lower.V());
      pair.Add(upper.Z(), upper.V());
      lower = upper = pair;
    }
  }

  Line low{}, high{};
  const int nl = std::min(lower.n, 2), nu = std::min(upper.n, 2);
  if (nl == 0 && nu == 0) {
    for (std::size_t k = 1; k <= 3; ++k) c_.intercepts[k] = c_.gradients[k] = X;
    c_.lowerInversionHeight = c_.upperInversionHeight = X;
    c_.trendConstant = c_.trendX = c_.trendY = X;
    c_.trendPlane = false;
    return;
  }
  if (nl == 0) {
    high = nu == 1 ? Line{upper.V(), 0.0} : Regression(upper);
    low = high;
  } else if (nu == 0) {
    low = nl == 1 ? Line{lower.V(), 0.0} : Regression(lower);
    high = low;
  } else if (nl == 1) {
    high = Regression(upper);
    low = ThroughPoint(lower.Z(), lower.V(), high, Li);
  } else {
    low = Regression(lower);
    high = nu == 1 ? ThroughPoint(upper.Z(), upper.V(), low, Li) : Regression(upper);
  }

  double I1 = low.intercept, G1 = low.gradient, I2 = high.intercept, G2 = high.gradient;
  double I3 = 0, G3 = 0;
  double U = I2 > -N && G1 != G2 ? (I2 - I1) / (G1 - G2) : Li;
  double L = 0;
  bool threeSegments = false;
  if (U < Li - tolerance || U > s.upperInversion + tolerance) {
    U = s.upperInversion;
    L = Li;
    threeSegments = L > 0;
  }
  if (threeSegments) {
    I3 = I2;
    G3 = G2;
    // The middle segment joins the lower line at L with the upper line at
    // U; with no room between them it continues the lower line.
    if (U != L) {
      G2 = (I3 + G3 * U - I1 - G1 * L) / (U - L);
      I2 = I1 + (G1 - G2) * L;
    } else {
      I2 = I1;
      G2 = G1;
    }
  } else {
    I3 = I2;
    G3 = G2;
    I2 = I1;
    G2 = G1;
    G1 = 0;
  }
  if (lapseRate > -9998) {
    I3 = I3 + G3 * U - lapseRate * U;
    G3 = lapseRate;
  }
  c_.intercepts[1] = I1;
  c_.intercepts[2] = I2;
  c_.intercepts[3] = I3;
  c_.gradients[1] = G1;
  c_.gradients[2] = G2;
  c_.gradients[3] = G3;
  c_.lowerInversionHeight = L;
  c_.upperInversionHeight = U;

  // The trend: the plane through the residuals of the lower intercept; none
  // (also none of the last step) until it is fitted.
  c_.trendConstant = c_.trendX = c_.trendY = X;
  c_.trendPlane = false;
  std::vector<double> residual(static_cast<std::size_t>(n) + 1, 0.0);
  int count = 0;
  double mx = 0, my = 0;
  for (int i = 1; i <= n; ++i) {
    if (!present(i)) continue;
    residual[i] = f.values[i] - Value(kNodata, kNodata, f.altitude[i], kNodata) + I1;
    mx += f.x[i];
    my += f.y[i];
    ++count;
  }
  if (count <= 3) return;
  mx /= count;
  my /= count;
  // Sums about the stations' centre: the same plane, without the
  // cancellation of map coordinates in the millions.
  double sxx = 0, sxy = 0, syy = 0, sr = 0, sxr = 0, syr = 0;
  for (int i = 1; i <= n; ++i) {
    if (!present(i)) continue;
    const double x = f.x[i] - mx, y = f.y[i] - my, r = residual[i];
    sxx += x * x;
    sxy += x * y;
    syy += y * y;
    sr += r;
    sxr += x * r;
    syr += y * r;
  }
  const double c = count;
  const double a[4] = {0, c, 0, 0}, b[4] = {0, 0, sxx, sxy}, d[4] = {0, 0, sxy, syy};
  const double rs[4] = {0, sr, sxr, syr};
  const double D = Determinant3x3(a, b, d);
  // Stations on one straight line leave the plane open: no trend.
  if (!(std::fabs(sxx * syy - sxy * sxy) > 1e-12 * sxx * syy) || D == 0) return;
  c_.trendX = Determinant3x3(a, rs, d) / D;
  c_.trendY = Determinant3x3(a, b, rs) / D;
  c_.trendConstant = sr / c - c_.trendX * mx - c_.trendY * my;
  c_.trendPlane = true;
}
