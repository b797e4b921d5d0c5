#include "vertical/irrigation_demand.h"

#include <algorithm>
#include <cstddef>

namespace {

constexpr double kMinutesPerDay = 1440;

// The day's amount of the first event dated on this day.
double EventAmount(const IrrigationRecord& e, std::int64_t month, std::int64_t day) {
  const std::size_t last = std::min({static_cast<std::size_t>(std::max(e.tabcnt, 0)) + 1,
                                     e.month.size(), e.day.size(), e.amount.size()});
  for (std::size_t k = 1; k < last; ++k)
    if (e.month[k] == month && e.day[k] == day) return e.amount[k];
  return 0.0;
}

// A dry spell starts with the water that fills the root zone up to SBHIGH
// within a day and keeps that amount; it ends with a wet enough soil, and
// a daily step never carries an amount over to the next day.
double Spell(bool dry, double previous, const IrrigationCell& c, double stepMinutes) {
  if (dry)
    return previous != 0 ? previous
                         : (c.sbHigh - c.sb1) * c.rootDepth * 1000 * stepMinutes / kMinutesPerDay;
  return stepMinutes >= kMinutesPerDay || c.sb1 >= c.sbHigh ? 0.0 : previous;
}

double ByMethod(const IrrigationRecord& e, double previous, const IrrigationCell& c,
                std::int64_t month, std::int64_t day, double stepMinutes) {
  switch (e.method) {
    case IrrigationRecord::kEventTable:
    case IrrigationRecord::kEventSchedule:
      return EventAmount(e, month, day) * stepMinutes / kMinutesPerDay;
    case IrrigationRecord::kSuctionDemand:
      return Spell(c.sb1 < c.sbLow, previous, c, stepMinutes);
    case IrrigationRecord::kEvapotranspirationDemand:
      return Spell(e.min_ETR2ETP > c.ratio, previous, c, stepMinutes);
    default:
      return previous;
  }
}

}  // namespace

double IrrigationDemand(const IrrigationRecord& entry, double previous, const IrrigationCell& cell,
                        std::int64_t month, std::int64_t day, double stepMinutes) {
  const double a = ByMethod(entry, previous, cell, month, day, stepMinutes);
  return entry.origin == 1 ? std::min(a, cell.maxPumping) : a;
}
