/*
 * Formats the nodata text once, so writing a nodata cell is only a copy.
 */
#include "framework/cell_text.h"

#include <cmath>
#include <cstring>

#include "framework/grid_files.h"

CellText::CellText(double nodata)
    : nodata_(nodata), nanNodata_(std::isnan(nodata)), nodataText_(FormatRoundTrip(nodata)) {}

char* CellText::Write(char* out, double value) const {
  // NaN never equals itself, so it needs its own test.
  if (value == nodata_ || (nanNodata_ && std::isnan(value))) {
    std::memcpy(out, nodataText_.data(), nodataText_.size());
    return out + nodataText_.size();
  }
  return FormatValue(out, value);
}
