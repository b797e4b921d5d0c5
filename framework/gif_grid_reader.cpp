/*
 * Decodes a GIF file into colour indices and turns these into values on the model grid.
 * ReadIntoGrid drives it: GetSize gives the screen size, from which the sampling and then the
 * pixel window are made; Decode fills the window, ResampleToGrid blends its pixels into grid cells
 * and ConvertValues maps the blended indices in place. Inside Decode, DecodeImage cuts the data
 * into codes, and HandleCode, EmitCode and PutPixel carry them on to pixels through the code
 * table, bit buffer and output cursor kept as members. Format errors end in one fatal log entry in
 * ReadIntoGrid.
 */
#include "framework/gif_grid_reader.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <sstream>

#include "framework/cell_loop.h"
#include "framework/diagnostics_log.h"
#include "framework/fatal_error.h"
#include "framework/modelobject.h"

namespace {

constexpr std::uint8_t kTrailer = 0x3B;
constexpr std::uint8_t kExtensionIntroducer = 0x21;
constexpr std::uint8_t kImageSeparator = 0x2C;
constexpr std::uint8_t kGraphicControlLabel = 0xF9;
constexpr std::uint8_t kPlainTextLabel = 0x01;
constexpr std::uint8_t kCommentLabel = 0xFE;
constexpr std::uint8_t kApplicationLabel = 0xFF;

// Suffix bytes hold the pixel values, so literal codes must fit a byte.
constexpr int kLargestMinimumCodeSize = 8;

// Serves unknown separators as well as unknown extension labels. A byte gives at most two hex
// digits, so 8 characters suffice.
GifFormatError InvalidTypeId(std::uint8_t id) {
  char hex[8];
  std::snprintf(hex, sizeof hex, "%X", static_cast<unsigned>(id));
  return GifFormatError(std::string("invalid extension type ID \"0x") + hex + "\" found");
}

// Three bytes per colour, 2^(n+1) colours for the low three bits n: 6 bytes for n = 0, 768 for n =
// 7.
std::size_t ColourTableBytes(std::uint8_t packed) { return std::size_t{3} << ((packed & 7) + 1); }

// Rows of an image in the order its data delivers them.
std::vector<int> RowOrder(int height, bool interlaced) {
  std::vector<int> order;
  order.reserve(static_cast<std::size_t>(height));
  if (!interlaced) {
    for (int r = 0; r < height; ++r) order.push_back(r);
    return order;
  }
  // The passes visit each row once: a height of 10 gives 0, 8, 4, 2, 6, 1, 3, 5, 7, 9.
  static constexpr std::array<std::array<int, 2>, 4> kPasses{{{0, 8}, {4, 8}, {2, 4}, {1, 2}}};
  for (const auto& [start, step] : kPasses)
    for (int r = start; r < height; r += step) order.push_back(r);
  return order;
}

}  // namespace

// The string buffer fits the longest string: a table entry is one pixel longer than its prefix, so
// none of at most kMaxCodes entries exceeds that length.
GifGridReader::GifGridReader(std::string fileName)
    : fileName_(std::move(fileName)), stringBuffer_(kMaxCodes) {}

void GifGridReader::Open() {
  in_.close();
  // GetSize and Decode each open the file anew; closing a stream that is not open sets its fail
  // bit, which is cleared here.
  in_.clear();
  in_.open(fileName_, std::ios::binary);
  if (!in_) throw GifFormatError("the file cannot be opened");
}

std::uint8_t GifGridReader::ReadByte() {
  const int c = in_.get();
  // Throwing at the end of the file also ends the loops of Decode and SkipSubBlocks, which
  // otherwise run until a marker byte comes.
  if (c == std::char_traits<char>::eof()) throw GifFormatError("unexpected end of file");
  return static_cast<std::uint8_t>(c);
}

void GifGridReader::ReadBytes(std::uint8_t* target, std::size_t count) {
  in_.read(reinterpret_cast<char*>(target), static_cast<std::streamsize>(count));
  if (static_cast<std::size_t>(in_.gcount()) != count)
    throw GifFormatError("unexpected end of file");
}

void GifGridReader::SkipBytes(std::size_t count) {
  in_.ignore(static_cast<std::streamsize>(count));
  if (static_cast<std::size_t>(in_.gcount()) != count)
    throw GifFormatError("unexpected end of file");
}

int GifGridReader::ReadWord() {
  // Words are stored low byte first: 0x2C 0x01 is 300. The low byte is read in a statement of its
  // own because the operands of | have no fixed order of evaluation.
  const int low = ReadByte();
  return low | (ReadByte() << 8);
}

void GifGridReader::GetSize(int& width, int& height) {
  Open();
  SkipBytes(6);
  width = ReadWord();
  height = ReadWord();
  in_.close();
  const std::string screen =
      "logical screen of " + std::to_string(width) + " x " + std::to_string(height) + " pixels";
  if (width == 0 || height == 0) throw GifFormatError(screen);
  // Each side can reach 65535, so the product is formed in 64 bits.
  if (static_cast<std::int64_t>(width) * height > kMaxScreenPixels)
    throw GifFormatError(screen + ", more than the " + std::to_string(kMaxScreenPixels) +
                         " pixels (16384 x 16384) a GIF grid may have");
  screenWidth_ = width;
  screenHeight_ = height;
}

void GifGridReader::Decode(GifPixelWindow& pixels) {
  // Only the pointer is kept, so the window must live until the decoding is done.
  image_ = &pixels;
  Open();
  SkipBytes(6);
  const int width = ReadWord();
  const int height = ReadWord();
  // The window was made for the size GetSize found.
  if (width != pixels.Width() || height != pixels.Height())
    throw GifFormatError("the logical screen changed while the file was read");
  screenWidth_ = width;
  screenHeight_ = height;
  const std::uint8_t packed = ReadByte();
  SkipBytes(2);                                            // background colour and aspect ratio
  if (packed & 0x80) SkipBytes(ColourTableBytes(packed));  // the index is the datum

  bool imageSeen = false;
  for (;;) {
    const std::uint8_t separator = ReadByte();
    if (separator == kTrailer) break;
    if (separator == kImageSeparator) {
      DecodeImage(!imageSeen);
      imageSeen = true;
    } else if (separator == kExtensionIntroducer) {
      const std::uint8_t label = ReadByte();
      if (label == kGraphicControlLabel)
        ReadGraphicControl();
      else if (label == kPlainTextLabel || label == kCommentLabel || label == kApplicationLabel)
        SkipSubBlocks();
      else
        throw InvalidTypeId(label);
    } else {
      throw InvalidTypeId(separator);
    }
  }
  if (!imageSeen) throw GifFormatError("no image before the trailer");
}

void GifGridReader::Close() {
  // Close comes after the last Decode: the string buffer is sized in the constructor alone.
  codes_ = {};
  stringBuffer_ = {};
  in_.close();
}

void GifGridReader::SkipSubBlocks() {
  // Each sub-block starts with its length byte; a length of 0 ends the chain and leaves the stream
  // at the next separator.
  for (std::uint8_t size = ReadByte(); size != 0; size = ReadByte()) SkipBytes(size);
}

void GifGridReader::ReadGraphicControl() {
  // Unlike SkipSubBlocks, this takes exactly one block: a second one in place of the 0 byte is
  // refused.
  const std::uint8_t size = ReadByte();
  SkipBytes(size);
  if (ReadByte() != 0)
    throw GifFormatError(
        "Graphics COntrol extension found, but block end not found as 0x00 after " +
        std::to_string(size) + " bytes\n");
}

void GifGridReader::DecodeImage(bool first) {
  const int left = ReadWord();
  const int top = ReadWord();
  const int width = ReadWord();
  const int height = ReadWord();
  const std::uint8_t packed = ReadByte();
  if (packed & 0x80) SkipBytes(ColourTableBytes(packed));
  if (left + width > screenWidth_ || top + height > screenHeight_)
    throw GifFormatError("image of " + std::to_string(width) + " x " + std::to_string(height) +
                         " pixels at " + std::to_string(left) + "," + std::to_string(top) +
                         " lies outside the screen of " + std::to_string(screenWidth_) + " x " +
                         std::to_string(screenHeight_) + " pixels");
  // Later images may overlay a part; the first must give every pixel a datum.
  if (first && (left != 0 || top != 0 || width != screenWidth_ || height != screenHeight_))
    throw GifFormatError("the first image (" + std::to_string(width) + " x " +
                         std::to_string(height) + " pixels at " + std::to_string(left) + "," +
                         std::to_string(top) + ") does not cover the screen of " +
                         std::to_string(screenWidth_) + " x " + std::to_string(screenHeight_) +
                         " pixels");

  // Bit 0x40 is the interlace flag. The rows become screen rows counted from 1, so an image with
  // top 5 starts at row 6.
  screenRowOf_ = RowOrder(height, packed & 0x40);
  for (int& r : screenRowOf_) r += top + 1;
  imageLeft_ = left;
  imageWidth_ = width;
  cursorRow_ = cursorColumn_ = 0;
  pixelsLeft_ = static_cast<std::int64_t>(width) * height;
  // StartRow reads the row table, the cursor and pixelsLeft_, so it follows their set-up.
  StartRow();

  minimumCodeSize_ = ReadByte();
  if (minimumCodeSize_ < 1 || minimumCodeSize_ > kLargestMinimumCodeSize)
    throw GifFormatError("LZW minimum code size " + std::to_string(minimumCodeSize_) +
                         " outside 1.." + std::to_string(kLargestMinimumCodeSize));
  // With a minimum size of 8 the literals are 0..255, the clear code is 256, the end code 257 and
  // the first string code 258, read with 9 bits.
  clearCode_ = 1 << minimumCodeSize_;
  endCode_ = clearCode_ + 1;
  ResetCodeTable();
  endSeen_ = false;
  bitBuffer_ = 0;
  bitCount_ = 0;

  std::array<std::uint8_t, 255> block;
  // Codes run across block borders, so the bit buffer is not reset between blocks. After the end
  // code the remaining blocks are still read, so that Decode finds the next separator.
  for (std::uint8_t size = ReadByte(); size != 0; size = ReadByte()) {
    ReadBytes(block.data(), size);
    // Data after the end code carries nothing.
    for (std::size_t k = 0; k < size && !endSeen_; ++k) {
      // New bytes enter above the bits still waiting. These are fewer than codeSize_, at most 11,
      // so the buffer never holds more than 19 of its 32 bits.
      bitBuffer_ |= static_cast<std::uint32_t>(block[k]) << bitCount_;
      bitCount_ += 8;
      while (bitCount_ >= codeSize_ && !endSeen_) {
        const int code = static_cast<int>(bitBuffer_ & static_cast<std::uint32_t>(codeMask_));
        // The code leaves the buffer with the width it was read with, before HandleCode, which may
        // widen or reset codeSize_.
        bitBuffer_ >>= codeSize_;
        bitCount_ -= codeSize_;
        HandleCode(code);
      }
    }
  }
  if (pixelsLeft_ > 0)
    throw GifFormatError("image data ends after " +
                         std::to_string(static_cast<std::int64_t>(width) * height - pixelsLeft_) +
                         " of " + std::to_string(static_cast<std::int64_t>(width) * height) +
                         " pixels");
}

void GifGridReader::ResetCodeTable() {
  codes_.clear();
  codes_.reserve(kMaxCodes);
  // Entries below clearCode_ are the pixel values themselves. The two placeholders after them keep
  // an entry's index equal to its code, so the next AppendCode makes code clearCode_ + 2.
  for (int c = 0; c < clearCode_; ++c) {
    const auto value = static_cast<std::uint8_t>(c);
    codes_.push_back(GifCode{-1, value, value, 1});
  }
  codes_.push_back(GifCode{});  // clear code
  codes_.push_back(GifCode{});  // end code
  codeSize_ = minimumCodeSize_ + 1;
  codeMask_ = (1 << codeSize_) - 1;
  firstAfterClear_ = true;
}

void GifGridReader::HandleCode(int code) {
  if (code == clearCode_) {
    ResetCodeTable();
    return;
  }
  if (code == endCode_) {
    endSeen_ = true;
    return;
  }
  if (firstAfterClear_) {
    // Clear and end codes were dealt with above, so only literals pass. With no previous string
    // yet, no entry is added.
    if (code > clearCode_)
      throw GifFormatError("code " + std::to_string(code) +
                           " after a clear code is no pixel value");
    EmitCode(code);
    previousCode_ = code;
    firstAfterClear_ = false;
    return;
  }
  const int size = static_cast<int>(codes_.size());
  if (code < size) {
    EmitCode(code);
    // A full table stays as it is until the next clear code.
    if (size < kMaxCodes) AppendCode(previousCode_, codes_[code].first);
  } else if (code == size) {
    // The code names the entry about to be made, the previous string plus its own first pixel, so
    // it is appended before it is emitted. With clearCode_ 4, the codes 4, 1, 6 give pixel 1, then
    // 1 1. A full table cannot come here, as 12 bits reach only 4095.
    AppendCode(previousCode_, codes_[previousCode_].first);
    EmitCode(code);
  } else {
    throw GifFormatError("code " + std::to_string(code) + " refers beyond the code table of " +
                         std::to_string(size) + " entries");
  }
  previousCode_ = code;
}

void GifGridReader::AppendCode(int prefix, std::uint8_t suffix) {
  const GifCode& head = codes_[prefix];
  codes_.push_back(GifCode{prefix, suffix, head.first, head.length + 1});
  // The width grows as soon as the table fills it: with 9 bits, adding entry 511 makes 512
  // entries, and the next code is read with 10 bits and mask 1023. At 12 bits it stays.
  if (static_cast<int>(codes_.size()) == codeMask_ + 1 && codeSize_ < kMaxCodeSize) {
    ++codeSize_;
    codeMask_ = 2 * codeMask_ + 1;
  }
}

void GifGridReader::EmitCode(int code) {
  const int length = codes_[code].length;
  // Checked before the string is put out, so the cursor cannot run past the last row.
  if (length > pixelsLeft_)
    throw GifFormatError("image data holds more than the " +
                         std::to_string(static_cast<std::int64_t>(imageWidth_) *
                                        static_cast<std::int64_t>(screenRowOf_.size())) +
                         " pixels of the image");
  // The chain runs from the code's own suffix back to its literal root.
  for (int k = length - 1, at = code; k >= 0; --k, at = codes_[at].prefix)
    stringBuffer_[k] = codes_[at].suffix;
  for (int k = 0; k < length; ++k) PutPixel(stringBuffer_[k]);
}

void GifGridReader::StartRow() {
  // After the last pixel cursorRow_ is one past the row table, so a row is looked up only while
  // pixels remain.
  rowPixels_ = pixelsLeft_ > 0 ? image_->Row(screenRowOf_[cursorRow_]) : nullptr;
}

void GifGridReader::PutPixel(std::uint8_t value) {
  // Only the pixels the window holds are kept.
  if (rowPixels_) {
    // imageLeft_ and the cursor count from 0, the window's columns from 1.
    const int slot = image_->Slot(imageLeft_ + 1 + cursorColumn_);
    if (slot >= 0) rowPixels_[slot] = value;
  }
  // Pixels that are not kept count too. The count drops before StartRow, which relies on it to
  // notice the end.
  --pixelsLeft_;
  if (++cursorColumn_ == imageWidth_) {
    cursorColumn_ = 0;
    ++cursorRow_;
    StartRow();
  }
}

void GifGridReader::ResampleToGrid(const GifPixelWindow& image, const GifSampling& sampling,
                                   Grid target, Grid mask) {
  // The window must be made from this same sampling: slots and rows are used below without a test
  // for pixels it does not hold.
  const int ncols = sampling.Columns(), nrows = sampling.Rows();
  // Every row samples the same columns: their slots are found once.
  std::vector<int> left(static_cast<std::size_t>(ncols) + 1), right(left.size());
  for (int j = 1; j <= ncols; ++j) {
    left[j] = image.Slot(sampling.left[j]);
    right[j] = image.Slot(sampling.right[j]);
  }
  std::array<double, 256> valueOf;
  for (int index = 0; index < 256; ++index) valueOf[index] = index;
  valueOf[GifPixelWindow::kNodataIndex] = kNodata;

  ForEachRow(nullptr, RowRange{1, nrows}, [&](int i) {
    double* out = target[i];
    if (!out) return;
    const double* maskRow = mask ? mask[i] : nullptr;
    const double fy = sampling.fy[i];
    const std::uint8_t* rowBelow = image.Row(sampling.below[i]);
    const std::uint8_t* rowAbove = image.Row(sampling.above[i]);
    for (int j = 1; j <= ncols; ++j) {
      // A masked cell takes the mask's own value, which may differ from kNodata.
      if (maskRow && maskRow[j] <= kNodata) {
        out[j] = maskRow[j];
        continue;
      }
      const double bl = valueOf[rowBelow[left[j]]], br = valueOf[rowBelow[right[j]]];
      const double al = valueOf[rowAbove[left[j]]], ar = valueOf[rowAbove[right[j]]];
      // One nodata pixel settles the cell even at weight 0; blended in, it would give a number
      // that is neither index nor nodata.
      if (bl <= kNodata || br <= kNodata || al <= kNodata || ar <= kNodata) {
        out[j] = kNodata;
        continue;
      }
      const double wx = sampling.fx[j];
      // The four weights add up to 1: indices 10 and 20 below, 30 and 40 above, with wx 0.25 and
      // fy 0.5, give 22.5.
      out[j] = bl * (1 - wx) * (1 - fy) + br * wx * (1 - fy) + al * (1 - wx) * fy + ar * wx * fy;
    }
  });
}

void GifGridReader::ConvertValues(Grid grid, int ncols, int nrows, double f1, double x1, double f2,
                                  double x2, int threshold) {
  // The indices are blended and may be fractions: with a threshold of 100, 100.4 takes the second
  // formula, and 250.5 becomes nodata. Each value overwrites its index, so a grid is converted
  // only once.
  ForEachRow(nullptr, RowRange{1, nrows}, [&](int i) {
    double* row = grid[i];
    if (!row) return;
    for (int j = 1; j <= ncols; ++j) {
      const double v = row[j];
      // Zero is left out because either formula would turn it into its factor, f1 or f2.
      if (v <= kNodata || v == 0) continue;
      if (v <= threshold)
        row[j] = f1 * std::exp(x1 * v);
      else if (v <= 250)
        row[j] = f2 * std::exp(x2 * v);
      else
        row[j] = kNodata;
    }
  });
}

void GifGridReader::ReadIntoGrid(modelobject& owner, const std::string& path, Grid grid) {
  try {
    const GifMapping& gif = owner.Gif();
    const double g = gif.cellSize;
    // The negated test refuses nan as well. cellSize starts at 0, so an owner that was given no
    // georeference stops here, before the file is opened.
    if (!(g > 0) || !std::isfinite(g) || !std::isfinite(gif.lowerLeftX) ||
        !std::isfinite(gif.lowerLeftY)) {
      std::ostringstream text;
      text << "no georeference for GIF images in " << owner.name << ": image cell size " << g;
      throw GifFormatError(text.str());
    }
    GifGridReader reader(path);
    int width = 0, height = 0;
    reader.GetSize(width, height);
    const GifSampling sampling =
        GifSampling::Of(width, height, gif.lowerLeftX, gif.lowerLeftY, g, owner.xllcorner,
                        owner.yllcorner, owner.cellsize, owner.ncols, owner.nrows);
    // Holds only the sampled pixels, at most 2 * nrows rows by 2 * ncols columns, however large
    // the screen is.
    GifPixelWindow image(width, height, sampling);
    reader.Decode(image);
    ResampleToGrid(image, sampling, grid, gif.mask);
    const GifValueMapping& v = gif.values;
    // Mapping follows resampling, so it is the indices that are interpolated, not the exponential
    // values.
    ConvertValues(grid, owner.ncols, owner.nrows, v.f1, v.x1, v.f2, v.x2, v.threshold);
    reader.Close();
  } catch (const GifFormatError& error) {
    // The thrown text gives only the reason; the path is added here.
    Fatal(*owner.log, error_code::kGridRead, "error reading GIF ", path, " (",
          std::string(error.what()), ")");
  }
}

void modelobject::SetGifGeoreference(Grid mask, double lowerLeftX, double lowerLeftY,
                                     double cellSize) {
  // Must be set before the object's first GIF read. The value mapping in gif_.values is left as it
  // is.
  gif_.mask = mask;
  gif_.lowerLeftX = lowerLeftX;
  gif_.lowerLeftY = lowerLeftY;
  gif_.cellSize = cellSize;
}
