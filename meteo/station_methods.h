#pragma once
// The value operations of the station-based interpolation methods on the
// current values of the first (0) or second (1) station file: distance
// weighting, anisotropic distance weighting, nearest station, nearest
// station with lapse rates and the bilinear look-up. weights: station count
// + 1 doubles, overwritten. Each gives the no-value marker when it finds
// nothing to interpolate from.

#include <array>
#include <cstdint>

#include "framework/model_types.h"
#include "meteo/meteo_input_settings.h"
#include "meteo/nearest_station_cache.h"
#include "meteo/station_file.h"
#include "meteo/station_geometry.h"

class StationMethods {
 public:
  StationMethods(const std::array<StationFile, 2>& files, const MeteoInputSettings& settings,
                 const StationGeometry& geometry);

  double IDWValue(int file, double* weights, double x, double y) const;
  // (x, y) in the rotated frame.
  double AnisotropicIDWValue(int file, double* weights, double x, double y) const;
  double NearestStationValue(int file, double* weights, double x, double y) const;
  // Nearest valid station of the first file with the lapse rate; above the
  // inversion height (when given) the upper lapse rate.
  double NearestStationWithLapseRate(double x, double y, double z, double lapse,
                                     double inversionHeight, double upperLapse) const;
  // Method 12 at (x, y) and altitude z with the section's lapse rates.
  double LapseRateValue(double x, double y, double z) const;
  // Methods 4 and 12 at a cell from its nearest valid station, searched for
  // when asked; method 12 takes the cell's altitude from elevation.
  // Inline: it runs for every cell of methods 4 and 12.
  double NearestCellValue(int row, int column, Grid elevation, std::int32_t& nearest,
                          bool search) const {
    const StationFile& f = files_[0];
    const bool thiessen = settings_.method == InterpolationMethod::kThiessen;
    if (search)
      nearest = geometry_.NearestStations().Nearest(geometry_.PlainX()[row][column],
                                                    geometry_.PlainY()[row][column], thiessen);
    if (nearest == 0) return settings_.Missing();
    if (thiessen) return f.values[nearest];
    const MeteoInputSettings& s = settings_;
    const double z = elevation[row][column];
    if (s.fixedUpperLapseRate > -9998)
      return LapseRateFrom(nearest, z, s.lapseRate, s.upperInversion, s.fixedUpperLapseRate);
    return LapseRateFrom(nearest, z, s.lapseRate, kNodata, kNodata);
  }
  // The cell's four look-up stations; (x, y) in the rotated frame.
  double BilinearValue(int file, int row, int column, double* weights, double x, double y) const;
  // The bilinear value between the four corner stations.
  double BilinearAt(int file, const std::int32_t corners[4], double* weights, double x,
                    double y) const;

 private:
  // The weighting of file k at (x, y) with the x difference stretched.
  double WeightedMean(int file, const double* xs, const double* ys, double stretch, double* weights,
                      double x, double y) const;
  // Method 12 from station i (valid) at altitude z.
  double LapseRateFrom(int i, double z, double lapse, double inversionHeight,
                       double upperLapse) const;

  const std::array<StationFile, 2>& files_;
  const MeteoInputSettings& settings_;
  const StationGeometry& geometry_;
};
