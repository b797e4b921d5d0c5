#pragma once
// Per subbasin and step: how much of the surface-water demand the
// reservoirs and the rivers serve, and the discharge the river withdrawals
// remove along the routing network.

#include <vector>

#include "framework/model_types.h"
#include "submodel_base/riverflow_entry.h"

// Converts mm × km² per minute into m³/s.
inline constexpr double kMmKm2PerMinuteToM3s = 0.06;

class IrrigationSupply {
 public:
  // shares[z]: the area share of subbasin z (1..n) of the catchment of
  // catchmentKm2; order lists every subbasin after those draining into it.
  IrrigationSupply(std::vector<double> shares, double catchmentKm2, std::vector<int> downstream,
                   std::vector<int> order);

  // surface[z]: the weighted surface-water demand sums (sum / weight sum is
  // D, mm over the subbasin). rivers[z] and reservoirs[z] hold the water
  // available (mm over the subbasin) and are overwritten with the served
  // share and the reservoir part. riverflow (null without one) loses the
  // withdrawn discharge at every routed subbasin on the way down.
  void Serve(const ZoneRecord* surface, double* rivers, double* reservoirs,
             RiverflowEntry* riverflow, double stepMinutes);

  int Count() const { return n_; }
  double Demand(int z) const { return demand_[static_cast<std::size_t>(z)]; }
  double Reservoir(int z) const { return reservoir_[static_cast<std::size_t>(z)]; }
  double Withdrawal(int z) const { return withdrawal_[static_cast<std::size_t>(z)]; }
  double Share(int z) const { return share_[static_cast<std::size_t>(z)]; }
  // The factor of the surface-water amounts of z, so that what its cells
  // get equals what the reservoir and the river give.
  double Scale(int z) const { return scale_[static_cast<std::size_t>(z)]; }

 private:
  void Withdraw(int t, double* rivers, RiverflowEntry* riverflow, double stepMinutes);
  static void LowerDischarge(RiverflowEntry& e, double m3s, double stepMinutes);

  int n_;
  std::vector<double> shares_;
  double catchmentKm2_;
  std::vector<int> downstream_;
  std::vector<int> order_;
  std::vector<double> demand_, reservoir_, withdrawal_, share_, scale_;
};
