#pragma once
// Station files, grid lists and regression files written by the tests of the
// meteorological inputs.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "framework/model_types.h"

namespace meteo_test {

// Station i stands at altitude 100 i, x 1000 i, y 2000 i.
inline double Altitude(int i) { return 100.0 * i; }
inline double X(int i) { return 1000.0 * i; }
inline double Y(int i) { return 2000.0 * i; }

// The five header lines of a station file or grid list, the stations placed
// by the three coordinate functions.
inline std::string HeaderAt(int stations, int additional, double (*altitude)(int), double (*x)(int),
                            double (*y)(int)) {
  std::string text = "title line of the file\n";
  for (auto coordinate : {altitude, x, y}) {
    text += "YY\tMM\tDD\tHH";
    for (int a = 1; a <= additional; ++a) text += "\tlabel" + std::to_string(a);
    for (int i = 1; i <= stations; ++i) {
      char value[32];
      std::snprintf(value, sizeof value, "\t%.1f", coordinate(i));
      text += value;
    }
    text += "\n";
  }
  text += "YY MM DD HH";
  for (int i = 1; i <= stations; ++i) text += " station" + std::to_string(i);
  return text + "\n";
}

inline std::string Header(int stations, int additional = 0) {
  return HeaderAt(stations, additional, Altitude, X, Y);
}

// Four stations on a mesh of two columns 1000 apart and two rows 2000 apart,
// as the bilinear and spline methods need.
inline double MeshX(int i) { return 1000.0 * (1 + (i - 1) % 2); }
inline double MeshY(int i) { return 2000.0 * (1 + (i - 1) / 2); }
inline std::string MeshHeader(int additional = 0) {
  return HeaderAt(4, additional, Altitude, MeshX, MeshY);
}

// The date hours after a start, by the civil calendar.
inline ModelDate HoursAfter(const ModelDate& start, std::int64_t hours) {
  using namespace std::chrono;
  const sys_days day{year{static_cast<int>(start.year)} / static_cast<int>(start.month) /
                     static_cast<int>(start.day)};
  const auto t = day + std::chrono::hours{start.hour + hours};
  const auto whole = floor<days>(t);
  const year_month_day ymd{whole};
  return ModelDate{(t - whole).count(), static_cast<unsigned>(ymd.day()),
                   static_cast<unsigned>(ymd.month()), static_cast<int>(ymd.year())};
}

inline std::string DateText(const ModelDate& d) {
  return std::to_string(d.year) + " " + std::to_string(d.month) + " " + std::to_string(d.day) +
         " " + std::to_string(d.hour);
}

// Value of station i in record k of the hourly series.
inline double Value(std::int64_t k, int i) { return static_cast<double>(k) + 0.25 * i; }

// Hourly records from start on, each with its additional words.
inline std::string HourlyRecords(const ModelDate& start, std::int64_t count, int stations,
                                 int additional = 0) {
  std::string text;
  char value[32];
  for (std::int64_t k = 0; k < count; ++k) {
    text += DateText(HoursAfter(start, k));
    for (int a = 1; a <= additional; ++a) text += " extra" + std::to_string(a);
    for (int i = 1; i <= stations; ++i) {
      std::snprintf(value, sizeof value, " %.2f", Value(k, i));
      text += value;
    }
    text += "\n";
  }
  return text;
}

inline bool SameDate(const ModelDate& a, const ModelDate& b) {
  return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour;
}

}  // namespace meteo_test
