#pragma once
// Position of the sun and the split of a time step into day and night, from
// a cosine declination and a tabulated equation of time. Every operation only
// reads constants fixed at construction, so sub-models may call them from
// their parallel cell loops; a sub-model keeps one object and forwards to it.

#include <cstdint>

// Where the step lies against sunrise and sunset (hours and fractions).
struct DaylightSplit {
  double sunrise = 0;             // clock hours 0..24
  double sunset = 0;              // clock hours 0..24
  double nightBeforeSunrise = 0;  // hours of the step before sunrise
  double nightAfterSunset = 0;    // hours of the step after sunset
  double nightFraction = 0;       // 0..1
  double daylightFraction = 0;    // 0..1
  int nightFlag = 0;              // 1 when the step counts as night
};

// The step whose daylight is split: its clock hour, date and length, the shift
// of the data hour to the step end, and the place.
struct SolarStep {
  double hour = 0;
  int day = 1;
  int month = 1;
  double intervalMinutes = 60;
  double minToIntEndHours = 0;
  double latitude = 0;
  double longitude = 0;
};

class SolarGeometry {
 public:
  // Constants of the formulas; the slightly short pi is part of the model.
  static constexpr double kPi = 3.141592653;
  static constexpr double kDegreesPerRadian = 57.29577952383886;
  // Equation of time in minutes on the first of each month, December in front
  // and January behind so that every month has a successor.
  static constexpr double kEquationOfTime[14] = {11.3, -3.2, -13.6, -12.6, -4.2, 2.8,  2.5,
                                                 -3.5, -6.3, -0.3,  10.0,  16.4, 11.3, -3.2};

  // The sun neither rises nor sets on the day: it stays up or stays down.
  enum class PolarCase { kNone, kPolarDay, kPolarNight };

  // Reference meridian 0 and a year with a February of 28 days.
  SolarGeometry();
  // daysPerMonth[1..12]: the month lengths of the owning model object.
  SolarGeometry(double referenceMeridian, const int (&daysPerMonth)[13]);

  // Days and months are 1-based; months must lie in 1..12.
  int DayOfYear(int day, int month) const;
  // Degrees.
  double SolarDeclination(int day, int month) const;
  // Hours, interpolated linearly between the first of the month and the next.
  double EquationOfTime(int day, int month) const;
  // Degrees above the horizon (negative below it); the year does not enter.
  double SunElevation(int day, int month, std::int64_t year, double latitude, double longitude,
                      double hour) const;
  // Azimuth (clockwise from north) and elevation in radians; returns the
  // azimuth before it is mirrored for the afternoon.
  double SunAzimuthElevation(int day, int month, double& azimuth, double& elevation,
                             double latitude, double longitude, double hour) const;
  // Cosine of the angle between two directions given as azimuth and zenith
  // angle (radians): with the sun first and the slope's aspect and
  // inclination second, the incidence of the sun's rays on the slope.
  static double SlopeIncidenceCosine(double azimuth1, double zenith1, double azimuth2,
                                     double zenith2);
  // Clock hours; when the sun neither rises nor sets, sunrise 24 and sunset 0.
  void SunriseSunset(int day, int month, double& sunrise, double& sunset, double latitude,
                     double longitude) const;
  PolarCase Polar(int day, int month, double latitude) const;
  DaylightSplit DaylightFraction(const SolarStep& step) const;

 private:
  double TanLatitudeTanDeclination(int day, int month, double latitude) const;
  // Hours to add to the clock time of the meridian to get true solar time.
  double SolarTimeShift(int day, int month, double longitude) const;
  double CosineZenith(double latitude, double declination, double solarTime) const;

  double referenceMeridian_ = 0;
  int daysPerMonth_[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int daysBeforeMonth_[13] = {};
};
