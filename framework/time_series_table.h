#pragma once
// A dated value table read block by block. Data rows begin with year, month,
// day and hour, followed by as many values as the first data row holds;
// lines before the first data row that do not begin with a digit are
// headers. Only one block of rows is held, and the file is open only while a
// block is read.

#include <cstdint>
#include <string>
#include <vector>

class TimeSeriesTable {
 public:
  // States, read by the callers through State().
  static constexpr int kNotOpened = 0;
  static constexpr int kMoreRows = 1;   // a block is held and more rows follow
  static constexpr int kLastBlock = 2;  // the block held is the last
  static constexpr int kCannotOpen = 3;
  static constexpr int kPastEnd = 4;  // Next went past the last row
  static constexpr int kBadRow = 5;   // no data row, or a row cannot be read

  TimeSeriesTable() = default;
  TimeSeriesTable(const std::string& fileName, std::int64_t blockBytes);

  // Number of header lines before the first data row, 3 or 5 on failure;
  // 0 without effect when the table was opened before. Throws 202 when the
  // position of the first data row cannot be taken.
  int Open(const std::string& fileName, std::int64_t blockBytes);
  void Refill();
  void RefillIfMore();
  void Next();
  // Back to the first block, the cursor on the first data row, as Open left
  // it: the dates of the rows come again.
  void Rewind();
  // Cursor positions -1 and RowsHeld() stand before the first and after the
  // last row; others outside the block are refused.
  void SetCursor(int row);
  void MoveCursor(int offset);
  // Date and values of the row at the cursor; -9999 when the cursor or the
  // column lies outside the rows and values held.
  void GetDate(int& year, int& month, int& day, int& hour) const;
  double GetValue(int column) const;
  void FreeRows();

  int State() const { return state_; }
  int ValuesPerRow() const { return valuesPerRow_; }
  std::int64_t RowsPerBlock() const { return rowsPerBlock_; }
  int RowsHeld() const { return rowsHeld_; }
  int Cursor() const { return cursor_; }

 private:
  struct RowDate {
    std::int64_t year, month, day, hour;
  };
  bool CursorOnRow() const { return cursor_ >= 0 && cursor_ < rowsHeld_; }
  bool ParseRow(const std::string& line, int row);

  std::string fileName_;
  std::int64_t blockBytes_ = 0;
  int valuesPerRow_ = 0;
  std::int64_t rowsPerBlock_ = 0;
  std::vector<RowDate> dates_;
  std::vector<double> values_;  // row after row, valuesPerRow_ each
  int rowsHeld_ = 0;
  int cursor_ = 0;
  // Where the first data row starts, where the next block starts (just
  // after the last value read) and where the file ended when it was opened.
  std::int64_t firstRowStart_ = 0;
  std::int64_t nextBlockStart_ = 0;
  std::int64_t fileEnd_ = 0;
  int state_ = kNotOpened;
};
