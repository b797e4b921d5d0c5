#pragma once
// The grid list of an interpolator that reads its grids: the header of a
// station file (station 1 giving the cell size and the lower-left corner of
// GIF images), then one entry per line: year, month, day, hour, the
// additional-column words and the name of the grid file of that step. The
// list stays open from one entry to the next.

#include <string>

#include "meteo/station_file.h"

class GridListFile : public StationFile {
 public:
  // The grid file of the current entry, and the last one read.
  std::string gridFileName;
  std::string lastGridFileName;

  // Finds the entry of the start date; it becomes the current entry.
  void FindListStartDate(const ReaderContext& context, const ModelDate& start);
  // Reads the next entry; false, with the list closed, when there is none
  // (the end of the list or an entry dated 0.0.0).
  bool NextEntry(const ReaderContext& context);
  void CloseList(const ReaderContext& context);
  // Back to the start entry, which the next request reads again.
  void RewindList(const ModelDate& start, const ReaderContext& context);
  // Whether an entry follows the current one (the end entry is none).
  bool HasNextEntry(const ReaderContext& context) const;
  bool IsListOpen() const { return list_.IsOpen(); }

 private:
  // The grid file name of an entry line after its date, or stops with the
  // line's number.
  std::string ReadGridFileName(WordScanner& words, std::string_view line, std::int64_t lineNumber,
                               const ReaderContext& context) const;

  LineReader list_;
};
