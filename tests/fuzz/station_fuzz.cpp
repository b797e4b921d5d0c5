// Station files through StationFile: the description, the search of the
// start record (1 January 2000, hour 1) and every record after it; then the
// spline grid over the stations (one mesh row, in x order), as the spline
// methods size it. The first byte gives the additional columns (0 to 3, 255
// for the largest int); the rest is the file.
#include <algorithm>
#include <climits>
#include <numeric>
#include <vector>

#include "framework/error_codes.h"
#include "framework/memory_handling.h"
#include "fuzz_support.h"
#include "meteo/line_reader.h"
#include "meteo/station_file.h"
#include "meteo/tsplines.h"

namespace {

constexpr int kMaxRecords = 10000;

void ReadRecords(StationFile& file, const ReaderContext& context) {
  file.ReadDescription(context);
  file.FindStartDate(context, ModelDate{1, 1, 1, 2000});
  file.SizeBlock();
  for (int k = 0; k < kMaxRecords; ++k) {
    if (file.blockNext > file.blockCount && !file.ReadBlock(context)) return;
    if (file.TakeRecord(context)) return;
  }
}

// The spline object of the stations over a grid of 3 x 3 cells of 1000.
void SizeSplineGrid(const StationFile& file, DiagnosticsLog& log) {
  const int n = file.stationCount;
  std::vector<int> order(static_cast<std::size_t>(n));
  std::iota(order.begin(), order.end(), 1);
  std::sort(order.begin(), order.end(), [&](int a, int b) { return file.x[a] < file.x[b]; });
  memory_handling memory;
  memory.log = &log;
  Grid meshX = memory.matrix(1, 1, 1, n, 0), meshY = memory.matrix(1, 1, 1, n, 0);
  Grid coordX = memory.matrix(1, 3, 1, 3, 3), coordY = memory.matrix(1, 3, 1, 3, 3);
  for (int j = 1; j <= n; ++j) {
    meshX[1][j] = file.x[order[j - 1]];
    meshY[1][j] = file.y[order[j - 1]];
  }
  for (int r = 1; r <= 3; ++r)
    for (int c = 1; c <= 3; ++c) {
      coordX[r][c] = (c - 0.5) * 1000;
      coordY[r][c] = (3.5 - r) * 1000;
    }
  auto release = [&] {
    memory.FreeMatrix(meshX, 1, 1, 1, n, 0);
    memory.FreeMatrix(meshY, 1, 1, 1, n, 0);
    memory.FreeMatrix(coordX, 1, 3, 1, 3, 3);
    memory.FreeMatrix(coordY, 1, 3, 1, 3, 3);
  };
  try {
    TSplines spline(meshX, meshY, coordX, coordY, 1, meshX[1][1], meshY[1][1], 1000, 1000, -9999.0,
                    0, 0, 1000, n, 3, 3, -9999, 0, 1.0, 0, nullptr, &log);
  } catch (...) {
    release();
    throw;
  }
  release();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  StationFile file;
  file.additionalColumns = data[0] == 255 ? INT_MAX : data[0] & 3;
  file.fileName = kalmo_fuzz::WriteInput(data + 1, size - 1, "stations.txt");
  ReaderContext context;
  context.log = &kalmo_fuzz::FreshLog();
  context.inputName = "station_fuzz";
  context.nodata = 9999;
  kalmo_fuzz::ExpectOrderlyEnd(
      [&] {
        ReadRecords(file, context);
        if (file.stationCount >= 1) SizeSplineGrid(file, *context.log);
      },
      {error_code::kRead, error_code::kStationFileName, error_code::kStationFileClose,
       error_code::kEndOfInput, error_code::kRecordDate, error_code::kNoMemory});
  return 0;
}
