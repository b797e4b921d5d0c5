#pragma once
// The snow model's [snow_model] block of the state file: the contents of the
// ice, firn and snow melt reservoirs of every subbasin.

#include <cstdio>
#include <string>
#include <vector>

#include "framework/diagnostics_log.h"

// The three glacier melt reservoirs, mm over the subbasin, index 1..n.
struct GlacierReservoirs {
  std::vector<double> ice, firn, snow;
  explicit GlacierReservoirs(int subbasins = 0)
      : ice(static_cast<std::size_t>(subbasins) + 1, 0.0),
        firn(ice.size(), 0.0),
        snow(ice.size(), 0.0) {}
  int Count() const { return static_cast<int>(ice.size()) - 1; }
};

// Writes the block for n subbasins; zeros without reservoirs. Every content
// is printed with "%.17g".
void WriteSnowBlock(std::FILE* file, int subbasins, const GlacierReservoirs* reservoirs);

// Reads a block whose head has been passed into the reservoirs; a count or
// subbasin number that does not match, or a number that cannot be read, is
// logged and thrown as 71.
class SnowBlockReader {
 public:
  // path names the file in the messages.
  SnowBlockReader(DiagnosticsLog& log, std::FILE* file, std::string path)
      : log_(log), file_(file), path_(std::move(path)) {}
  void Read(GlacierReservoirs& reservoirs);
  // The next number of the file against the expected value.
  void CheckStoredValue(double expected, const char* label);
  [[noreturn]] void ReportStoredValueMismatch(const char* label, double expected, double stored);

 private:
  double ReadNumber(const char* label);

  DiagnosticsLog& log_;
  std::FILE* file_;
  std::string path_;
};
