#include "groundwater/groundwater_solvers.h"

#include <algorithm>
#include <cmath>

#include "framework/cell_loop.h"
#include "framework/memory_handling.h"
#include "framework/parallel.h"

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

// Any of the four transmissivities between the cell and its neighbours. A
// neighbour that is no valid cell conducts nothing, and its row may hold no
// value there.
bool Connected(const GroundwaterDomain& d, const GroundwaterLayer& y, int r, int c) {
  return y.tx[r][c] > 0 || y.ty[r][c] > 0 || (c > 1 && d.Valid(r, c - 1) && y.tx[r][c - 1] > 0) ||
         (r > 1 && d.Valid(r - 1, c) && y.ty[r - 1][c] > 0);
}

bool Candidate(const GroundwaterDomain& d, int r, int c) {
  return d.Own(r, c) && d.Glacier(r, c) < 1;
}

}  // namespace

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

void GroundwaterSolvers::MarkExchangedRow(int r) {
  if (r < 0 || r > d_.nrows + 1) return;
  if (exchangedRow_.empty()) exchangedRow_.assign(static_cast<std::size_t>(d_.nrows) + 2, 0);
  exchangedRow_[static_cast<std::size_t>(r)] = 1;
  split_ = false;
}

void GroundwaterSolvers::SplitRows() {
  const GroundwaterDomain& d = d_;
  const auto foreign = [&d](int r, int c) {
    return r >= 1 && r <= d.nrows && c >= 1 && c <= d.ncols && d.Valid(r, c) && !d.Own(r, c);
  };
  const auto isRim = [&](int r) {
    if (!exchangedRow_.empty() && exchangedRow_[static_cast<std::size_t>(r)]) return true;
    const RowRange cols = d.Columns(r);
    for (int c = cols.first; c <= cols.last; ++c) {
      if (foreign(r, c)) return true;
      if (d.Own(r, c) &&
          (foreign(r - 1, c) || foreign(r + 1, c) || foreign(r, c - 1) || foreign(r, c + 1)))
        return true;
    }
    return false;
  };
  interior_.clear();
  rim_.clear();
  // Rows whose cells a sweep may change, beyond the interior's own cells:
  // the rim, the halo rows beside it, and every exchanged row.
  std::vector<char> kept(exchangedRow_);
  kept.resize(static_cast<std::size_t>(d.nrows) + 2, 0);
  for (int r = d.ownRows.first; r <= d.ownRows.last; ++r) {
    const bool rim = isRim(r);
    std::vector<RowRange>& runs = rim ? rim_ : interior_;
    if (!runs.empty() && runs.back().last == r - 1)
      runs.back().last = r;
    else
      runs.push_back(RowRange{r, r});
    if (rim)
      for (int k = std::max(r - 1, 1); k <= std::min(r + 1, d.nrows); ++k)
        kept[static_cast<std::size_t>(k)] = 1;
  }
  rimRows_.clear();
  for (int r = 1; r <= d.nrows; ++r)
    if (kept[static_cast<std::size_t>(r)]) rimRows_.push_back(r);
  split_ = true;
}

SweepResult GroundwaterSolvers::SorSweep(const GroundwaterLayers& layers, int l, double dt,
                                         const SorSettings& settings, const HaloPost& exchange,
                                         bool keep) {
  if (!split_) SplitRows();
  for (int r = d_.ownRows.first; r <= d_.ownRows.last; ++r) {
    const auto k = static_cast<std::size_t>(r);
    rowChange_[k] = rowFactorSum_[k] = rowFactorCount_[k] = 0;
  }
  if (keep) {
    rowWidth_ = static_cast<std::size_t>(d_.ncols) + 2;
    const std::size_t n =
        static_cast<std::size_t>(std::max(d_.ownRows.last - d_.ownRows.first + 1, 0)) * rowWidth_;
    keptH_.resize(n);
    if (settings.adaptive) keptX_.resize(n);
    KeepRim(layers[static_cast<std::size_t>(l)]);
  }
  SorHalf(layers, l, dt, settings, 0, exchange, keep);
  SorHalf(layers, l, dt, settings, 1, exchange, keep);
  SweepResult result;
  result.largestChange = Combine(&result);
  return result;
}

// Each rim row is kept in a slot of the grid's width, at its columns' places.
void GroundwaterSolvers::KeepRim(const GroundwaterLayer& y) {
  const std::size_t width = static_cast<std::size_t>(d_.ncols);
  keptRim_.resize(3 * width * rimRows_.size());
  double* to = keptRim_.data();
  for (Grid g : {y.h, y.o, y.p}) {
    const memory_handling::HeldColumns held(g, d_.ncols);
    for (int r : rimRows_) {
      const RowRange cols = held.Of(r);
      if (g[r] && cols.first <= cols.last)
        std::copy(g[r] + cols.first, g[r] + cols.last + 1, to + (cols.first - 1));
      to += width;
    }
  }
}

void GroundwaterSolvers::UndoSorSweep(const GroundwaterLayers& layers, int l,
                                      const SorSettings& settings) {
  const GroundwaterLayer& y = layers[static_cast<std::size_t>(l)];
  const GroundwaterDomain& d = d_;
  ForEachRow(nullptr, d.ownRows, [&](int r) {
    const double* h = keptH_.data() + static_cast<std::size_t>(r - d.ownRows.first) * rowWidth_;
    const double* x =
        settings.adaptive
            ? keptX_.data() + static_cast<std::size_t>(r - d.ownRows.first) * rowWidth_
            : nullptr;
    const RowRange cols = d.Columns(r);
    for (int c = cols.first; c <= cols.last; ++c) {
      // The cells a sweep moves; fixed heads it only sets again.
      if (!Candidate(d, r, c) || HasFixedHead(y, r, c, d.nodata)) continue;
      y.h[r][c] = h[c];
      if (x) y.x[r][c] = x[c];
    }
  });
  const std::size_t width = static_cast<std::size_t>(d.ncols);
  const double* from = keptRim_.data();
  for (Grid g : {y.h, y.o, y.p}) {
    const memory_handling::HeldColumns held(g, d.ncols);
    for (int r : rimRows_) {
      const RowRange cols = held.Of(r);
      if (g[r] && cols.first <= cols.last)
        std::copy(from + (cols.first - 1), from + cols.last, g[r] + cols.first);
      from += width;
    }
  }
}

void GroundwaterSolvers::SorHalf(const GroundwaterLayers& layers, int l, double dt,
                                 const SorSettings& settings, int parity, const HaloPost& exchange,
                                 bool keep) {
  Parallel::RequestList halo;
  if (exchange) exchange(halo);
  for (const RowRange& rows : interior_) SorRows(layers, l, dt, settings, parity, rows, keep);
  halo.WaitAll();
  for (const RowRange& rows : rim_) SorRows(layers, l, dt, settings, parity, rows, keep);
}

void GroundwaterSolvers::SorRows(const GroundwaterLayers& layers, int l, double dt,
                                 const SorSettings& settings, int parity, RowRange rows,
                                 bool keep) {
  const GroundwaterLayer& y = layers[static_cast<std::size_t>(l)];
  const GroundwaterDomain& d = d_;
  const double alpha = settings.alpha;
  ForEachRow(nullptr, rows, [&, alpha](int r) {
    const std::size_t kept = static_cast<std::size_t>(r - d.ownRows.first) * rowWidth_;
    double* keepH = keep ? keptH_.data() + kept : nullptr;
    double* keepX = keep && settings.adaptive ? keptX_.data() + kept : nullptr;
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
      // The north and west values lie at the neighbour, which outside its
      // row's extent holds no interface value: only a partner conducts.
      const double cn = d.Partner(r, c, r - 1, c) ? dx / dy * y.ty[r - 1][c] : 0;
      const double cs = dx / dy * y.ty[r][c];
      const double cw = d.Partner(r, c, r, c - 1) ? dy / dx * y.tx[r][c - 1] : 0;
      const double ce = dy / dx * y.tx[r][c];
      const double sum = cn + cs + cw + ce;
      const double neighbours =
          (cn != 0 ? cn * weighted(r - 1, c) : 0) + (cs != 0 ? cs * weighted(r + 1, c) : 0) +
          (cw != 0 ? cw * weighted(r, c - 1) : 0) + (ce != 0 ? ce * weighted(r, c + 1) : 0);
      const double s = Storage(layers, l, r, c);
      const double source = Source(layers, l, r, c, d.nodata);
      const double hNew = (neighbours - (1 - alpha) * O * sum + area * (s * O / dt + source)) /
                          (area * s / dt + alpha * sum);
      if (keepH) keepH[c] = H;
      const double delta = hNew - H;
      const bool confined = O >= y.top[r][c];
      change = std::max(change, std::fabs(delta) / (confined ? 5.0 : 1.0));
      if (!settings.adaptive) {
        y.h[r][c] = settings.factor == 1 ? hNew : H + settings.factor * delta;
        continue;
      }
      const double X = y.x[r][c];
      if (keepX) keepX[c] = X;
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

// The processes beside a grid row that two processes share: a segment
// reaching the last own cell hands its forward elimination to the east
// process and gets the solved head back; the west process's segment may
// continue into the first own cell. Messages go through the process layer.
struct RowBorders {
  int firstOwn = 0, lastOwn = -1;  // the process's part of the row
  int westPeer = -1, eastPeer = -1;
  int tag = 0;
  Parallel::RequestList* sends = nullptr;
  double* forward = nullptr;  // 5 values kept until the sends complete
  double* back = nullptr;     // 1 value
};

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

// What the east side needs to continue the elimination: continues flag,
// the last row's diagonal, right-hand side and coupling, the segment's zone.
struct Handover {
  bool continues = false;
  double diag = 0, rhs = 0, super = 0, zone = 0;
};

class LineRow {
 public:
  LineRow(const GroundwaterDomain& d, const GroundwaterLayer& y, double dt, int r, LineScratch& s,
          const RowBorders* borders = nullptr)
      : d_(d), y_(y), dt_(dt), r_(r), s_(s), borders_(borders) {}

  double Solve() {
    const RowRange cols =
        borders_ ? RowRange{borders_->firstOwn, borders_->lastOwn} : d_.Columns(r_);
    double change = 0;
    int c = cols.first;
    Handover west;
    if (borders_ && borders_->westPeer >= 0) west = ReceiveWest();
    bool eastSent = false;
    while (c <= cols.last) {
      const bool fromWest = west.continues && c == cols.first;
      if (!fromWest && !StartsSegment(c)) {
        Lone(c);
        ++c;
        continue;
      }
      const double zone = fromWest ? west.zone : d_.zone[r_][c];
      int e = c;
      while (e + 1 <= cols.last && Extends(zone, e + 1)) ++e;
      const bool toEast = e == cols.last && EastContinues(zone, e + 1);
      eastSent = eastSent || toEast;
      change = std::max(change, Segment(c, e, fromWest ? &west : nullptr, toEast, zone));
      c = e + 1;
    }
    if (borders_ && borders_->eastPeer >= 0 && !eastSent) SendEast(Handover{});
    return change;
  }

 private:
  const GroundwaterDomain& d_;
  const GroundwaterLayer& y_;
  double dt_;
  int r_;
  LineScratch& s_;
  const RowBorders* borders_;

  bool Fixed(int c) const { return y_.fixH[r_][c] != d_.nodata; }
  bool StartsSegment(int c) const {
    return Candidate(d_, r_, c) && !Fixed(c) && Connected(d_, y_, r_, c);
  }
  bool InZone(double zone, int c) const { return !d_.confineToZones || d_.zone[r_][c] == zone; }
  bool Extends(double zone, int c) const {
    return Candidate(d_, r_, c) && !Fixed(c) && Connected(d_, y_, r_, c) && InZone(zone, c);
  }
  // The first cell of the east process would extend the segment.
  bool EastContinues(double zone, int c) const {
    if (!borders_ || borders_->eastPeer < 0 || c > d_.ncols) return false;
    return d_.Valid(r_, c) && d_.Glacier(r_, c) < 1 && !Fixed(c) && Connected(d_, y_, r_, c) &&
           InZone(zone, c);
  }
  // A cell outside every segment: a fixed head is set; an isolated cell
  // takes its fixed flux into storage.
  void Lone(int c) {
    if (!Candidate(d_, r_, c)) return;
    if (Fixed(c)) y_.h[r_][c] = y_.fixH[r_][c];
    if (y_.fixQ[r_][c] > d_.nodata && !Connected(d_, y_, r_, c))
      y_.h[r_][c] += y_.fixQ[r_][c] * dt_ / y_.s[r_][c];
  }
  // A neighbour whose head is known during the sweep.
  bool Known(int c) const { return Fixed(c) || !d_.Own(r_, c); }
  // A fixed head counts with its value even before the scan has set it, so
  // that a fixed cell acts alike on the segments on both of its sides.
  double KnownHead(int c) const { return Fixed(c) ? y_.fixH[r_][c] : y_.h[r_][c]; }

  Handover ReceiveWest() const {
    double m[5];
    Parallel::Receive(m, 5, borders_->westPeer, borders_->tag);
    return Handover{m[0] != 0, m[1], m[2], m[3], m[4]};
  }
  void SendEast(const Handover& h) const {
    double* m = borders_->forward;
    m[0] = h.continues ? 1 : 0;
    m[1] = h.diag;
    m[2] = h.rhs;
    m[3] = h.super;
    m[4] = h.zone;
    borders_->sends->PostSend(m, 5, borders_->eastPeer, borders_->tag);
  }

  void Assemble(int first, int m, bool fromWest, bool toEast) {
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
      if (aW != 0 && Known(c - 1) && !(fromWest && k == 0)) {
        rhs -= aW * KnownHead(c - 1);
        aW = 0;
      }
      if (aE != 0 && Known(c + 1) && !(toEast && k == m - 1)) {
        rhs -= aE * KnownHead(c + 1);
        aE = 0;
      }
      s_.sub[k] = k > 0 || fromWest ? aW : 0;
      s_.super[k] = k < m - 1 || toEast ? aE : 0;
      s_.diag[k] = diag;
      s_.rhs[k] = rhs;
    }
  }

  double Segment(int first, int last, const Handover* west, bool toEast, double zone) {
    const int m = last - first + 1;
    Assemble(first, m, west != nullptr, toEast);
    if (west) {
      const double w = s_.sub[0] / west->diag;
      s_.diag[0] -= w * west->super;
      s_.rhs[0] -= w * west->rhs;
    }
    for (int k = 1; k < m; ++k) {
      const double w = s_.sub[k] / s_.diag[k - 1];
      s_.diag[k] -= w * s_.super[k - 1];
      s_.rhs[k] -= w * s_.rhs[k - 1];
    }
    double next = 0;
    if (toEast) {
      SendEast(Handover{true, s_.diag[m - 1], s_.rhs[m - 1], s_.super[m - 1], zone});
      Parallel::Receive(&next, 1, borders_->eastPeer, borders_->tag + 1);
    }
    s_.h[m - 1] = (s_.rhs[m - 1] - (toEast ? s_.super[m - 1] * next : 0)) / s_.diag[m - 1];
    for (int k = m - 2; k >= 0; --k) s_.h[k] = (s_.rhs[k] - s_.super[k] * s_.h[k + 1]) / s_.diag[k];
    if (west) {
      *borders_->back = s_.h[0];
      borders_->sends->PostSend(borders_->back, 1, borders_->westPeer, borders_->tag + 1);
    }
    double change = 0;
    for (int k = 0; k < m; ++k) {
      double& H = y_.h[r_][first + k];
      change = std::max(change, std::fabs(s_.h[k] - H));
      H = s_.h[k];
    }
    return change;
  }
};

}  // namespace

RowBorders GroundwaterSolvers::BordersOf(int r) const {
  RowBorders b;
  if (!d_.regions) return b;
  const RowRange cols = d_.Columns(r);
  for (int c = cols.first; c <= cols.last; ++c) {
    if (!d_.Own(r, c)) continue;
    if (b.lastOwn < b.firstOwn) b.firstOwn = c;
    b.lastOwn = c;
  }
  if (b.lastOwn < b.firstOwn) return b;
  const auto peer = [&](int c) {
    if (c < 1 || c > d_.ncols || !d_.Valid(r, c)) return -1;
    const double owner = d_.regions[r][c];
    return owner == static_cast<double>(d_.rank) ? -1 : static_cast<int>(owner);
  };
  b.westPeer = peer(b.firstOwn - 1);
  b.eastPeer = peer(b.lastOwn + 1);
  // One message per direction between two processes and sweep; no other
  // message is in flight between the sweep's neighbours meanwhile.
  b.tag = 1;
  return b;
}

// The baseflow and the balance take a cell's change from the head of the
// sub-step's start: a fixed head set only at the end would drain (or fill)
// the cell's soil column to the fixed head every sub-step, which SOR, whose
// sweep holds the fixed head from the start, does not. The line solver also
// reads the rows beside a segment at those heads.
void GroundwaterSolvers::HoldFixedHeads(const GroundwaterLayers& layers, int l) const {
  const GroundwaterLayer& y = layers[static_cast<std::size_t>(l)];
  const GroundwaterDomain& d = d_;
  ForEachRow(nullptr, d.ownRows, [&](int r) {
    const RowRange cols = d.Columns(r);
    for (int c = cols.first; c <= cols.last; ++c)
      if (Candidate(d, r, c) && HasFixedHead(y, r, c, d.nodata))
        y.h[r][c] = y.o[r][c] = y.p[r][c] = y.fixH[r][c];
  });
}

double GroundwaterSolvers::LineSolverSweep(const GroundwaterLayers& layers, int l, double dt) {
  const GroundwaterLayer& y = layers[static_cast<std::size_t>(l)];
  PerThread<LineScratch> scratch{LineScratch(d_.ncols)};
  RowRange inner = d_.ownRows;
  RowBorders first = BordersOf(inner.first), last = BordersOf(inner.last);
  const bool firstShared = first.westPeer >= 0 || first.eastPeer >= 0;
  const bool lastShared = inner.last != inner.first && (last.westPeer >= 0 || last.eastPeer >= 0);
  if (firstShared) ++inner.first;
  if (lastShared) --inner.last;
  ForEachRow(nullptr, inner, [&](int r) {
    rowChange_[static_cast<std::size_t>(r)] = LineRow(d_, y, dt, r, scratch.Mine()).Solve();
  });
  // The shared rows on this thread, first row first: the messages of a
  // chain of processes then always find their partner.
  Parallel::RequestList sends;
  double messages[2][6];
  const auto shared = [&](int r, RowBorders& b, double* m) {
    b.sends = &sends;
    b.forward = m;
    b.back = m + 5;
    rowChange_[static_cast<std::size_t>(r)] = LineRow(d_, y, dt, r, scratch.Mine(), &b).Solve();
  };
  if (firstShared) shared(d_.ownRows.first, first, messages[0]);
  if (lastShared) shared(d_.ownRows.last, last, messages[1]);
  sends.WaitAll();
  return Combine(nullptr);
}
