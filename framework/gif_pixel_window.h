#pragma once
// The pixels of a GIF screen that the resampling onto a model grid reads.
// A screen may declare up to 65535 x 65535 pixels in a file of a few hundred
// kilobytes; held whole as doubles it took gigabytes for a model grid of a
// few hundred cells. The window holds each pixel as its colour index (a
// byte), and only the rows and columns the model grid samples: at most two
// of each per cell row and column.

#include <cstddef>
#include <cstdint>
#include <vector>

// Where a model grid samples a screen: for each target column (1..ncols) its
// left and right pixel column and the weight of the right one, for each
// target row (1..nrows) its lower and upper pixel row and the weight of the
// upper one. Outside the screen both pixels of a pair are the border's.
struct GifSampling {
  std::vector<int> left, right, below, above;
  std::vector<double> fx, fy;

  // Samples at the lower-left corner of every target cell, the screen
  // placed by its lower-left corner and pixel size.
  static GifSampling Of(int width, int height, double imageLowerLeftX, double imageLowerLeftY,
                        double imageCellSize, double xllcorner, double yllcorner, double cellsize,
                        int ncols, int nrows);
  int Columns() const { return static_cast<int>(left.size()) - 1; }
  int Rows() const { return static_cast<int>(below.size()) - 1; }
};

// Colour indices of a screen of width x height pixels (rows and columns
// from 1, row 1 the top row), held for every pixel or only for those a
// sampling reads.
class GifPixelWindow {
 public:
  static constexpr std::uint8_t kNodataIndex = 255;

  GifPixelWindow(int width, int height);
  GifPixelWindow(int width, int height, const GifSampling& sampling);

  int Width() const { return width_; }
  int Height() const { return height_; }
  std::size_t HeldPixels() const { return pixels_.size(); }
  // The held pixels of screen row r, in the order of their slots; null for
  // a row not held.
  std::uint8_t* Row(int r) {
    const int k = rowSlot_[static_cast<std::size_t>(r)];
    return k < 0 ? nullptr : pixels_.data() + static_cast<std::size_t>(k) * heldColumns_;
  }
  const std::uint8_t* Row(int r) const { return const_cast<GifPixelWindow*>(this)->Row(r); }
  // The slot of screen column c in a held row; -1 for a column not held.
  int Slot(int c) const { return columnSlot_[static_cast<std::size_t>(c)]; }
  // The value of a held pixel: its index, nodata for kNodataIndex.
  double Value(int r, int c) const;

 private:
  void Hold(const std::vector<bool>& rows, const std::vector<bool>& columns);

  int width_, height_;
  std::vector<int> rowSlot_, columnSlot_;
  std::size_t heldColumns_ = 0;
  std::vector<std::uint8_t> pixels_;
};
