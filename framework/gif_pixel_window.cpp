/*
 * Finds the image pixels that the cells of a model grid sample, and stores only those.
 * GifSampling::Of gives each grid column and row its two neighbouring pixels and the weight
 * between them; the window's constructor marks these, and Hold numbers the marked rows and columns
 * into a compact pixel array. Image rows and columns count from 1, row 1 at the top.
 */
#include "framework/gif_pixel_window.h"

#include <cmath>

#include "framework/model_types.h"

namespace {

// An index 1..n from a position that may lie far outside the image.
int LimitIndex(double v, int n) {
  // The negated test sends nan to 1. Both limits come before the cast, since converting a double
  // outside int's range is undefined.
  if (!(v >= 1)) return 1;
  if (v > n) return n;
  return static_cast<int>(v);
}

}  // namespace

GifSampling GifSampling::Of(int width, int height, double imageLowerLeftX, double imageLowerLeftY,
                            double imageCellSize, double xllcorner, double yllcorner,
                            double cellsize, int ncols, int nrows) {
  const double g = imageCellSize;
  GifSampling s;
  // One entry more than needed, so that indices run from 1; entry 0 is unused.
  const auto columns = static_cast<std::size_t>(ncols) + 1;
  const auto rows = static_cast<std::size_t>(nrows) + 1;
  s.left.resize(columns);
  s.right.resize(columns);
  s.fx.resize(columns);
  s.below.resize(rows);
  s.above.resize(rows);
  s.fy.resize(rows);
  for (int j = 1; j <= ncols; ++j) {
    const double x = xllcorner + (j - 1) * cellsize;
    // Pixel centres lie half a pixel in. With the corner at 0, g = 10 and x = 27, left is 3
    // (centre 25), right is 4 (centre 35) and fx is 0.2.
    const double c0 = std::floor((x - (imageLowerLeftX + 0.5 * g)) / g) + 1;
    const int left = s.left[j] = LimitIndex(c0, width);
    const int right = s.right[j] = LimitIndex(c0 + 1, width);
    // Beyond the border both pixels are one: its value is taken unweighted.
    s.fx[j] = left == right ? 0 : (x - (imageLowerLeftX + (left - 0.5) * g)) / g;
  }
  for (int i = 1; i <= nrows; ++i) {
    const double y = yllcorner + (nrows - i) * cellsize;
    // Rows count downwards while y grows upwards: with height 4, corner 0, g = 10 and y = 27,
    // below is 2, above is 1 and fy is 0.2.
    const double r0 = height - std::floor((y - (imageLowerLeftY + 0.5 * g)) / g);
    const int below = s.below[i] = LimitIndex(r0, height);
    const int above = s.above[i] = LimitIndex(r0 - 1, height);
    s.fy[i] = below == above ? 0 : (y - (imageLowerLeftY + (height - below + 0.5) * g)) / g;
  }
  return s;
}

GifPixelWindow::GifPixelWindow(int width, int height) : width_(width), height_(height) {
  Hold(std::vector<bool>(static_cast<std::size_t>(height) + 1, true),
       std::vector<bool>(static_cast<std::size_t>(width) + 1, true));
}

GifPixelWindow::GifPixelWindow(int width, int height, const GifSampling& sampling)
    : width_(width), height_(height) {
  std::vector<bool> rows(static_cast<std::size_t>(height) + 1, false);
  std::vector<bool> columns(static_cast<std::size_t>(width) + 1, false);
  for (int i = 1; i <= sampling.Rows(); ++i)
    rows[static_cast<std::size_t>(sampling.below[i])] =
        rows[static_cast<std::size_t>(sampling.above[i])] = true;
  for (int j = 1; j <= sampling.Columns(); ++j)
    columns[static_cast<std::size_t>(sampling.left[j])] =
        columns[static_cast<std::size_t>(sampling.right[j])] = true;
  Hold(rows, columns);
}

void GifPixelWindow::Hold(const std::vector<bool>& rows, const std::vector<bool>& columns) {
  auto slots = [](const std::vector<bool>& held, std::vector<int>& slot) {
    // Pixels not held get slot -1; held columns 3, 4 and 7 get slots 0, 1 and 2.
    slot.assign(held.size(), -1);
    int next = 0;
    for (std::size_t k = 1; k < held.size(); ++k)
      if (held[k]) slot[k] = next++;
    return static_cast<std::size_t>(next);
  };
  const std::size_t heldRows = slots(rows, rowSlot_);
  heldColumns_ = slots(columns, columnSlot_);
  // The decoder fills every pixel: the first image must cover the screen.
  pixels_.assign(heldRows * heldColumns_, 0);
}

double GifPixelWindow::Value(int r, int c) const {
  // Only for a held pixel: a slot of -1 would read before the row.
  const std::uint8_t index = Row(r)[Slot(c)];
  return index == kNodataIndex ? kNodata : index;
}
