// Grid files through modelobject::ReadGrid. The first byte chooses how the
// file is read, the rest is the file: bits 0-1 the fill code, bit 2 the
// whole grid on process 0 (else each process its rows), bit 3 strict
// filling, bit 4 the model geometry taken from the file's own header, as the
// set-up does for the zone grid.
#include <climits>
#include <cmath>
#include <memory>

#include "framework/error_codes.h"
#include "framework/grid_files.h"
#include "framework/grid_registry.h"
#include "framework/modelobject.h"
#include "fuzz_support.h"
#include "model_object_builder.h"

namespace {

// The header as the set-up reads the zone grid's; false for a header the
// set-up refuses itself (a size no int holds).
bool TakeGeometryFromFile(DiagnosticsLog& log, const std::string& path,
                          kalmo_test::ModelObjectBuilder& builder) {
  GridFileReader reader(log, path);
  reader.OpenWithRetries();
  const GridFileKind kind = reader.Recognise(kNodata);
  if (kind == GridFileKind::Gif) return true;
  double h[12] = {};
  reader.ReadHeader(kind, h);
  for (int i = 0; i < 2; ++i)
    if (!(std::floor(h[i]) >= INT_MIN && std::floor(h[i]) <= INT_MAX)) return false;
  builder.Size(static_cast<int>(std::floor(h[0])), static_cast<int>(std::floor(h[1])))
      .Corner(h[2], h[3])
      .CellSize(h[4])
      .Nodata(h[5]);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || kalmo_fuzz::LargeGifScreen(data + 1, size - 1)) return 0;
  const std::uint8_t options = data[0];
  const std::string path = kalmo_fuzz::WriteInput(data + 1, size - 1, "grid.in");
  DiagnosticsLog& log = kalmo_fuzz::FreshLog();
  GridRegistry registry;
  kalmo_test::ModelObjectBuilder builder(log);
  builder.Registry(registry.data()).Size(4, 3).Corner(100, 200).CellSize(25).Nodata(-9999);
  std::unique_ptr<modelobject> object;
  const int fillCode = options & 3;
  const bool whole = (options & 4) != 0, strict = (options & 8) != 0;
  const bool fromFile = (options & 16) != 0;
  Grid mask = nullptr;
  Grid grid = nullptr;
  kalmo_fuzz::ExpectOrderlyEnd(
      [&] {
        if (fromFile && !TakeGeometryFromFile(log, path, builder)) return;
        object = builder.Build();
        modelobject& o = *object;
        o.name = "grid_fuzz";
        if (!fromFile) {
          mask = o.matrix(1, o.nrows, 1, o.ncols, o.nrows);
          for (int r = 1; r <= o.nrows; ++r)
            for (int c = 1; c <= o.ncols; ++c) mask[r][c] = (r + c) % 3 ? 1 : o.nodata;
          registry[1].grid = mask;
        }
        // A GIF image is placed by a georeference of its own.
        o.SetGifGeoreference(nullptr, o.xllcorner, o.yllcorner, o.cellsize);
        o.ReadGrid(path, grid, fillCode, true, true, 7.5, strict, whole, whole, false);
      },
      {error_code::kGridOpen, error_code::kGridRead, error_code::kGridClose,
       error_code::kGridGeometry, error_code::kGridHole, error_code::kTextLogOpen});
  if (!object) return 0;
  const modelobject& o = *object;
  if (grid) object->FreeMatrix(grid, 1, o.nrows, 1, o.ncols, o.nrows);
  if (mask) object->FreeMatrix(mask, 1, o.nrows, 1, o.ncols, o.nrows);
  return 0;
}
