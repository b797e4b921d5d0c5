#pragma once
// Headers of ASCII grid and stack files, read by key: GIS programs write the
// keys in an order and a case of their own, and some give the centre of the
// lower-left cell in place of its corner. Read by position, a header with
// yllcorner before xllcorner put the basin elsewhere without a word.

#include <array>
#include <string>
#include <string_view>

class DiagnosticsLog;
class GridTextScanner;

enum class AsciiHeaderKind { kGrid, kStack };

// Header values as a file gave them, each with its key: "xllcenter 112.5".
using HeaderAsRead = std::array<std::string, 12>;

// The values of a binary header, named by the keys of an ASCII header of
// that kind at their places.
HeaderAsRead PositionalAsRead(AsciiHeaderKind kind, const double header[12]);

// What is wrong with the values of a header of that kind (binary, or ASCII
// read by AsciiHeader::Read, which refuses the same): "invalid header of
// <path>: ncols 2147483648 read, expected a whole number from 1 to
// 2147483647", naming the first value out of its range as asRead gives it;
// empty when none is.
std::string HeaderFault(AsciiHeaderKind kind, const double header[12], const HeaderAsRead& asRead,
                        const std::string& path);

// Values 1 to 6 of a grid header (ncols, nrows, the lower-left corner,
// cellsize, nodata) or 1 to 12 of a stack header, and how the file gave them.
class AsciiHeader {
 public:
  static constexpr int kValues = 12;
  // What a header without its nodata key means: the nodata value of the
  // format and of the model's own files.
  static constexpr double kDefaultNodata = -9999;

  // Reads the keys and their values from the scanner up to the first word
  // that is no key (the first value of the rows), in any order and either
  // case. A centre key gives corner = centre - cellsize / 2. An unknown key,
  // a key given twice, a value that is no number and a required key that is
  // missing are refused (22), naming the file and the key.
  static AsciiHeader Read(AsciiHeaderKind kind, GridTextScanner& scanner, DiagnosticsLog& log,
                          const std::string& path);
  // Whether a file beginning with these bytes has a header of this kind: its
  // first word begins, in either case, as one of the keys does.
  static bool BeginsLikeOne(AsciiHeaderKind kind, std::string_view start);

  // The values, corners as corners, into header[0..kValues).
  void CopyTo(double header[kValues]) const;
  // The values as the file gave them: "ncols 40", "xllcenter 112.5 (a
  // corner at 100)", "nodata_value not given (-9999)".
  const HeaderAsRead& AsRead() const { return asRead_; }

 private:
  std::array<double, kValues> values_{};
  HeaderAsRead asRead_;
};
