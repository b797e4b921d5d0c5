#pragma once
// The text of a cell in an ASCII grid or stack file. Values keep six
// significant digits ("%g"); the header gives the nodata value with every
// digit it needs, and a nodata cell is written as that same text. A GIS
// compares the cells with the header's value: GDAL's float nodata value
// -3.4028234663852886e+38, written as -3.40282e+38, is another number, and
// the cells outside the basin read as data.

#include <cstddef>
#include <string>

class CellText {
 public:
  // Room for the text of one value: the nodata value's every digit, sign
  // and exponent included ("-2.2250738585072014e-308"), or six digits.
  static constexpr std::size_t kLongest = 24;

  explicit CellText(double nodata);
  // The value's text at out, at most kLongest characters; the end of it.
  char* Write(char* out, double value) const;

 private:
  double nodata_;
  bool nanNodata_;
  std::string nodataText_;
};
