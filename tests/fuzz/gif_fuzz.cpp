// GIF grid files through modelobject::ReadGrid: the decoder, the resampling
// onto a small model grid and the conversion of the indices. The input is
// the file.
#include <memory>

#include "framework/error_codes.h"
#include "framework/grid_registry.h"
#include "framework/modelobject.h"
#include "fuzz_support.h"
#include "model_object_builder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (kalmo_fuzz::LargeGifScreen(data, size)) return 0;
  const std::string path = kalmo_fuzz::WriteInput(data, size, "image.gif");
  GridRegistry registry;
  kalmo_test::ModelObjectBuilder builder(kalmo_fuzz::FreshLog());
  builder.Registry(registry.data()).Size(6, 5).Corner(10, 20).CellSize(2).Nodata(-9999);
  modelobject o(builder.Args());
  o.name = "gif_fuzz";
  o.SetGifValueMapping({.f1 = 0.5, .x1 = 1, .f2 = 2, .x2 = 0, .threshold = 128});
  o.SetGifGeoreference(nullptr, 9, 19, 1.5);
  Grid grid = nullptr;
  kalmo_fuzz::ExpectOrderlyEnd(
      [&] { o.ReadGrid(path, grid, 0, true, false, 0, false, true, true, false); },
      {error_code::kGridOpen, error_code::kGridRead, error_code::kGridClose,
       error_code::kGridGeometry});
  if (grid) o.FreeMatrix(grid, 1, o.nrows, 1, o.ncols, o.nrows);
  return 0;
}
