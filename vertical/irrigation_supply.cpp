#include "vertical/irrigation_supply.h"

#include <algorithm>
#include <cstddef>
#include <utility>

#include "vertical/upstream_order.h"

namespace {

// Below this a river demand counts as none.
constexpr double kNoRiverDemand = 1e-8;

std::size_t At(int z) { return static_cast<std::size_t>(z); }

}  // namespace

IrrigationSupply::IrrigationSupply(std::vector<double> shares, double catchmentKm2,
                                   std::vector<int> downstream, std::vector<int> order)
    : n_(static_cast<int>(shares.size()) - 1),
      shares_(std::move(shares)),
      catchmentKm2_(catchmentKm2),
      downstream_(std::move(downstream)),
      order_(std::move(order)),
      demand_(shares_.size(), 0.0),
      reservoir_(shares_.size(), 0.0),
      withdrawal_(shares_.size(), 0.0),
      share_(shares_.size(), 1.0),
      scale_(shares_.size(), 1.0) {}

void IrrigationSupply::Serve(const ZoneRecord* surface, double* rivers, double* reservoirs,
                             RiverflowEntry* riverflow, double stepMinutes) {
  for (int z = 1; z <= n_; ++z) {
    const ZoneRecord& r = surface[z];
    // A subbasin without surface-water cells has no demand, never 0/0.
    const double d = r.RelCellSum > 0 ? r.sx / r.RelCellSum : 0.0;
    demand_[At(z)] = d;
    reservoir_[At(z)] = reservoirs[z] > 0 ? std::min(d, reservoirs[z]) : 0.0;
  }
  for (const int t : order_) Withdraw(t, rivers, riverflow, stepMinutes);
  for (int z = 1; z <= n_; ++z) {
    const double d = demand_[At(z)], r = reservoir_[At(z)], need = d - r;
    const double s =
        surface[z].sx > 0 && need > kNoRiverDemand ? std::clamp(rivers[z] / need, 0.0, 1.0) : 1.0;
    share_[At(z)] = s;
    scale_[At(z)] = d > 0 ? (r + s * need) / d : 1.0;
    rivers[z] = s;
    reservoirs[z] = r;
  }
}

// Subbasin t takes what its river holds, up to what its reservoir leaves
// open; every subbasin downstream has that much less water in its river.
void IrrigationSupply::Withdraw(int t, double* rivers, RiverflowEntry* riverflow,
                                double stepMinutes) {
  const double u = std::max(0.0, std::min(rivers[t], demand_[At(t)] - reservoir_[At(t)]));
  withdrawal_[At(t)] = u;
  if (u <= 0) return;
  const double m3s = u * catchmentKm2_ * shares_[At(t)] / (kMmKm2PerMinuteToM3s * stepMinutes);
  if (riverflow) LowerDischarge(riverflow[t], m3s, stepMinutes);
  // The order was checked free of cycles; the bound keeps the walk finite
  // whatever map it was given.
  int s = DownstreamOf(downstream_, n_, t);
  for (int steps = 0; s > 0 && steps < n_; s = DownstreamOf(downstream_, n_, s), ++steps) {
    const double own = shares_[At(s)];
    rivers[s] = own > 0 ? std::max(0.0, rivers[s] - shares_[At(t)] * u / own) : 0.0;
    if (riverflow) LowerDischarge(riverflow[s], m3s, stepMinutes);
  }
}

void IrrigationSupply::LowerDischarge(RiverflowEntry& e, double m3s, double stepMinutes) {
  if (e.tgIndex == 0) return;
  const double left = e.flowm3s - m3s;
  // A river cannot give more than it carries.
  e.flowm3s = std::max(left, 0.0);
  e.flow_mm[0] = left > 0 && e.area > 0 ? stepMinutes * kMmKm2PerMinuteToM3s * left / e.area : 0.0;
}
