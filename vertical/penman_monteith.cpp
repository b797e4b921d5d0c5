/*
 * Prepares the day's temperature amplitude and annual term, which SplitTemperature reads for steps
 * over 720 minutes, so it must run before that day's Cell calls.
 */
#include "vertical/penman_monteith.h"

#include "framework/modelobject.h"

namespace {

constexpr double kAnnualPi = 3.14159265359;

}  // namespace

void PenmanMonteith::BeginDailyStep(const ModelDate& date, double dayOfYear,
                                    const int (&daysPerMonth)[13]) {
  const auto& a = settings_.amplitude;
  const int m = static_cast<int>(date.month);
  const double d = static_cast<double>(date.day);
  // January's first half reads a[0], December's second half a[13].
  dailyAmplitude_ =
      d <= 15 ? modelobject::InterpolateLinear(-15.5, a[m - 1], 15, a[m], d)
              : modelobject::InterpolateLinear(16, a[m], daysPerMonth[m] + 15, a[m + 1], d);
  annualTerm_ = std::cos(dayOfYear / 365 * 2 * kAnnualPi) * settings_.annualVariability;
}
