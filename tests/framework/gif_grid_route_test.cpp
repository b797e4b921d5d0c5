// A GIF image read as a model grid through ReadGrid.
#include <gtest/gtest.h>

#include <cmath>

#include "framework/grid_registry.h"
#include "framework/modelobject.h"
#include "model_object_builder.h"
#include "test_support.h"

TEST(GifGridRoute, ReadGridPlacesAndConvertsPixels) {
  kalmo_test::CapturedLog captured;
  kalmo_test::TempDir dir;
  const std::string gif = dir.file("image.gif");
  // Palette indices 0, 10, 200 and 255 (nodata, which spreads to the cells
  // sampling it) in a 4 x 3 image written by PIL.
  int status = 0;
  kalmo_test::RunCommand(std::string(KALMO_TEST_PYTHON) +
                             " -c \"from PIL import Image; im = Image.new('P', (4, 3)); "
                             "im.putdata([0, 10, 200, 10, 10, 10, 10, 10, 255, 200, 0, 0]); "
                             "im.putpalette(list(range(256)) * 3); im.save('" +
                             gif + "', optimize=False)\"",
                         &status);
  ASSERT_EQ(status, 0);
  GridRegistry table;
  kalmo_test::ModelObjectBuilder builder(captured.log());
  builder.Registry(table.data()).Size(4, 3).Corner(1000, 2000).CellSize(50);
  modelobject o(builder.Args());
  o.name = "probe";
  // Pixel centres on the cells' lower-left corners, where the reader samples.
  o.SetGifGeoreference(nullptr, 1000 - 25, 2000 - 25, 50);
  o.SetGifValueMapping({.f1 = 2, .x1 = 0.01, .f2 = 3, .x2 = 0.001, .threshold = 127});
  Grid g = nullptr;
  o.ReadGrid(gif, g, 0, true, false, 0, false, true, false, false);
  const double low = 2 * std::exp(0.1), high = 3 * std::exp(0.2);
  const double expected[3][4] = {{0, low, high, low}, {low, low, low, low}, {-9999, high, 0, 0}};
  for (int r = 1; r <= 3; ++r)
    for (int c = 1; c <= 4; ++c) EXPECT_NEAR(g[r][c], expected[r - 1][c - 1], 1e-12) << r << c;
}
