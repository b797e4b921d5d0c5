#include "meteo/idw_row_kernel.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define KALMO_IDW_AVX512 1
#endif

void IdwStations::Gather(const double* xs, const double* ys, const double* values, int n,
                         double valid) {
  x.clear();
  y.clear();
  v.clear();
  for (int i = 1; i <= n; ++i) {
    if (values[i] < valid) continue;
    x.push_back(xs[i]);
    y.push_back(ys[i]);
    v.push_back(values[i]);
  }
}

namespace {

// The weight of squared distance q (1 when the station stands on the cell).
double Weight(const IdwParameters& p, double q, double squaredRadius) {
  q = q == 0.0 ? 1.0 : q;
  if (p.code == 2000) return q <= squaredRadius ? 1.0 / q : 0.0;
  const double d = std::sqrt(q);
  if (d > p.radius) return 0.0;
  return p.code == 1000 ? 1.0 / d : std::pow(d, -p.exponent);
}

void IdwRowPortable(const IdwStations& s, const IdwParameters& p, const double* x, const double* y,
                    int count, double* out) {
  const double squaredRadius = p.radius * p.radius;
  const std::size_t n = s.v.size();
  for (int k = 0; k < count; ++k) {
    double sw = 0, swv = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const double dx = (s.x[i] - x[k]) * p.stretch, dy = s.y[i] - y[k];
      const double w = Weight(p, dx * dx + dy * dy, squaredRadius);
      sw += w;
      swv += w * s.v[i];
    }
    out[k] = sw == 0 ? p.missing : swv / sw;
  }
}

#ifdef KALMO_IDW_AVX512
// 1/a from the 14-bit estimate and two Newton steps (about 1 ulp).
__attribute__((target("avx512f"))) inline __m512d Reciprocal(__m512d a) {
  const __m512d one = _mm512_set1_pd(1.0);
  __m512d r = _mm512_maskz_rcp14_pd(0xFF, a);
  r = _mm512_fmadd_pd(r, _mm512_fnmadd_pd(a, r, one), r);
  return _mm512_fmadd_pd(r, _mm512_fnmadd_pd(a, r, one), r);
}

// Sixteen cells at a time, as two groups of eight that share each station's
// scalars; the last, shorter groups run masked through the same operations.
// Without a stretch the product with 1 is left out, and on a row of one y
// the squared y difference is taken once a station: both exact, so every
// cell keeps the operations and result of the general form.
template <bool kStretched, bool kOneY>
__attribute__((target("avx512f"))) void IdwRowAvx512(const IdwStations& s, const IdwParameters& p,
                                                     const double* x, const double* y, int count,
                                                     double* out) {
  constexpr int kGroups = 2;
  const std::size_t n = s.v.size();
  const bool squared = p.code == 2000;
  const __m512d limit = _mm512_set1_pd(squared ? p.radius * p.radius : p.radius);
  const __m512d stretch = _mm512_set1_pd(p.stretch);
  const __m512d one = _mm512_set1_pd(1.0), zero = _mm512_setzero_pd();
  for (int k = 0; k < count; k += 8 * kGroups) {
    __mmask8 lanes[kGroups];
    __m512d cx[kGroups], cy[kGroups], sw[kGroups], swv[kGroups];
    for (int g = 0; g < kGroups; ++g) {
      const int left = count - k - 8 * g;
      lanes[g] = left >= 8 ? 0xFF : left <= 0 ? 0 : static_cast<__mmask8>((1u << left) - 1);
      cx[g] = _mm512_maskz_loadu_pd(lanes[g], x + k + 8 * g);
      cy[g] = kOneY ? zero : _mm512_maskz_loadu_pd(lanes[g], y + k + 8 * g);
      sw[g] = zero;
      swv[g] = zero;
    }
    for (std::size_t i = 0; i < n; ++i) {
      const __m512d sx = _mm512_set1_pd(s.x[i]), sv = _mm512_set1_pd(s.v[i]);
      const double rowDy = s.y[i] - y[0];
      const __m512d rowDy2 = _mm512_set1_pd(rowDy * rowDy);
      for (int g = 0; g < kGroups; ++g) {
        // The squared distance as the scalar form computes it, without fused
        // operations, so the radius admits the same stations.
        __m512d dx = _mm512_sub_pd(sx, cx[g]);
        if constexpr (kStretched) dx = _mm512_mul_pd(dx, stretch);
        __m512d dy2 = rowDy2;
        if constexpr (!kOneY) {
          const __m512d dy = _mm512_sub_pd(_mm512_set1_pd(s.y[i]), cy[g]);
          dy2 = _mm512_mul_pd(dy, dy);
        }
        __m512d q = _mm512_add_pd(_mm512_mul_pd(dx, dx), dy2);
        q = _mm512_mask_blend_pd(_mm512_cmp_pd_mask(q, zero, _CMP_EQ_OQ), q, one);
        __m512d w;
        __mmask8 near;
        if (squared) {
          near = _mm512_cmp_pd_mask(q, limit, _CMP_LE_OQ);
          w = Reciprocal(q);
        } else {
          const __m512d d = _mm512_maskz_sqrt_pd(0xFF, q);
          near = _mm512_cmp_pd_mask(d, limit, _CMP_LE_OQ);
          w = Reciprocal(d);
        }
        sw[g] = _mm512_mask_add_pd(sw[g], near, sw[g], w);
        swv[g] = _mm512_mask3_fmadd_pd(w, sv, swv[g], near);
      }
    }
    for (int g = 0; g < kGroups; ++g) {
      const __mmask8 none = _mm512_cmp_pd_mask(sw[g], zero, _CMP_EQ_OQ);
      const __m512d mean = _mm512_div_pd(swv[g], _mm512_mask_blend_pd(none, sw[g], one));
      _mm512_mask_storeu_pd(out + k + 8 * g, lanes[g],
                            _mm512_mask_blend_pd(none, mean, _mm512_set1_pd(p.missing)));
    }
  }
}

// The variant for the row's stretch and y.
void IdwRowVector(const IdwStations& s, const IdwParameters& p, const double* x, const double* y,
                  int count, double* out) {
  const bool stretched = p.stretch != 1.0;
  const bool oneY = std::all_of(y, y + count, [&](double v) { return v == y[0]; });
  if (stretched)
    return oneY ? IdwRowAvx512<true, true>(s, p, x, y, count, out)
                : IdwRowAvx512<true, false>(s, p, x, y, count, out);
  return oneY ? IdwRowAvx512<false, true>(s, p, x, y, count, out)
              : IdwRowAvx512<false, false>(s, p, x, y, count, out);
}
#endif

}  // namespace

void IdwRow(const IdwStations& s, const IdwParameters& p, const double* x, const double* y,
            int count, double* out) {
#ifdef KALMO_IDW_AVX512
  static const bool avx512 = __builtin_cpu_supports("avx512f");
  if (avx512 && (p.code == 2000 || p.code == 1000)) return IdwRowVector(s, p, x, y, count, out);
#endif
  IdwRowPortable(s, p, x, y, count, out);
}
