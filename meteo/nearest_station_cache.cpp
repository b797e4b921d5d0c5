/*
 * Finds the station closest to a point among those with a valid value, by a plain scan or through
 * an index that is kept between steps. ValidSetChanged compares the step's valid stations with the
 * remembered set and rebuilds the index when they differ, so it must run before the index is
 * asked.
 */
#include "meteo/nearest_station_cache.h"

int NearestValidStation(const double* xs, const double* ys, const double* values, int n,
                        double valid, double x, double y, bool lastOfEqual) {
  int nearest = 0;
  double best = 0;
  for (int i = 1; i <= n; ++i) {
    if (values[i] < valid) continue;
    const double q = (xs[i] - x) * (xs[i] - x) + (ys[i] - y) * (ys[i] - y);
    // The first valid station is taken whatever its distance, so best needs no large start value.
    if (nearest == 0 || q < best || (lastOfEqual && q == best)) {
      nearest = i;
      best = q;
    }
  }
  return nearest;
}

void NearestStationCache::Allocate(int firstRow, int lastRow, int ncols) {
  firstRow_ = firstRow;
  rowLength_ = static_cast<std::size_t>(ncols) + 1;
  // A range whose last row lies before its first gives 0 rows instead of a negative size.
  const int rows = lastRow >= firstRow ? lastRow - firstRow + 1 : 0;
  entries_.assign(static_cast<std::size_t>(rows) * rowLength_, 0);
  validSet_.clear();
  filled_ = false;
}

void NearestStationCache::Release() {
  entries_.clear();
  entries_.shrink_to_fit();
  validSet_.clear();
  validIndex_.Clear();
  filled_ = false;
}

bool NearestStationCache::ValidSetChanged(const double* xs, const double* ys, const double* values,
                                          int n, double valid) {
  // After Allocate or Release the first call reports a change, even if no station is valid.
  bool changed = !filled_ || validSet_.size() != static_cast<std::size_t>(n) + 1;
  validSet_.resize(static_cast<std::size_t>(n) + 1, 0);
  for (int i = 1; i <= n; ++i) {
    const char now = values[i] >= valid ? 1 : 0;
    changed = changed || validSet_[static_cast<std::size_t>(i)] != now;
    validSet_[static_cast<std::size_t>(i)] = now;
  }
  filled_ = true;
  if (changed) {
    std::vector<int> stations;
    for (int i = 1; i <= n; ++i)
      if (validSet_[static_cast<std::size_t>(i)]) stations.push_back(i);
    validIndex_.Build(xs, ys, stations);
  }
  return changed;
}
