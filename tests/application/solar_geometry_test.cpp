#include "submodel_base/solar_geometry.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <sstream>
#include <vector>

#include "test_support.h"

namespace {

constexpr int kMonthDays[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

std::vector<std::vector<double>> ParseRows(const std::string& text) {
  std::vector<std::vector<double>> rows;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::vector<double> row;
    std::string field;
    while (fields >> field) row.push_back(std::stod(field));
    if (!row.empty()) rows.push_back(row);
  }
  return rows;
}

struct ModelCase {
  int day, month;
  double latitude, longitude, hour, interval, shift;
};

}  // namespace

// Every operation over a spread of dates, places, hours and step lengths,
// against an independent evaluation of the same coarse formulas.
TEST(SolarGeometry, FormulasMatchAnIndependentEvaluation) {
  const double meridian = 15.0;
  const SolarGeometry sun(meridian, kMonthDays);
  const int days[] = {1, 10, 16, 28};
  const double latitudes[] = {-75, -45, -10, 0, 23.4, 47.5, 66, 80};
  const double longitudes[] = {-120, -3, 0, 8.5, 15, 170};
  const double hours[] = {0, 5.5, 12, 17.25, 23, 24};
  const double intervals[] = {60, 180, 1440, 2880, 15};
  const double shifts[] = {0, 1, 24, 0.25};
  std::vector<ModelCase> cases;
  int k = 0;
  for (int month = 1; month <= 12; ++month)
    for (int day : days)
      for (double lat : latitudes)
        for (double lon : longitudes)
          for (double hour : hours) {
            cases.push_back({day, month, lat, lon, hour, intervals[k % 5], shifts[(k / 5) % 4]});
            ++k;
          }

  kalmo_test::TempDir dir;
  std::ostringstream file;
  file.precision(17);
  for (const ModelCase& c : cases)
    file << c.day << ' ' << c.month << ' ' << c.latitude << ' ' << c.longitude << ' ' << c.hour
         << ' ' << c.interval << ' ' << c.shift << '\n';
  kalmo_test::WriteTextFile(dir.file("cases.txt"), file.str());
  int status = -1;
  const auto rows = ParseRows(kalmo_test::RunPython(
      "solar_reference.py", "model " + dir.file("cases.txt") + " 15", &status));
  ASSERT_EQ(status, 0);
  ASSERT_EQ(rows.size(), cases.size());

  int polarDays = 0, polarNights = 0, partialSteps = 0;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const ModelCase& c = cases[i];
    const std::vector<double>& r = rows[i];
    ASSERT_EQ(r.size(), 15u);
    double azimuth = 0, elevation = 0, sunrise = 0, sunset = 0;
    const double morning = sun.SunAzimuthElevation(c.day, c.month, azimuth, elevation, c.latitude,
                                                   c.longitude, c.hour);
    sun.SunriseSunset(c.day, c.month, sunrise, sunset, c.latitude, c.longitude);
    const DaylightSplit split = sun.DaylightFraction(
        {c.hour, c.day, c.month, c.interval, c.shift, c.latitude, c.longitude});
    const double got[15] = {sun.SolarDeclination(c.day, c.month),
                            sun.EquationOfTime(c.day, c.month),
                            azimuth,
                            elevation,
                            morning,
                            sun.SunElevation(c.day, c.month, 2001, c.latitude, c.longitude, c.hour),
                            sunrise,
                            sunset,
                            split.sunrise,
                            split.sunset,
                            split.nightBeforeSunrise,
                            split.nightAfterSunset,
                            split.nightFraction,
                            split.daylightFraction,
                            static_cast<double>(split.nightFlag)};
    for (int f = 0; f < 15; ++f)
      ASSERT_NEAR(got[f], r[f], 1e-7)
          << "field " << f << " of case " << c.day << '.' << c.month << " lat " << c.latitude
          << " lon " << c.longitude << " hour " << c.hour << " interval " << c.interval;
    polarDays += split.sunset == 24.0;
    polarNights += split.sunrise == 24.0;
    partialSteps += split.nightFraction > 0 && split.nightFraction < 1;
  }
  // The table reaches every branch worth having.
  EXPECT_GT(polarDays, 0);
  EXPECT_GT(polarNights, 0);
  EXPECT_GT(partialSteps, 100);
}

TEST(SolarGeometry, WorkedValues) {
  const SolarGeometry sun(0.0, kMonthDays);
  EXPECT_EQ(sun.DayOfYear(1, 1), 1);
  EXPECT_EQ(sun.DayOfYear(21, 6), 172);
  EXPECT_NEAR(sun.SolarDeclination(1, 1), -23.4 * std::cos(11 / 58.09155423), 1e-12);
  EXPECT_NEAR(sun.SolarDeclination(1, 1), -22.98, 0.005);
  EXPECT_NEAR(sun.SolarDeclination(21, 6), 23.40, 0.005);
  EXPECT_DOUBLE_EQ(sun.EquationOfTime(1, 3), -12.6 / 60);
  EXPECT_NEAR(sun.EquationOfTime(16, 3), 16.0 / 31 * (-12.6 / 60) + 15.0 / 31 * (-4.2 / 60), 1e-15);
  EXPECT_DOUBLE_EQ(sun.EquationOfTime(1, 12), 11.3 / 60);
  EXPECT_NEAR(sun.EquationOfTime(31, 12), 1.0 / 31 * 11.3 / 60 + 30.0 / 31 * (-3.2 / 60), 1e-15);

  // On the equator x = 0: 6 and 18 before the shift by longitude and the
  // equation of time.
  double rise = 0, set = 0;
  sun.SunriseSunset(16, 3, rise, set, 0.0, 30.0);
  const double shift = (0.0 - 30.0) / 15 - sun.EquationOfTime(16, 3);
  EXPECT_DOUBLE_EQ(rise, 6 + shift);
  EXPECT_DOUBLE_EQ(set, 18 + shift);
  // Polar day: the sun neither rises nor sets.
  sun.SunriseSunset(21, 6, rise, set, 80.0, 0.0);
  EXPECT_EQ(rise, 24.0);
  EXPECT_EQ(set, 0.0);

  // At true solar noon the sun stands due south of a northern place; the
  // returned value is the azimuth before the afternoon mirror.
  double azimuth = 0, elevation = 0;
  const double noon = 12.0 - sun.EquationOfTime(10, 2);
  sun.SunAzimuthElevation(10, 2, azimuth, elevation, 47.0, 0.0, noon);
  EXPECT_NEAR(azimuth, SolarGeometry::kPi, 1e-6);
  EXPECT_NEAR(elevation * SolarGeometry::kDegreesPerRadian, 90 - 47 + sun.SolarDeclination(10, 2),
              1e-6);
  const double morning = sun.SunAzimuthElevation(10, 2, azimuth, elevation, 47.0, 0.0, noon + 3);
  EXPECT_GT(azimuth, SolarGeometry::kPi);
  EXPECT_NEAR(azimuth, 6.28318530718 - morning, 1e-12);
  // Below the horizon the elevation is negative in both forms.
  sun.SunAzimuthElevation(10, 2, azimuth, elevation, 47.0, 0.0, 0.0);
  EXPECT_LT(elevation, 0);
  EXPECT_NEAR(sun.SunElevation(10, 2, 1999, 47.0, 0.0, 0.0), elevation * 180 / SolarGeometry::kPi,
              1e-7);
}

// The sun overhead at noon, where rounding put cos Z at 1 + 2^-52 (22 January,
// latitude = declination): the elevation is pi/2, not NaN.
TEST(SolarGeometry, SunOverheadGivesFiniteValues) {
  const SolarGeometry sun(0.0, kMonthDays);
  const double latitude = sun.SolarDeclination(22, 1);
  const double noon = 12.0 - sun.EquationOfTime(22, 1);
  double azimuth = 0, elevation = 0;
  sun.SunAzimuthElevation(22, 1, azimuth, elevation, latitude, 0.0, noon);
  EXPECT_NEAR(elevation, SolarGeometry::kPi / 2, 1e-7);
  EXPECT_DOUBLE_EQ(azimuth, 3.14159265359);
  EXPECT_NEAR(sun.SunElevation(22, 1, 2000, latitude, 0.0, noon), 90.0, 1e-6);
}

TEST(SolarGeometry, DaylightFractionOfSteps) {
  const SolarGeometry sun(0.0, kMonthDays);
  // On the equator at the equinox-like x = 0 the day runs 6..18 after the
  // shift; place the meridian so that the shift cancels the equation of time.
  const double eot = sun.EquationOfTime(16, 3);
  const double longitude = -15.0 * eot;  // (0 - lon) / 15 - E = 0
  double rise = 0, set = 0;
  sun.SunriseSunset(16, 3, rise, set, 0.0, longitude);
  ASSERT_NEAR(rise, 6.0, 1e-12);
  ASSERT_NEAR(set, 18.0, 1e-12);
  struct Case {
    double hour, interval, shift;
    double night;
    int flag;
  };
  const Case cases[] = {
      {24, 1440, 0, 0.5, 0},   // a whole day
      {13, 60, 0, 0.0, 0},     // 12..13 in daylight
      {23, 60, 0, 1.0, 1},     // 22..23 at night
      {12, 60, 1, 0.0, 0},     // data hour at the step start
      {7, 120, 0, 0.5, 0},     // 5..7 across sunrise
      {19, 120, 0, 0.5, 0},    // 17..19 across sunset
      {6.03, 60, 0, 0.97, 1},  // more than 95 % night counts as night
      {7, 60, 0, 0.0, 0},
  };
  for (const Case& c : cases) {
    const DaylightSplit s =
        sun.DaylightFraction({c.hour, 16, 3, c.interval, c.shift, 0.0, longitude});
    const double night = c.night > 0.95 ? 1.0 : c.night;
    EXPECT_NEAR(s.nightFraction, night, 1e-9) << c.hour << ' ' << c.interval;
    EXPECT_NEAR(s.daylightFraction, 1 - night, 1e-9) << c.hour;
    EXPECT_EQ(s.nightFlag, c.flag) << c.hour;
  }
  const DaylightSplit across = sun.DaylightFraction({7, 16, 3, 120, 0, 0.0, longitude});
  EXPECT_NEAR(across.nightBeforeSunrise, 1.0, 1e-9);
}

// The sun that never sets gives full daylight and the one that never rises
// none, in both hemispheres and whatever the step.
TEST(SolarGeometry, PolarDayAndNightAreTold) {
  const SolarGeometry sun(15.0, kMonthDays);
  struct Case {
    int day, month;
    double latitude;
    bool day_;
  };
  const Case cases[] = {{21, 6, 80, true},
                        {21, 12, 80, false},
                        {21, 6, -80, false},
                        {21, 12, -80, true},
                        {1, 7, 75, true}};
  for (const Case& c : cases) {
    EXPECT_EQ(sun.Polar(c.day, c.month, c.latitude),
              c.day_ ? SolarGeometry::PolarCase::kPolarDay : SolarGeometry::PolarCase::kPolarNight);
    for (double interval : {60.0, 1440.0}) {
      const double hour = interval == 60 ? 3.0 : 24.0;
      const DaylightSplit s =
          sun.DaylightFraction({hour, c.day, c.month, interval, 0, c.latitude, 20});
      EXPECT_EQ(s.daylightFraction, c.day_ ? 1.0 : 0.0) << c.latitude << ' ' << c.month;
      EXPECT_EQ(s.nightFraction, c.day_ ? 0.0 : 1.0);
      EXPECT_EQ(s.nightFlag, c.day_ ? 0 : 1);
      EXPECT_EQ(s.sunrise, c.day_ ? 0.0 : 24.0);
      EXPECT_EQ(s.sunset, c.day_ ? 24.0 : 0.0);
      EXPECT_EQ(s.nightBeforeSunrise, 0.0);
    }
  }
  EXPECT_EQ(sun.Polar(21, 6, 60), SolarGeometry::PolarCase::kNone);
}

// The incidence cosine is the dot product of the two unit vectors.
TEST(SolarGeometry, SlopeIncidenceIsTheCosineBetweenDirections) {
  auto unit = [](double azimuth, double zenith) {
    return std::vector<double>{std::sin(zenith) * std::sin(azimuth),
                               std::sin(zenith) * std::cos(azimuth), std::cos(zenith)};
  };
  const double pairs[][4] = {{0.3, 0.2, 3.0, 0.7},
                             {3.14, 1.2, 3.14, 0.4},
                             {1.57, 0.9, 4.71, 0.9},
                             {5.5, 0.01, 0.2, 1.5},
                             {2.0, 0.0, 0.7, 0.3}};
  for (const auto& p : pairs) {
    const auto a = unit(p[0], p[1]);
    const auto b = unit(p[2], p[3]);
    EXPECT_NEAR(SolarGeometry::SlopeIncidenceCosine(p[0], p[1], p[2], p[3]),
                a[0] * b[0] + a[1] * b[1] + a[2] * b[2], 1e-12);
  }
  // Sun straight on a slope facing it.
  EXPECT_NEAR(SolarGeometry::SlopeIncidenceCosine(3.0, 0.6, 3.0, 0.6), 1.0, 1e-12);
}

// Sanity bound against the NOAA solar position algorithm (no refraction).
// The cosine declination is off by up to 0.97 degrees (mid-October) and the
// tabulated equation of time by up to 1.5 minutes (0.37 degrees), so the sun
// may stand up to about 1.1 degrees away; at 60 degrees latitude a degree of
// declination moves sunrise by about 9 minutes.
TEST(SolarGeometry, StaysCloseToAStandardSolarPosition) {
  const SolarGeometry sun(0.0, kMonthDays);  // clock hours are UTC
  struct Case {
    int month, day;
    double utc, latitude, longitude;
  };
  std::vector<Case> cases;
  // Local daytime hours; west of Greenwich they lie four hours later in UTC.
  for (int month = 1; month <= 12; ++month)
    for (int day : {3, 15, 27})
      for (double hour : {7.5, 10.0, 12.25, 14.0, 16.5})
        for (double lat : {-40.0, -5.0, 20.0, 47.5, 60.0})
          cases.push_back({month, day, lat > 0 ? hour : hour + 4, lat, lat > 0 ? 8.0 : -60.0});
  kalmo_test::TempDir dir;
  std::ostringstream file;
  for (const Case& c : cases)
    file << 2023 << ' ' << c.month << ' ' << c.day << ' ' << c.utc << ' ' << c.latitude << ' '
         << c.longitude << '\n';
  kalmo_test::WriteTextFile(dir.file("noaa.txt"), file.str());
  int status = -1;
  const auto rows = ParseRows(
      kalmo_test::RunPython("solar_reference.py", "noaa " + dir.file("noaa.txt"), &status));
  ASSERT_EQ(status, 0);
  ASSERT_EQ(rows.size(), cases.size());
  // The angle between the two sun directions bounds azimuth and elevation
  // together (the azimuth alone is ill-conditioned with the sun high up).
  double worstAngle = 0, worstRise = 0;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    double azimuth = 0, elevation = 0, rise = 0, set = 0;
    sun.SunAzimuthElevation(c.day, c.month, azimuth, elevation, c.latitude, c.longitude, c.utc);
    sun.SunriseSunset(c.day, c.month, rise, set, c.latitude, c.longitude);
    const double refElevation = rows[i][0] / SolarGeometry::kDegreesPerRadian;
    const double refAzimuth = rows[i][1] / SolarGeometry::kDegreesPerRadian;
    const double cosAngle =
        std::sin(elevation) * std::sin(refElevation) +
        std::cos(elevation) * std::cos(refElevation) * std::cos(azimuth - refAzimuth);
    worstAngle =
        std::max(worstAngle, std::acos(std::min(1.0, cosAngle)) * SolarGeometry::kDegreesPerRadian);
    worstRise = std::max({worstRise, std::fabs(rise - rows[i][2]), std::fabs(set - rows[i][3])});
  }
  EXPECT_LT(worstAngle, 1.25);
  EXPECT_LT(worstRise, 0.2);
  RecordProperty("worst_angle_degrees", std::to_string(worstAngle));
  RecordProperty("worst_sunrise_hours", std::to_string(worstRise));
}

// The operations keep no state: the same sun from many threads at once.
TEST(SolarGeometry, ThreadsGetTheSerialValues) {
  const SolarGeometry sun(15.0, kMonthDays);
  const int n = 20000;
  std::vector<double> serial(n), parallel(n);
  auto value = [&sun](int i) {
    double azimuth = 0, elevation = 0, rise = 0, set = 0;
    const int day = 1 + i % 28, month = 1 + i % 12;
    const double latitude = -70 + (i % 141), hour = (i % 97) * 0.25;
    sun.SunAzimuthElevation(day, month, azimuth, elevation, latitude, 10.0, hour);
    sun.SunriseSunset(day, month, rise, set, latitude, 10.0);
    return azimuth + 3 * elevation + rise - set +
           sun.DaylightFraction({hour, day, month, 60, 0, latitude, 10.0}).nightFraction;
  };
  for (int i = 0; i < n; ++i) serial[i] = value(i);
#pragma omp parallel for num_threads(4) schedule(dynamic, 7)
  for (int i = 0; i < n; ++i) parallel[i] = value(i);
  EXPECT_EQ(serial, parallel);
}
