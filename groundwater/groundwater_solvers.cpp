#include "groundwater/groundwater_solvers.h"

#include <cmath>

#include "framework/cell_loop.h"

namespace {

// Storage coefficient of a cell: its layer's while confined, else the
// specific yield of layer 1.
double Storage(const GroundwaterLayers& layers, int l, int r, int c) {
  const GroundwaterLayer& y = layers[static_cast<std::size_t>(l)];
  return y.o[r][c] >= y.top[r][c] ? y.s[r][c] : layers[1].s[r][c];
}

// Leakage into the cell (m/s) and the fixed flux.
double Source(const GroundwaterLayers& layers, int l, int r, int c, double nodata) {
  const GroundwaterLayer& y = layers[static_cast<std::size_t>(l)];
  double source = y.leakage[r][c];
  if (l > 1) source -= layers[static_cast<std::size_t>(l - 1)].leakage[r][c];
  if (y.fixQ[r][c] > nodata) source += y.fixQ[r][c];
  return source;
}

bool HasFixedHead(const GroundwaterLayer& y, int r, int c, double nodata) {
  return y.fixH[r][c] != nodata;
}

// Any of the four transmissivities between the cell and its neighbours.
bool Connected(const GroundwaterLayer& y, int r, int c) {
  return y.tx[r][c] > 0 || y.ty[r][c] > 0 || (c > 1 && y.tx[r][c - 1] > 0) ||
         (r > 1 && y.ty[r - 1][c] > 0);
}

bool Candidate(const GroundwaterDomain& d, int r, int c) {
  return d.Own(r, c) && d.Glacier(r, c) < 1;
}

}  // namespace

void SolveTridiagonal(const double* sub, double* diag, const double* super, double* rhs, double* h,
                      int m) {
  for (int k = 1; k < m; ++k) {
    const double w = sub[k] / diag[k - 1];
    diag[k] -= w * super[k - 1];
    rhs[k] -= w * rhs[k - 1];
  }
  h[m - 1] = rhs[m - 1] / diag[m - 1];
  for (int k = m - 2; k >= 0; --k) h[k] = (rhs[k] - super[k] * h[k + 1]) / diag[k];
}

GroundwaterSolvers::GroundwaterSolvers(const GroundwaterDomain& domain)
    : d_(domain),
      rowChange_(static_cast<std::size_t>(domain.nrows) + 2, 0.0),
      rowFactorSum_(rowChange_),
      rowFactorCount_(rowChange_) {}

double GroundwaterSolvers::Combine(SweepResult* result) const {
  double largest = 0;
  for (int r = d_.ownRows.first; r <= d_.ownRows.last; ++r) {
    const auto k = static_cast<std::size_t>(r);
    largest = std::max(largest, rowChange_[k]);
    if (result) {
      result->factorSum += rowFactorSum_[k];
      result->factorCount += rowFactorCount_[k];
    }
  }
  return largest;
}

SweepResult GroundwaterSolvers::SorSweep(const GroundwaterLayers& layers, int l, double dt,
                                         const SorSettings& settings,
                                         const std::function<void()>& betweenHalves) {
  for (int r = d_.ownRows.first; r <= d_.ownRows.last; ++r) {
    const auto k = static_cast<std::size_t>(r);
    rowChange_[k] = rowFactorSum_[k] = rowFactorCount_[k] = 0;
  }
  SorHalf(layers, l, dt, settings, 0);
  if (betweenHalves) betweenHalves();
  SorHalf(layers, l, dt, settings, 1);
  SweepResult result;
  result.largestChange = Combine(&result);
  return result;
}

void GroundwaterSolvers::SorHalf(const GroundwaterLayers& layers, int l, double dt,
                                 const SorSettings& settings, int parity) {
  const GroundwaterLayer& y = layers[static_cast<std::size_t>(l)];
  const GroundwaterDomain& d = d_;
  const double alpha = settings.alpha;
  ForEachRow(nullptr, d.ownRows, [&, alpha](int r) {
    const RowRange cols = d.Columns(r);
    const int start = cols.first + ((r + cols.first + parity) & 1);
    double change = rowChange_[static_cast<std::size_t>(r)];
    double factorSum = 0, factorCount = 0;
    for (int c = start; c <= cols.last; c += 2) {
      if (!d.Own(r, c) || d.Glacier(r, c) >= 1) continue;
      if (HasFixedHead(y, r, c, d.nodata)) {
        y.h[r][c] = y.o[r][c] = y.p[r][c] = y.fixH[r][c];
        continue;
      }
      const double H = y.h[r][c], O = y.o[r][c];
      const auto weighted = [&](int rn, int cn) {
        if (rn < 1 || rn > d.nrows || cn < 1 || cn > d.ncols) return H;
        return alpha * y.h[rn][cn] + (1 - alpha) * y.o[rn][cn];
      };
      const double dx = d.Dx(r, c), dy = d.Dy(r, c), area = dx * dy;
      const double cn = r > 1 ? dx / dy * y.ty[r - 1][c] : 0;
      const double cs = dx / dy * y.ty[r][c];
      const double cw = c > 1 ? dy / dx * y.tx[r][c - 1] : 0;
      const double ce = dy / dx * y.tx[r][c];
      const double sum = cn + cs + cw + ce;
      const double neighbours =
          (cn != 0 ? cn * weighted(r - 1, c) : 0) + (cs != 0 ? cs * weighted(r + 1, c) : 0) +
          (cw != 0 ? cw * weighted(r, c - 1) : 0) + (ce != 0 ? ce * weighted(r, c + 1) : 0);
      const double s = Storage(layers, l, r, c);
      const double source = Source(layers, l, r, c, d.nodata);
      const double hNew = (neighbours - (1 - alpha) * O * sum + area * (s * O / dt + source)) /
                          (area * s / dt + alpha * sum);
      const double delta = hNew - H;
      const bool confined = O >= y.top[r][c];
      change = std::max(change, std::fabs(delta) / (confined ? 5.0 : 1.0));
      if (!settings.adaptive) {
        y.h[r][c] = settings.factor == 1 ? hNew : H + settings.factor * delta;
        continue;
      }
      const double X = y.x[r][c];
      double omega = 1;
      if (H != X) {
        omega = delta / (H - X) + 1;
        if (omega <= 0) omega = 1;
        omega = std::min(omega, 2.0);
      }
      y.h[r][c] = H + omega * delta;
      y.x[r][c] = H;
      factorSum += omega;
      factorCount += 1;
    }
    rowChange_[static_cast<std::size_t>(r)] = change;
    rowFactorSum_[static_cast<std::size_t>(r)] += factorSum;
    rowFactorCount_[static_cast<std::size_t>(r)] += factorCount;
  });
}

namespace {

// Coefficients and solution of one segment; five arrays of ncols + 2.
struct LineScratch {
  std::vector<double> values;
  double* sub;
  double* diag;
  double* super;
  double* rhs;
  double* h;
  explicit LineScratch(int ncols) : values(5 * (static_cast<std::size_t>(ncols) + 2), 0.0) {
    const std::size_t n = static_cast<std::size_t>(ncols) + 2;
    sub = values.data();
    diag = sub + n;
    super = diag + n;
    rhs = super + n;
    h = rhs + n;
  }
  LineScratch(const LineScratch& other)
      : LineScratch(static_cast<int>(other.values.size() / 5) - 2) {}
};

class LineRow {
 public:
  LineRow(const GroundwaterDomain& d, const GroundwaterLayer& y, double dt, int r, LineScratch& s)
      : d_(d), y_(y), dt_(dt), r_(r), s_(s) {}

  double Solve() {
    const RowRange cols = d_.Columns(r_);
    double change = 0;
    int c = cols.first;
    while (c <= cols.last) {
      if (!StartsSegment(c)) {
        Lone(c);
        ++c;
        continue;
      }
      int e = c;
      while (e + 1 <= cols.last && Extends(c, e + 1)) ++e;
      change = std::max(change, Segment(c, e));
      c = e + 1;
    }
    return change;
  }

 private:
  const GroundwaterDomain& d_;
  const GroundwaterLayer& y_;
  double dt_;
  int r_;
  LineScratch& s_;

  bool Fixed(int c) const { return y_.fixH[r_][c] != d_.nodata; }
  bool StartsSegment(int c) const {
    return Candidate(d_, r_, c) && !Fixed(c) && Connected(y_, r_, c);
  }
  bool Extends(int first, int c) const {
    return Candidate(d_, r_, c) && !Fixed(c) && Connected(y_, r_, c) &&
           d_.SameZone(r_, first, r_, c);
  }
  // A cell outside every segment: a fixed head is set; an isolated cell
  // takes its fixed flux into storage.
  void Lone(int c) {
    if (!Candidate(d_, r_, c)) return;
    if (Fixed(c)) y_.h[r_][c] = y_.fixH[r_][c];
    if (y_.fixQ[r_][c] > d_.nodata && !Connected(y_, r_, c))
      y_.h[r_][c] += y_.fixQ[r_][c] * dt_ / y_.s[r_][c];
  }
  // A neighbour whose head is known during the sweep.
  bool Known(int c) const { return Fixed(c) || !d_.Own(r_, c); }
  // A fixed head counts with its value even before the scan has set it, so
  // that a fixed cell acts alike on the segments on both of its sides.
  double KnownHead(int c) const { return Fixed(c) ? y_.fixH[r_][c] : y_.h[r_][c]; }

  double Segment(int first, int last) {
    const int m = last - first + 1;
    const int r = r_;
    for (int k = 0; k < m; ++k) {
      const int c = first + k;
      const double dx = d_.Dx(r, c), dy = d_.Dy(r, c);
      const double S = y_.s[r][c];
      const double O = y_.o[r][c];
      double aW = d_.Partner(r, c, r, c - 1) ? y_.tx[r][c - 1] / d_.Dx(r, c - 1) : 0;
      double aE = d_.Partner(r, c, r, c + 1) ? y_.tx[r][c] / d_.Dx(r, c + 1) : 0;
      const double north = d_.Partner(r, c, r - 1, c)
                               ? y_.ty[r - 1][c] / dy * (O - y_.o[r - 1][c]) / d_.Dy(r - 1, c)
                               : 0;
      const double south = d_.Partner(r, c, r + 1, c)
                               ? y_.ty[r][c] / dy * (y_.o[r + 1][c] - O) / d_.Dy(r + 1, c)
                               : 0;
      const double q = y_.fixQ[r][c] > d_.nodata ? y_.fixQ[r][c] : 0;
      double rhs = dx * (-S * y_.h[r][c] / dt_ - south + north - q);
      const double diag = -dx * S / dt_ - aW - aE;
      if (aW != 0 && Known(c - 1)) {
        rhs -= aW * KnownHead(c - 1);
        aW = 0;
      }
      if (aE != 0 && Known(c + 1)) {
        rhs -= aE * KnownHead(c + 1);
        aE = 0;
      }
      s_.sub[k] = k > 0 ? aW : 0;
      s_.super[k] = k < m - 1 ? aE : 0;
      s_.diag[k] = diag;
      s_.rhs[k] = rhs;
    }
    SolveTridiagonal(s_.sub, s_.diag, s_.super, s_.rhs, s_.h, m);
    double change = 0;
    for (int k = 0; k < m; ++k) {
      double& H = y_.h[r][first + k];
      change = std::max(change, std::fabs(s_.h[k] - H));
      H = s_.h[k];
    }
    return change;
  }
};

}  // namespace

double GroundwaterSolvers::LineSolverSweep(const GroundwaterLayers& layers, int l, double dt) {
  const GroundwaterLayer& y = layers[static_cast<std::size_t>(l)];
  PerThread<LineScratch> scratch{LineScratch(d_.ncols)};
  ForEachRow(nullptr, d_.ownRows, [&](int r) {
    rowChange_[static_cast<std::size_t>(r)] = LineRow(d_, y, dt, r, scratch.Mine()).Solve();
  });
  return Combine(nullptr);
}
