#pragma once
// The nearest valid station of every own cell, kept from step to step: the
// stations with a valid value seldom change, so the search runs only in a
// step whose set of valid stations differs from the one the cache was
// filled for, and then in a tree of the valid stations.

#include <cstdint>
#include <vector>

#include "meteo/station_index.h"

// The nearest of stations 1..n whose value is at least `valid`; of equal
// squared distances the last in station order when lastOfEqual, else the
// first. 0 when no station is valid.
int NearestValidStation(const double* xs, const double* ys, const double* values, int n,
                        double valid, double x, double y, bool lastOfEqual);

class NearestStationCache {
 public:
  // One entry per cell of rows first..last, columns 0..ncols.
  void Allocate(int firstRow, int lastRow, int ncols);
  void Release();
  // Whether the valid stations of values[1..n] (at xs, ys) differ from those
  // the cache holds; they become the cache's set. Call once before a step's
  // cells.
  bool ValidSetChanged(const double* xs, const double* ys, const double* values, int n,
                       double valid);
  // The nearest station of the set to (x, y), as NearestValidStation finds it.
  int Nearest(double x, double y, bool lastOfEqual) const {
    return validIndex_.Nearest(
        x, y, lastOfEqual ? StationIndex::Ties::kLast : StationIndex::Ties::kFirst);
  }
  std::int32_t* Row(int row) {
    return entries_.data() + static_cast<std::size_t>(row - firstRow_) * rowLength_;
  }

 private:
  std::vector<std::int32_t> entries_;
  std::vector<char> validSet_;
  StationIndex validIndex_;
  std::size_t rowLength_ = 0;
  int firstRow_ = 0;
  bool filled_ = false;
};
