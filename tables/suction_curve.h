#pragma once
// The bisection of the soil types' table rows, the suction of one layer's
// retention rows at a water content and the relative conductivity of its
// conductivity rows: inline, since the soil-column iteration asks for them in
// every layer, pass and limiter trial.

#include <array>

namespace soil_table {

// Entries 1..30 of every table row; entry 0 of the suction rows is unused.
inline constexpr int kTableSize = 30;
using TableRow = std::array<double, kTableSize + 1>;

// The bisection over entries kLo..kHi of a row, unrolled: towardsHigh(entry)
// moves the lower bound up. Each step compares a fixed entry and branches,
// half the instructions of the loop over lo, hi and mid, with the same steps
// and result for any row content. (A branch-free count of the entries is
// slower: it puts the index on the chain of dependent operations that
// predicted branches let the processor run ahead of.)
template <int kLo, int kHi, typename TowardsHigh>
inline int BisectEntries(const TableRow& row, TowardsHigh towardsHigh) {
  if constexpr (kLo > kHi) {
    return kHi;
  } else {
    constexpr int kMid = (kLo + kHi) / 2;
    if (towardsHigh(row[kMid])) return BisectEntries<kMid + 1, kHi>(row, towardsHigh);
    return BisectEntries<kLo, kMid - 1>(row, towardsHigh);
  }
}

// The bisection over entries 1..30 of a row. Returns hi of the bracketing
// pair (hi, hi + 1); the callers' end tests keep hi within 0..29 for any row
// content.
template <typename TowardsHigh>
inline int Bracket(const TableRow& row, TowardsHigh towardsHigh) {
  return BisectEntries<1, kTableSize>(row, towardsHigh);
}

// The value of row v at x, interpolated between entries hi and hi + 1 as
// row w brackets x.
inline double Interpolate(const TableRow& w, const TableRow& v, double x, int hi) {
  const double f = (x - w[hi + 1]) / (w[hi] - w[hi + 1]);
  return (1.0 - f) * v[hi + 1] + f * v[hi];
}

}  // namespace soil_table

// The suction (m) of one layer at a water content, interpolated in its
// retention and suction rows; without rows (a layer without tables) 0.
class SuctionCurve {
 public:
  SuctionCurve() = default;
  SuctionCurve(const soil_table::TableRow& theta, const soil_table::TableRow& suction)
      : theta_(&theta), suction_(&suction) {}

  double operator()(double x) const {
    if (!theta_) return 0.0;
    const soil_table::TableRow& w = *theta_;
    const soil_table::TableRow& s = *suction_;
    constexpr int kR = soil_table::kTableSize;
    if (w[kR] >= x) return s[kR];
    if (x >= w[1]) return 0.0;
    return soil_table::Interpolate(w, s, x,
                                   soil_table::Bracket(w, [x](double entry) { return entry > x; }));
  }

 private:
  const soil_table::TableRow* theta_ = nullptr;
  const soil_table::TableRow* suction_ = nullptr;
};

// The relative conductivity of one layer at the smaller of two water
// contents, interpolated in its conductivity rows; without rows (a layer
// without tables) 0.
class ConductivityCurve {
 public:
  ConductivityCurve() = default;
  ConductivityCurve(const soil_table::TableRow& theta, const soil_table::TableRow& relative)
      : theta_(&theta), relative_(&relative) {}

  double operator()(double a, double b) const {
    if (!theta_) return 0.0;
    const soil_table::TableRow& w = *theta_;
    const soil_table::TableRow& k = *relative_;
    constexpr int kR = soil_table::kTableSize;
    const double x = b < a ? b : a;
    if (w[kR] > x) return k[kR];
    if (x >= w[1]) return 1.0;
    return soil_table::Interpolate(w, k, x,
                                   soil_table::Bracket(w, [x](double entry) { return entry > x; }));
  }

 private:
  const soil_table::TableRow* theta_ = nullptr;
  const soil_table::TableRow* relative_ = nullptr;
};
