/*
 * Computes where the sun stands and how much of a time step is dark, from date, clock hour and
 * place. Declination and equation of time come from the date alone; SolarTimeShift adds the
 * longitude and links clock time to solar time in both directions. Position methods add the shift
 * to the clock hour, while SunriseSunset works in solar time and subtracts it at the end.
 * DaylightFraction builds on these: it settles the polar cases first and only then cuts the step
 * at sunrise and sunset. Latitudes, longitudes and declinations are passed in degrees and
 * converted where a sine or tangent needs them.
 */
#include "submodel_base/solar_geometry.h"

#include <algorithm>
#include <cmath>

SolarGeometry::SolarGeometry()
    : SolarGeometry(0.0, {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31}) {}

SolarGeometry::SolarGeometry(double referenceMeridian, const int (&daysPerMonth)[13])
    : referenceMeridian_(referenceMeridian) {
  int sum = 0;
  for (int m = 1; m <= 12; ++m) {
    daysPerMonth_[m] = daysPerMonth[m];
    // Stored before the month is added, so it holds the days of the earlier months only: 31 + 28 =
    // 59 for March, which makes 1 March day 60. Entry 0 of the argument is not read.
    daysBeforeMonth_[m] = sum;
    sum += daysPerMonth[m];
  }
}

int SolarGeometry::DayOfYear(int day, int month) const { return day + daysBeforeMonth_[month]; }

double SolarGeometry::SolarDeclination(int day, int month) const {
  // 58.09155423 = 365 / 2pi: one cosine period per year, lowest on 21 December.
  return -23.4 * std::cos((DayOfYear(day, month) + 10) / 58.09155423);
}

double SolarGeometry::EquationOfTime(int day, int month) const {
  // A double, so that the weights below are not cut to whole numbers. On 16 January they are 16/31
  // and 15/31, giving about -8.2 minutes from -3.2 and -13.6. December reads entry 13 of the
  // table.
  const double L = daysPerMonth_[month];
  return (L - day + 1) / L * kEquationOfTime[month] / 60.0 +
         (day - 1) / L * kEquationOfTime[month + 1] / 60.0;
}

double SolarGeometry::SolarTimeShift(int day, int month, double longitude) const {
  // The sun passes 15 degrees an hour: at 15 degrees east of the meridian solar time is one hour
  // ahead, before the equation of time.
  return -(referenceMeridian_ - longitude) / 15.0 + EquationOfTime(day, month);
}

double SolarGeometry::CosineZenith(double latitude, double declination, double solarTime) const {
  const double phi = latitude / kDegreesPerRadian;
  const double delta = declination / kDegreesPerRadian;
  const double cosZ = std::cos(phi) * std::cos(delta) * std::cos((12.0 - solarTime) / 12.0 * kPi) +
                      std::sin(phi) * std::sin(delta);
  // Rounding can push the sun overhead just past 1, where acos and the root
  // of 1 - cos^2 would give NaN.
  return std::clamp(cosZ, -1.0, 1.0);
}

double SolarGeometry::SunElevation(int day, int month, std::int64_t, double latitude,
                                   double longitude, double hour) const {
  // May fall outside 0..24, which the cosine of the hour angle does not mind.
  const double t = hour + SolarTimeShift(day, month, longitude);
  const double zenith =
      std::acos(CosineZenith(latitude, SolarDeclination(day, month), t)) * 180.0 / kPi;
  return 90.0 - zenith;
}

double SolarGeometry::SunAzimuthElevation(int day, int month, double& azimuth, double& elevation,
                                          double latitude, double longitude, double hour) const {
  const double phiDegrees = std::fmod(latitude, 360.0);
  const double lambda = std::fmod(longitude, 360.0);
  // fmod keeps the sign of its argument, so 24 is added first: -1.5 becomes 22.5. The afternoon
  // test below needs an hour within the day.
  const double t = std::fmod(hour + SolarTimeShift(day, month, lambda) + 24.0, 24.0);
  const double declination = SolarDeclination(day, month);
  const double cosZ = CosineZenith(phiDegrees, declination, t);
  const double sinZ = std::sqrt(1.0 - cosZ * cosZ);
  elevation = kPi / 2.0 - std::acos(cosZ);

  const double phi = phiDegrees / kDegreesPerRadian;
  const double delta = declination / kDegreesPerRadian;
  const double x = (std::cos(phi) * std::sin(delta) -
                    std::cos((12.0 - t) / 12.0 * kPi) * std::cos(delta) * std::sin(phi)) /
                   sinZ;
  // Undefined with the sun overhead (and NaN): taken as south.
  azimuth = (x > -1.0 && x < 1.0) ? std::acos(x) : 3.14159265359;
  const double morningAzimuth = azimuth;
  // acos yields 0 to pi, the eastern half only; after solar noon the angle is mirrored to the
  // west, 2.5 becoming about 3.78.
  if (t > 12.0) azimuth = 6.28318530718 - azimuth;
  return morningAzimuth;
}

double SolarGeometry::SlopeIncidenceCosine(double azimuth1, double zenith1, double azimuth2,
                                           double zenith2) {
  return std::cos(azimuth2 - azimuth1) * std::sin(zenith1) * std::sin(zenith2) +
         std::cos(zenith1) * std::cos(zenith2);
}

double SolarGeometry::TanLatitudeTanDeclination(int day, int month, double latitude) const {
  return std::tan(std::fmod(latitude, 360.0) / kDegreesPerRadian) *
         std::tan(SolarDeclination(day, month) / kDegreesPerRadian);
}

void SolarGeometry::SunriseSunset(int day, int month, double& sunrise, double& sunset,
                                  double latitude, double longitude) const {
  const double x = TanLatitudeTanDeclination(day, month, latitude);
  // Negated so that NaN also takes the path without sunrise. The return skips the shift, which
  // keeps 24 and 0 exact for the caller.
  if (!(std::fabs(x) <= 1.0)) {
    sunrise = 24.0;
    sunset = 0.0;
    return;
  }
  if (x == 0.0) {
    sunrise = 6.0;
    sunset = 18.0;
  } else {
    // For x = 0.5 acos gives pi/3, so the sun rises at 4 and sets at 20 solar time.
    sunrise = 12.0 / kPi * std::acos(x);
    sunset = 24.0 - sunrise;
  }
  // The sign is reversed because solar time is turned back into clock time. The results can leave
  // 0..24; DaylightFraction wraps them.
  const double shift = -SolarTimeShift(day, month, std::fmod(longitude, 360.0));
  sunrise += shift;
  sunset += shift;
}

// Uses the same x and the same limits as SunriseSunset, so kNone for a finite x means that there
// are a sunrise and a sunset.
SolarGeometry::PolarCase SolarGeometry::Polar(int day, int month, double latitude) const {
  const double x = TanLatitudeTanDeclination(day, month, latitude);
  if (x > 1.0) return PolarCase::kPolarDay;
  if (x < -1.0) return PolarCase::kPolarNight;
  return PolarCase::kNone;
}

DaylightSplit SolarGeometry::DaylightFraction(const SolarStep& step) const {
  DaylightSplit split;
  const double stepHours = step.intervalMinutes / 60.0;
  const double end = step.hour + step.minToIntEndHours;
  // A step longer than a day is judged by its last 24 hours, and measure is then 24 as well.
  const double start = step.intervalMinutes <= 1440.0 ? end - stepHours : end - 24.0;
  const double measure = step.intervalMinutes > 1440.0 ? 24.0 : stepHours;

  // The sun that never sets is up the whole step and the one that never rises
  // is down; sunrise 24 and sunset 0 alone cannot tell the two apart.
  switch (Polar(step.day, step.month, step.latitude)) {
    case PolarCase::kPolarDay:
      split.sunrise = 0.0;
      split.sunset = 24.0;
      split.daylightFraction = 1.0;
      return split;
    case PolarCase::kPolarNight:
      split.sunrise = 24.0;
      split.sunset = 0.0;
      split.nightAfterSunset = stepHours;
      split.nightFraction = 1.0;
      split.nightFlag = 1;
      return split;
    case PolarCase::kNone:
      break;
  }

  double sunrise = 0, sunset = 0;
  SunriseSunset(step.day, step.month, sunrise, sunset, step.latitude, step.longitude);
  sunrise = std::fmod(sunrise + 24.0, 24.0);
  sunset = std::fmod(sunset + 24.0, 24.0);
  split.sunrise = sunrise;
  split.sunset = sunset;

  // Counts only a sunrise within the step. A step wholly before sunrise gets 0 here and its full
  // length as nightAfterSunset below.
  split.nightBeforeSunrise = (start <= sunrise && sunrise < end) ? sunrise - start : 0.0;
  if (sunset > sunrise) {
    if (sunrise < end && end < sunset)
      split.nightAfterSunset = 0.0;
    else if (start < sunset && sunset < end)
      split.nightAfterSunset = end - sunset;
    else
      split.nightAfterSunset = stepHours;
  } else {
    // Sunset before sunrise on the clock: the day spans midnight.
    if (end < sunset)
      split.nightAfterSunset = 0.0;
    else if (start < sunset)
      split.nightAfterSunset = end - sunset;
    else if (end < sunrise)
      split.nightAfterSunset = stepHours;
    else
      split.nightAfterSunset = 0.0;
  }

  split.nightFraction = (split.nightBeforeSunrise + split.nightAfterSunset) / measure;
  // With sunset before sunrise a daily step counts the night hours twice over: for sunset 2 and
  // sunrise 14, 14 + 22 = 36 hours give 1.5, and taking 1 off leaves the right 0.5.
  if (split.nightFraction > 1.0) split.nightFraction -= 1.0;
  // A step dark for 58 of 60 minutes, 0.967, becomes full night. A short dark part is not rounded
  // away in the same manner.
  if (split.nightFraction > 0.95) {
    split.nightFraction = 1.0;
    split.daylightFraction = 0.0;
    split.nightFlag = 1;
  } else {
    split.daylightFraction = 1.0 - split.nightFraction;
    split.nightFlag = split.daylightFraction < 0.05 ? 1 : 0;
  }
  return split;
}
