#pragma once
// Grids delivered as GIF images whose colour indices are the data: the LZW
// decoder of one file, the bilinear resampling of the image onto the model
// grid and the conversion of the resampled indices into data values.

#include <cstdint>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "framework/gif_pixel_window.h"
#include "framework/model_types.h"

class modelobject;

// One entry of the LZW code table. first and length describe the entry's
// whole string so that a code is emitted without walking its chain twice.
struct GifCode {
  int prefix = -1;  // -1 for a literal code
  std::uint8_t suffix = 0;
  std::uint8_t first = 0;
  int length = 1;
};

// A file the decoder refuses; what() says why.
class GifFormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Reads one file. Format errors are thrown as GifFormatError.
class GifGridReader {
 public:
  // The largest screen a GIF grid may have, in pixels (16384 x 16384):
  // decoding takes time in proportion to the screen, whatever it holds of it.
  static constexpr std::int64_t kMaxScreenPixels = std::int64_t{1} << 28;

  explicit GifGridReader(std::string fileName);

  // Width and height of the logical screen; a screen of no pixels or of
  // more than kMaxScreenPixels is refused.
  void GetSize(int& width, int& height);
  // Decodes every image of the file into the pixels the window holds (row 1
  // the top row of the screen). The first image must cover the screen, later
  // ones overwrite the part they cover. The window has the screen's size.
  void Decode(GifPixelWindow& pixels);
  void Close();

  // Samples the image bilinearly at the lower-left corner of every target
  // cell (the sampling's rows and columns); outside the image the border
  // pixels are repeated. Index 255 is nodata and spreads to every cell that
  // samples it.
  static void ResampleToGrid(const GifPixelWindow& image, const GifSampling& sampling, Grid target,
                             Grid mask);
  // Index-to-value mapping of the resampled grid, in place.
  static void ConvertValues(Grid grid, int ncols, int nrows, double f1, double x1, double f2,
                            double x2, int threshold);

  // The whole route for a GIF grid file of owner: decodes path, places it by
  // the owner's georeference and mask onto rows 1..nrows, columns 1..ncols of
  // grid (the owner's geometry; every row allocated) and converts it with the
  // owner's five mapping parameters. A broken file, a screen beyond the
  // limit or a missing georeference logs a FATAL entry and throws 22.
  static void ReadIntoGrid(modelobject& owner, const std::string& path, Grid grid);

 private:
  static constexpr int kMaxCodeSize = 12;
  static constexpr int kMaxCodes = 1 << kMaxCodeSize;

  void Open();
  std::uint8_t ReadByte();
  void ReadBytes(std::uint8_t* target, std::size_t count);
  void SkipBytes(std::size_t count);
  int ReadWord();
  void SkipSubBlocks();
  void ReadGraphicControl();
  void DecodeImage(bool first);
  void ResetCodeTable();
  void HandleCode(int code);
  void AppendCode(int prefix, std::uint8_t suffix);
  void EmitCode(int code);
  void PutPixel(std::uint8_t value);
  void StartRow();

  std::string fileName_;
  std::ifstream in_;

  int screenWidth_ = 0, screenHeight_ = 0;

  // LZW state.
  std::vector<GifCode> codes_;
  int minimumCodeSize_ = 0;
  int codeSize_ = 0;
  int codeMask_ = 0;  // also the table size - 1 at which the code size grows
  int clearCode_ = 0;
  int endCode_ = 0;
  int previousCode_ = -1;
  bool firstAfterClear_ = true;
  bool endSeen_ = false;
  std::uint32_t bitBuffer_ = 0;
  int bitCount_ = 0;

  // Output cursor inside the current image (from 0) and where the image lies.
  GifPixelWindow* image_ = nullptr;
  std::uint8_t* rowPixels_ = nullptr;  // the held pixels of the cursor's row
  int imageLeft_ = 0, imageWidth_ = 0;
  std::vector<int> screenRowOf_;  // decoding order to screen row (interlace)
  int cursorRow_ = 0, cursorColumn_ = 0;
  std::int64_t pixelsLeft_ = 0;
  std::vector<std::uint8_t> stringBuffer_;
};
