#pragma once
// Types shared by every subsystem: grids, stacks, dates and the small records
// that pass between model objects.

#include <cstdint>
#include <string>

// A grid: row pointers into large zeroed blocks, indexed [row][column] from 1.
using Grid = double**;
// A stack: [row][column][level], levels from 0.
using Stack = double***;
// The same read-only, as a module reads what another writes: a Grid or a
// Stack converts to it.
using ConstGrid = const double* const*;
using ConstStack = const double* const* const*;

// Nodata value of the model's grids and files.
constexpr double kNodata = -9999.0;

// The model clock handed to every per-step operation.
struct ModelDate {
  std::int64_t hour = -9999;
  std::int64_t day = -9999;
  std::int64_t month = -9999;
  std::int64_t year = -9999;
};

// min_to_int_end: the shift from the hour stamp of a meteorological record
// to the end of its time step, in minutes as the control file gives it and
// in hours as the steps use it; converted once, where it is read.
struct StepEndShift {
  double minutes = 0;
  double hours = 0;
  static StepEndShift FromMinutes(double minutes) { return {minutes, minutes / 60}; }
};

// Packed date for comparisons: grows strictly with real dates.
constexpr std::int64_t DateKey(std::int64_t year, std::int64_t month, std::int64_t day,
                               std::int64_t hour) {
  return year * 93000 + month * 7750 + day * 250 + hour;
}
constexpr std::int64_t DateKey(const ModelDate& d) {
  return DateKey(d.year, d.month, d.day, d.hour);
}

// Per-zone accumulator combined over processes by user-defined reductions.
struct ZoneRecord {
  double n = 0;
  double sx = 0;
  double zonenwert = 0;
  double rel = 0;
  double RelCellSum = 0;
};

// First and last valid column of a grid row; (0, -1) for a row without any.
struct RowExtent {
  int first = 0;
  int last = -1;
};

// A run of grid rows, first to last.
struct RowRange {
  int first;
  int last;
};

// One piece of a grid row exchanged with a neighbouring process.
struct HaloDescriptor {
  int row = 0;
  int firstColumn = 0;
  int count = 0;
  int peer = 0;
};

// A hydrologic response unit: its number, key and master cell.
struct HRURecord {
  std::uint64_t number = 0;
  std::string key;
  int masterRow = 0;
  int masterColumn = 0;
};

// A regression region: its centroid as whole cells and exactly, and its
// number of cells. Travels between processes as 32 bytes.
struct RegionRecord {
  int row = 0;
  int col = 0;
  double centroidRow = 0;
  double centroidCol = 0;
  double cellCount = 0;
};
