/*
 * Checks a station file's header data and reports what it finds through Warn or, where the
 * interpolation method cannot work with it, through Fatal. Check runs the name, place, altitude
 * and distance checks in that order. SharedGroups finds equal names and equal positions by sorting
 * station numbers, and Listed keeps each message short. The station arrays are read from element
 * 1, so they need stationCount + 1 elements.
 */
#include "meteo/station_metadata_check.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <sstream>

#include "framework/diagnostics_log.h"
#include "framework/fatal_error.h"

namespace {

// A coordinate or altitude as the file gives it (map coordinates have seven
// digits and more).
std::string Text(double v) {
  std::ostringstream s;
  // The default of six digits would turn 1234567.5 into 1.23457e+06; with 15 it is printed in
  // full.
  s.precision(15);
  s << v;
  return s.str();
}

// A distance in whole metres.
std::string Metres(double v) { return Text(std::round(v)) + " m"; }

// Items 0..count-1 joined by separator, at most StationMetadataCheck::kNamed
// of them, then how many more.
template <typename Item>
std::string Listed(std::size_t count, const char* separator, Item item) {
  // With 23 items and a limit of 20, the text ends in " and 3 more". The item function gets
  // positions from 0, not station numbers, and must return a std::string for the concatenation to
  // work.
  const auto named = std::min<std::size_t>(count, StationMetadataCheck::kNamed);
  std::string text;
  for (std::size_t k = 0; k < named; ++k) text += (k > 0 ? separator : "") + item(k);
  if (count > named) text += " and " + std::to_string(count - named) + " more";
  return text;
}

// The groups of two or more of stations 1..n that equal() puts together,
// after sorting by less(): each in station order, the groups in the order of
// their first stations.
template <typename Less, typename Equal>
std::vector<std::vector<int>> SharedGroups(int n, Less less, Equal equal) {
  std::vector<int> order(static_cast<std::size_t>(std::max(n, 0)));
  std::iota(order.begin(), order.end(), 1);
  // Stability keeps equal stations in ascending number, so the first member of a group is its
  // lowest. The less and equal functions must agree, because only neighbours in the sorted order
  // are compared.
  std::stable_sort(order.begin(), order.end(), less);
  std::vector<std::vector<int>> groups;
  for (std::size_t k = 0; k < order.size();) {
    // Names A, B, C, A for stations 1 to 4 sort to 1, 4, 2, 3: the first run becomes group {1, 4},
    // and the runs of one are dropped.
    std::size_t end = k + 1;
    while (end < order.size() && equal(order[k], order[end])) ++end;
    if (end - k > 1)
      groups.emplace_back(order.begin() + static_cast<std::ptrdiff_t>(k),
                          order.begin() + static_cast<std::ptrdiff_t>(end));
    k = end;
  }
  // A station belongs to one group at most, so the first members differ and the order is
  // unambiguous without a stable sort.
  std::sort(groups.begin(), groups.end(),
            [](const std::vector<int>& a, const std::vector<int>& b) { return a[0] < b[0]; });
  return groups;
}

std::string Plural(std::size_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

}  // namespace

std::vector<int> StationsWithMarkerAltitude(const StationFile& file) {
  std::vector<int> stations;
  for (int i = 1; i <= file.stationCount; ++i)
    if (IsAltitudeMarker(file.altitude[static_cast<std::size_t>(i)])) stations.push_back(i);
  return stations;
}

std::string ListAltitudes(const StationFile& file, const std::vector<int>& stations) {
  // Here k is a position in the list; stations[k] is the number that indexes the altitude.
  return Listed(stations.size(), ", ", [&](std::size_t k) {
    return file.StationLabel(stations[k]) + " " +
           Text(file.altitude[static_cast<std::size_t>(stations[k])]);
  });
}

double GridRectangle::Distance(double x, double y) const {
  // On each axis the largest term is the overshoot past the nearer edge, or 0 between the edges.
  // For a grid from 0 to 100, a point at x = 130 and y = -40 gives 30 and 40, hence a distance of
  // 50.
  const double dx = std::max({xll - x, 0.0, x - (xll + width)});
  const double dy = std::max({yll - y, 0.0, y - (yll + height)});
  return std::sqrt(dx * dx + dy * dy);
}

double StationMetadataCheck::FarOutsideDistance() const {
  return std::max({settings_.searchRadius, grid_.width, grid_.height});
}

void StationMetadataCheck::Check(const StationFile& file, bool places) const {
  // Names come first, so shared ones are reported even when a later check stops the run.
  CheckNames(file);
  if (!places) return;
  CheckPlaces(file);
  CheckAltitudes(file);
  CheckDistances(file);
}

void StationMetadataCheck::Warn(const StationFile& file, const std::string& text) const {
  context_.Entry() << "WARNING: station file " << file.fileName << " for " << context_.inputName
                   << ": " << text << "[end-entry]";
}

void StationMetadataCheck::CheckNames(const StationFile& file) const {
  // A file without names has nothing to compare, and the lookups below would run past an empty
  // list.
  if (file.names.empty()) return;
  const auto& names = file.names;
  const auto groups = SharedGroups(
      file.stationCount,
      [&](int a, int b) {
        return names[static_cast<std::size_t>(a)] < names[static_cast<std::size_t>(b)];
      },
      [&](int a, int b) {
        return names[static_cast<std::size_t>(a)] == names[static_cast<std::size_t>(b)];
      });
  if (groups.empty()) return;
  // The limit of Listed applies twice, to the groups and to the stations within each. One shared
  // name reads: 1 name given to more than one station: "Alp" (stations 3, 7).
  Warn(file, Plural(groups.size(), "name", "names") + " given to more than one station: " +
                 Listed(groups.size(), "; ",
                        [&](std::size_t k) {
                          const std::vector<int>& g = groups[k];
                          return "\"" + names[static_cast<std::size_t>(g[0])] + "\" (stations " +
                                 Listed(g.size(), ", ",
                                        [&](std::size_t m) { return std::to_string(g[m]); }) +
                                 ")";
                        }) +
                 "; messages name them by name and number");
}

void StationMetadataCheck::CheckPlaces(const StationFile& file) const {
  const auto& xs = file.x;
  const auto& ys = file.y;
  const auto groups = SharedGroups(
      file.stationCount,
      [&](int a, int b) {
        const auto i = static_cast<std::size_t>(a), j = static_cast<std::size_t>(b);
        // Ordering by x and then y brings equal positions together. By x alone, (5, 1), (5, 2),
        // (5, 1) would keep its order and the pair would be missed.
        return xs[i] < xs[j] || (xs[i] == xs[j] && ys[i] < ys[j]);
      },
      [&](int a, int b) {
        const auto i = static_cast<std::size_t>(a), j = static_cast<std::size_t>(b);
        // The comparison is exact: stations a centimetre apart count as two places.
        return xs[i] == xs[j] && ys[i] == ys[j];
      });
  if (groups.empty()) return;
  const std::string list = Listed(groups.size(), "; ", [&](std::size_t k) {
    const std::vector<int>& g = groups[k];
    const auto s = static_cast<std::size_t>(g[0]);
    return "x=" + Text(xs[s]) + ", y=" + Text(ys[s]) + ": " +
           Listed(g.size(), ", ", [&](std::size_t m) { return file.StationLabel(g[m]); });
  });
  const std::string text = Plural(groups.size(), "place", "places") +
                           " with more than one station (the same x and y): " + list;
  // A mesh has one station at each of its places: a second one there forms a
  // column of its own, or one at the same x as another.
  if (NeedsStationMesh(settings_.method))
    Fatal(context_.Entry(), error_code::kStationMesh, "station file ", file.fileName, " for ",
          context_.inputName, ": ", text, "; interpolation method ", MethodNumber(settings_.method),
          " needs a place of its own for every station of its mesh");
  // Reached only by methods that need no mesh, for which a shared place is reported and the run
  // goes on.
  Warn(file, text + "; if one station is given twice, leave out one of its columns");
}

void StationMetadataCheck::CheckAltitudes(const StationFile& file) const {
  const std::vector<int> markers = StationsWithMarkerAltitude(file);
  if (markers.empty()) return;
  const std::string text = "the altitude of " + Plural(markers.size(), "station", "stations") +
                           " marks an unknown altitude (below " + Text(kLowestAltitude) +
                           " m or above " + Text(kHighestAltitude) +
                           " m): " + ListAltitudes(file, markers);
  const InterpolationMethod m = settings_.method;
  // The same finding is fatal or a warning depending on whether the method computes with
  // altitudes; a marker such as -9999 would otherwise enter the results as a height.
  if (UsesStationAltitude(m))
    Fatal(context_.Entry(), error_code::kInputData, "station file ", file.fileName, " for ",
          context_.inputName, ": ", text, "; interpolation method ", MethodNumber(m),
          " computes with the stations' altitudes: give their altitudes, or leave the stations "
          "out of the file");
  Warn(file, text + "; interpolation method " + std::to_string(MethodNumber(m)) +
                 " does not use station altitudes");
}

void StationMetadataCheck::CheckDistances(const StationFile& file) const {
  // With a search radius of 50 km and a grid of 100 by 80 km the limit is 100 km. A station at
  // exactly that distance is not reported.
  const double limit = FarOutsideDistance();
  std::vector<int> far;
  for (int i = 1; i <= file.stationCount; ++i) {
    const auto s = static_cast<std::size_t>(i);
    if (grid_.Distance(file.x[s], file.y[s]) > limit) far.push_back(i);
  }
  if (far.empty()) return;
  // The verb is passed along with the noun so that the sentence agrees: "1 station lies", "3
  // stations lie".
  Warn(file, Plural(far.size(), "station lies", "stations lie") +
                 " far outside the grid, farther from it than " + Metres(limit) +
                 " (the larger of the search radius and the grid's longer side): " +
                 Listed(far.size(), ", ",
                        [&](std::size_t k) {
                          const auto s = static_cast<std::size_t>(far[k]);
                          // Rounding is for display only: a station 0.3 m beyond a limit of 100000
                          // m is listed with that same figure.
                          return file.StationLabel(far[k]) + " " +
                                 Metres(grid_.Distance(file.x[s], file.y[s]));
                        }) +
                 "; check their coordinates (x and y swapped, another projection or unit)");
}
