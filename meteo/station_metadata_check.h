#pragma once
// What the header of a station file says of its stations, checked once at
// set-up: two stations of one name, two at one place, an altitude that marks
// an unknown one, a station far outside the grid. Each is named in a
// WARNING; what the input's method cannot use stops the run. Every check
// sorts or scans the stations once, so a file of a million stations costs no
// more than reading it.

#include <string>
#include <vector>

#include "meteo/line_reader.h"
#include "meteo/meteo_input_settings.h"
#include "meteo/station_file.h"

// An altitude below -500 m or above 9000 m is no place on the earth's
// surface (the shore of the Dead Sea lies at -430 m, Mount Everest rises to
// 8849 m): it marks an unknown altitude, as -9999 or -999 do.
inline constexpr double kLowestAltitude = -500;
inline constexpr double kHighestAltitude = 9000;
inline bool IsAltitudeMarker(double altitude) {
  return altitude < kLowestAltitude || altitude > kHighestAltitude;
}
// The stations 1..n of a file whose altitude is a marker.
std::vector<int> StationsWithMarkerAltitude(const StationFile& file);
// "Alp (3) -9999, Ridge (4) 99999": at most StationMetadataCheck::kNamed
// stations with their altitudes, then how many more.
std::string ListAltitudes(const StationFile& file, const std::vector<int>& stations);

// The rectangle the grid covers.
struct GridRectangle {
  double xll = 0, yll = 0, width = 0, height = 0;
  // The distance of (x, y) from the rectangle, 0 inside.
  double Distance(double x, double y) const;
};

class StationMetadataCheck {
 public:
  // At most this many stations or groups of stations are named in an entry.
  static constexpr int kNamed = 20;

  StationMetadataCheck(const ReaderContext& context, const MeteoInputSettings& settings,
                       const GridRectangle& grid)
      : context_(context), settings_(settings), grid_(grid) {}

  // The names of a file, and with places its positions and altitudes (the
  // second file of methods 6 and 8 has those of the first).
  void Check(const StationFile& file, bool places) const;
  // A station lies far outside the grid when it is farther from the grid's
  // rectangle than the larger of the search radius and the grid's longer
  // side.
  double FarOutsideDistance() const;

 private:
  void CheckNames(const StationFile& file) const;
  void CheckPlaces(const StationFile& file) const;
  void CheckAltitudes(const StationFile& file) const;
  void CheckDistances(const StationFile& file) const;
  // "WARNING: station file <file> for <input>: " and the text.
  void Warn(const StationFile& file, const std::string& text) const;

  const ReaderContext& context_;
  const MeteoInputSettings& settings_;
  GridRectangle grid_;
};
