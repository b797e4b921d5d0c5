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

  // Number of header lines before the first data row, 3 or 5 on failure
  // (5 also for a file that is no UTF-8 text, BadRowText saying so); 0
  // without effect when the table was opened before.
  int Open(const std::string& fileName, std::int64_t blockBytes);
  void Refill();
  void RefillIfMore();
  // At the last row held before a row that cannot be read, the cursor moves
  // past it: that row is reached where it stands, not when its block is read.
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

  // Whether the cursor has reached a row that cannot be read (or the file
  // holds no data row); what was wrong with it, for a refusal:
  // "inflow.txt, line 22: 0,5 read, expected a number (value 1 after the
  // date; the first data row, line 2, holds 4)".
  bool AtBadRow() const { return state_ == kBadRow && !CursorOnRow(); }
  std::string BadRowText() const;
  // The line of the file that holds the row at the cursor; 0 off the rows.
  int LineOfRow() const;
  // The last line of the file that the table has read, its line end included.
  int LastLineRead() const { return lastLine_; }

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
  // Reads a data row into row; false, with its fault noted, when it is none.
  bool ParseRow(const std::string& line, int row, int lineNumber);
  // Reads the words of a row from p: the four date fields, then count
  // values into values, or with a negative count all there are (counted in
  // read, values null); false, with the fault noted, at a word that is no
  // number, a row short of count values or a word after them.
  bool ReadRowWords(const char*& p, RowDate& date, double* values, int count, int& read,
                    int lineNumber);
  // read: what stands there ("0,5 read"); lineNumber 0 for the whole file.
  void NoteFault(int lineNumber, std::string read, std::string expected);

  // What made the row at faultLine_ unreadable.
  int faultLine_ = 0;
  std::string faultRead_, faultExpected_;
  int firstRowLine_ = 0;
  int lastLine_ = 0;
  std::vector<int> lines_;  // the file line of each row held
  int nextBlockLine_ = 0;   // the line that holds nextBlockStart_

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
