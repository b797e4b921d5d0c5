/*
 * Prepares the sun's course and the transmissivity that ClearSky integrates for each cell.
 * SizeSunTable has to run before BeginStep, which limits its count to the table's size.
 */
#include "vertical/evapotranspiration_radiation.h"

#include "submodel_base/teilmod.h"

namespace {

constexpr double kAnnualPi = 3.14159265359;

}  // namespace

void EvapotranspirationRadiation::SizeSunTable() {
  // Index 0 is unused and one element is spare: 90 minutes round up to 2 hours and give 4
  // elements, a day gives 26.
  const double stepHours = std::ceil(timeInterval_ / 60);
  sunTable_.assign(static_cast<std::size_t>(std::min(stepHours, 24.0)) + 2, 0.0);
}

void EvapotranspirationRadiation::BeginStep(const teilmodellklasse& m, const ModelDate& local) {
  // A count of 0 makes ClearSky return 0, so it is reset before the early return.
  sunCount_ = 0;
  const int method = settings_.method;
  const DaylightSplit& daylight = m.daylight;
  if (method == 2 || method == 4 || daylight.nightFlag != 0 || (in_.radiation && in_.sunshine))
    return;
  const double daylightHours = timeInterval_ / 60 * daylight.daylightFraction;
  // The tolerance keeps rounding from adding an interval: 8.0005 hours give 8 intervals, 8.2 hours
  // give 9 shorter ones.
  sunCount_ = std::max(1, static_cast<int>(std::ceil(daylightHours - 0.001)));
  sunCount_ = std::min(sunCount_, static_cast<int>(sunTable_.size()) - 1);
  sunInterval_ = daylightHours / sunCount_;
  const double start = static_cast<double>(local.hour) + m.minToIntEndHours - timeInterval_ / 60 +
                       daylight.nightBeforeSunrise;
  // The sun is taken at the middle of each interval; the table holds the cosine of its zenith
  // angle.
  for (int i = 1; i <= sunCount_; ++i) {
    double azimuth = 0, elevationAngle = 0;
    m.SunAzimuthElevation(static_cast<int>(local.day), static_cast<int>(local.month), azimuth,
                          elevationAngle, m.latitude, m.longitude,
                          start + (i - 0.5) * sunInterval_);
    sunTable_[static_cast<std::size_t>(i)] = std::cos(teilmodellklasse::kPi / 2 - elevationAngle);
  }
  // Months count as 30.5 days. 21 December gives 21 + 10 + 335.5 = 366.5, about a full circle, so
  // the value is near tau0 + tau1; late June is near tau0 - tau1.
  transmissivity_ =
      settings_.tau0 + settings_.tau1 * std::cos((static_cast<double>(local.day) + 10 +
                                                  (static_cast<double>(local.month) - 1) * 30.5) *
                                                 2 * kAnnualPi / 365);
}
