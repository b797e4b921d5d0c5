#include "unsatzon/layered_snow_update.h"

#include <algorithm>
#include <cmath>

namespace layered_snow {

namespace {

constexpr double kSmallestIce = 0.05;       // mm
constexpr double kDrainCooling = 2.0;       // K
constexpr double kCompactionDensity = 0.8;  // of the nominal density
constexpr double kMergeThickness = 0.25;    // of the nominal thickness

// Index arithmetic and the layer moves of one cell.
class Pack {
 public:
  Pack(const SnowLayerParameters& p, const SnowLayerArrays& a) : p_(p), a_(a), n_(p.layers) {}

  double& S(int k) { return a_.solid[k]; }
  double& L(int k) { return a_.liquid[k]; }
  double& Dens(int k) { return a_.density[k]; }
  double& Theta(int k) { return a_.theta[k - n_]; }
  double ThetaSat(int k) const { return a_.thetaSat[k - n_]; }
  double& Thick(int k) { return a_.thickness[k - n_]; }
  double& F(int k) { return a_.liquidShare[k - n_]; }
  double& T(int k) { return a_.temperature[k - n_]; }
  double Nominal(int k) const { return p_.type->thickness[static_cast<std::size_t>(k)]; }
  double NominalDensity(int k) const {
    return p_.type->DryDensity[static_cast<std::size_t>(k)] / 1000.0;
  }

  void Clear(int k) {
    Dens(k) = Thick(k) = T(k) = Theta(k) = kAbsent;
    S(k) = L(k) = 0;
  }
  void Copy(int to, int from) {
    S(to) = S(from);
    L(to) = L(from);
    Theta(to) = Theta(from);
    Thick(to) = Thick(from);
    Dens(to) = Dens(from);
    T(to) = T(from);
  }
  // Layers 1..upper move down by one; layer 1 is left as a copy of layer 2
  // until it is split off or cleared.
  void ShiftDown(int upper) {
    for (int j = upper + 1; j >= 2; --j) Copy(j, j - 1);
    SplitOrClearTop();
  }
  // A layer 2 thicker than the nominal top layer gives its upper part to
  // layer 1, sharing ice and liquid by thickness; the sum of the two
  // thicknesses stays that of layer 2.
  void SplitOrClearTop() {
    if (n_ < 2 || !(Nominal(1) < Thick(2))) {
      Clear(1);
      return;
    }
    const double whole = Thick(2);
    Thick(1) = whole - Nominal(1);
    Thick(2) = Nominal(1);
    const double q = Thick(1) / whole;
    S(1) = q * S(2);
    S(2) -= S(1);
    L(1) = q * L(2);
    L(2) -= L(1);
    for (int k : {1, 2}) {
      Theta(k) = (S(k) + L(k)) / (Thick(k) * 1000.0);
      Dens(k) = Theta(k);
    }
  }
  void Drain(int k, double& released) {
    const double cap = p_.holdingCapacity * S(k);
    if (L(k) <= cap) return;
    const double before = L(k);
    released += before - cap;
    L(k) = cap;
    const double f = S(k) + cap > 0 ? cap / (S(k) + cap) : 1.0;
    F(k) = f;
    if (f > 0 && f < 1) {
      const std::size_t l = static_cast<std::size_t>(k);
      const double m = p_.type->Par_m[l], n = p_.type->Par_n[l], alpha = p_.type->alpha[l];
      T(k) = -std::pow(std::pow(1.0 - f, 1.0 / m), 1.0 / n) /
             (p_.freezingFactor * alpha * std::pow(f, 1.0 / (m * n)));
    } else {
      T(k) -= kDrainCooling;
    }
    Thick(k) *= (S(k) + L(k)) / (S(k) + before);
  }
  void LimitToPores(int k, double& released) {
    const double pores = std::max(0.0, ThetaSat(k) * Thick(k) * 1000.0 - S(k));
    if (L(k) > pores) {
      released += L(k) - pores;
      L(k) = pores;
    }
    // Shrinking a layer with its ice and its drained water can leave more
    // ice than its volume holds as water; the layer grows to hold it at the
    // density of water rather than the column losing the rest.
    Thick(k) = std::max(Thick(k), (S(k) + L(k)) / 1000.0);
    Theta(k) = (S(k) + L(k)) / (Thick(k) * 1000.0);
    Dens(k) = Theta(k);
  }
  void Merge(int k) {
    const double ci = p_.cIce, cw = p_.cWater;
    const double heat = (S(k) + S(k - 1)) * ci + (L(k) + L(k - 1)) * cw;
    if (heat > 0)
      T(k) = ((S(k) * ci + L(k) * cw) * T(k) + (S(k - 1) * ci + L(k - 1) * cw) * T(k - 1)) / heat;
    Thick(k) += Thick(k - 1);
    S(k) += S(k - 1);
    L(k) += L(k - 1);
    Dens(k) = (S(k) + L(k)) / Thick(k) / 1000.0;
    Theta(k) = (S(k) + L(k)) / (Thick(k) * 1000.0);
    ShiftDown(k - 2);
  }
  int Layers() const { return n_; }

 private:
  const SnowLayerParameters& p_;
  SnowLayerArrays a_;
  int n_;
};

void UpdateLayer(Pack& pack, int k, double& released) {
  const double total = pack.Theta(k) * 1000.0 * pack.Thick(k);
  const double oldIce = pack.S(k);
  pack.L(k) = pack.F(k) * total;
  pack.S(k) = (1.0 - pack.F(k)) * total;
  if (pack.S(k) <= kSmallestIce) {
    // The ice goes with the liquid: nothing of the layer is lost.
    released += pack.L(k) + pack.S(k);
    pack.Clear(k);
    if (k > 1) pack.ShiftDown(k - 1);
    return;
  }
  if (pack.S(k) < oldIce && pack.ThetaSat(k) <= pack.Theta(k)) pack.Thick(k) *= pack.S(k) / oldIce;
  pack.Drain(k, released);
  pack.LimitToPores(k, released);
}

void CompactAndMerge(Pack& pack) {
  const int n = pack.Layers();
  if (n <= 1 || !(pack.Theta(n) >= 0)) return;
  for (int k = n; k >= 2 && pack.Theta(k) >= 0; --k) {
    const double nominal = pack.NominalDensity(k);
    if (!(pack.Dens(k) < kCompactionDensity * nominal && pack.Theta(k - 1) > 0)) continue;
    pack.Dens(k) = nominal;
    pack.Thick(k) = (pack.S(k) + pack.L(k)) / nominal / 1000.0;
    pack.Theta(k) = (pack.S(k) + pack.L(k)) / (pack.Thick(k) * 1000.0);
    if (pack.Thick(k) < kMergeThickness * pack.Nominal(k)) pack.Merge(k);
  }
}

}  // namespace

double UpdateSnowLayers(const SnowLayerParameters& p, const SnowLayerArrays& a) {
  Pack pack(p, a);
  double released = 0;
  for (int k = 1; k <= p.layers; ++k) {
    const bool present = pack.Theta(k) >= 0 || (k >= 2 && pack.Theta(k - 1) >= 0);
    if (present)
      UpdateLayer(pack, k, released);
    else
      pack.Clear(k);
  }
  CompactAndMerge(pack);
  return released;
}

}  // namespace layered_snow
