#include "framework/time_series_table.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "framework/input_file.h"
#include "test_support.h"

namespace {

// The rows a test writes, to compare what the table serves with.
struct Row {
  int year, month, day, hour;
  std::vector<double> values;
};

std::vector<Row> HourlyRows(int count, int values) {
  std::vector<Row> rows;
  for (int i = 0; i < count; ++i) {
    Row r{2017, 9, 14 + i / 24, i % 24, {}};
    for (int v = 0; v < values; ++v) r.values.push_back(i * 10 + v + 0.25 * v);
    rows.push_back(r);
  }
  return rows;
}

std::string Text(const std::vector<Row>& rows) {
  std::string text;
  char buffer[64];
  for (const Row& r : rows) {
    text += std::to_string(r.year) + " " + std::to_string(r.month) + " " + std::to_string(r.day) +
            " " + std::to_string(r.hour);
    for (double v : r.values) {
      std::snprintf(buffer, sizeof buffer, "\t%.4f", v);
      text += buffer;
    }
    text += "\n";
  }
  return text;
}

// Walks the table from its first row and checks every row against rows.
void ExpectRows(TimeSeriesTable& table, const std::vector<Row>& rows) {
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i > 0) table.Next();
    int year, month, day, hour;
    table.GetDate(year, month, day, hour);
    ASSERT_EQ(year, rows[i].year) << "row " << i;
    ASSERT_EQ(day, rows[i].day) << "row " << i;
    ASSERT_EQ(hour, rows[i].hour) << "row " << i;
    for (std::size_t v = 0; v < rows[i].values.size(); ++v)
      ASSERT_DOUBLE_EQ(table.GetValue(static_cast<int>(v)), rows[i].values[v]) << "row " << i;
  }
}

struct TableFile {
  kalmo_test::TempDir dir;
  std::string path = dir.file("series.txt");
  explicit TableFile(const std::string& text) { kalmo_test::WriteTextFile(path, text); }
};

}  // namespace

TEST(TimeSeriesTable, HeaderLinesAreSkippedAndCounted) {
  TableFile f("station Q\n  date values\n2017 9 14 12 1.5 2.5\n");
  TimeSeriesTable table;
  EXPECT_EQ(table.Open(f.path, 1000000), 2);
  EXPECT_EQ(table.ValuesPerRow(), 2);
  EXPECT_EQ(table.RowsPerBlock(), 31250);
  EXPECT_EQ(table.State(), TimeSeriesTable::kLastBlock);
  EXPECT_EQ(table.GetValue(1), 2.5);
  // Opening again changes nothing.
  TableFile other("2000 1 1 0 9\n");
  EXPECT_EQ(table.Open(other.path, 1000000), 0);
  EXPECT_EQ(table.GetValue(0), 1.5);

  TableFile signs(" 2017 1 1 0 1\n-1 1 1 0 1\n+1 1 1 0 1\nx1 1 1 0 1\n2017 1 1 0 1\n");
  TimeSeriesTable headers;
  EXPECT_EQ(headers.Open(signs.path, 1000000), 4);
  EXPECT_EQ(headers.ValuesPerRow(), 1);
}

TEST(TimeSeriesTable, TablesLargerThanABlockAreServedRowByRow) {
  // Three values: 40 bytes per row, 160 bytes hold four rows.
  for (int count : {25, 24, 4, 1}) {
    const std::vector<Row> rows = HourlyRows(count, 3);
    TableFile f("Q [m3/s]\n" + Text(rows));
    TimeSeriesTable table(f.path, 160);
    ASSERT_EQ(table.RowsPerBlock(), 4);
    EXPECT_EQ(table.State(), count >= 4 ? TimeSeriesTable::kMoreRows : TimeSeriesTable::kLastBlock);
    ExpectRows(table, rows);
    EXPECT_NE(table.State(), TimeSeriesTable::kPastEnd) << count;
    // One step past the last row, also when the last block was full.
    table.Next();
    EXPECT_EQ(table.State(), TimeSeriesTable::kPastEnd) << count;
  }
}

// A spin-up pass reads a table again: from any row, also past its end, the
// rewound table serves every row from the first on.
TEST(TimeSeriesTable, RewoundTablesServeTheirRowsFromTheFirstAgain) {
  const std::vector<Row> rows = HourlyRows(10, 3);
  TableFile f("Q [m3/s]\n" + Text(rows));
  for (int read : {1, 3, 4, 9, 10, 11}) {
    TimeSeriesTable table(f.path, 160);
    for (int i = 1; i < read; ++i) table.Next();
    table.Rewind();
    EXPECT_EQ(table.State(), TimeSeriesTable::kMoreRows) << read;
    ExpectRows(table, rows);
    table.Next();
    EXPECT_EQ(table.State(), TimeSeriesTable::kPastEnd) << read;
  }
  TimeSeriesTable unopened;
  unopened.Rewind();
  EXPECT_EQ(unopened.State(), TimeSeriesTable::kNotOpened);
}

TEST(TimeSeriesTable, LastRowWithoutLineFeedIsRead) {
  for (const char* last : {"2017 9 14 13 3.5 4.5", "1 1 1 1 5 6"}) {
    TableFile f(std::string("2017 9 14 12 1.5 2.5\n") + last);
    TimeSeriesTable table(f.path, 1000000);
    ASSERT_EQ(table.RowsHeld(), 2) << last;
    EXPECT_EQ(table.State(), TimeSeriesTable::kLastBlock);
    table.Next();
    EXPECT_NE(table.GetValue(1), -9999.0);
  }
}

TEST(TimeSeriesTable, ShortTailsAreIgnored) {
  for (const char* tail : {"", "\n", "   \n", "\n2017 9\n", "\n\n\n\n\n\n\n\n\n\n\n\n \t \n"}) {
    TableFile f(std::string("2017 9 14 12 1.5 2.5\n2017 9 14 13 3.5 4.5") + tail);
    TimeSeriesTable table(f.path, 1000000);
    EXPECT_EQ(table.RowsHeld(), 2) << tail;
    EXPECT_EQ(table.State(), TimeSeriesTable::kLastBlock) << tail;
  }
}

TEST(TimeSeriesTable, RowsThatDoNotMatchTheFirstAreAnError) {
  for (const char* bad :
       {"2017 9 14 14 5.5\n", "2017 9 14 14 5.5 6.5 7.5\n", "2017 9 14 14 5.5 x\n",
        "2017 9 14 14 5.5 6.5 ! note\n", "2017 9 14.5 14 5.5 6.5\n"}) {
    TableFile f(std::string("2017 9 14 12 1.5 2.5\n2017 9 14 13 3.5 4.5\n") + bad +
                "2017 9 14 15 7.5 8.5\n");
    TimeSeriesTable table(f.path, 1000000);
    EXPECT_EQ(table.RowsHeld(), 2) << bad;
    EXPECT_EQ(table.State(), TimeSeriesTable::kBadRow) << bad;
    table.Next();
    EXPECT_EQ(table.GetValue(0), 3.5);
    // The error is not taken for the end of the table.
    table.Next();
    EXPECT_EQ(table.State(), TimeSeriesTable::kBadRow) << bad;
  }
}

TEST(TimeSeriesTable, FailedOpens) {
  TimeSeriesTable missing;
  kalmo_test::TempDir dir;
  EXPECT_EQ(missing.Open(dir.file("absent.txt"), 1000000), 3);
  EXPECT_EQ(missing.State(), TimeSeriesTable::kCannotOpen);
  for (const char* text : {"", "header\nonly\n", "2017\n"}) {
    TableFile f(text);
    TimeSeriesTable table;
    EXPECT_EQ(table.Open(f.path, 1000000), 5) << text;
    EXPECT_EQ(table.State(), TimeSeriesTable::kBadRow);
    EXPECT_EQ(table.GetValue(0), -9999.0);
  }
}

TEST(TimeSeriesTable, CursorReadsStayInsideTheHeldRows) {
  TableFile f("2017 9 14 12 1.5 2.5\n2017 9 14 13 3.5 4.5\n");
  TimeSeriesTable table(f.path, 1000000);
  EXPECT_EQ(table.GetValue(-1), -9999.0);
  EXPECT_EQ(table.GetValue(2), -9999.0);
  table.SetCursor(-1);
  EXPECT_EQ(table.Cursor(), -1);
  EXPECT_EQ(table.GetValue(0), -9999.0);
  int year, month, day, hour;
  table.GetDate(year, month, day, hour);
  EXPECT_EQ(year, -9999);
  table.MoveCursor(2);
  EXPECT_EQ(table.GetValue(0), 3.5);
  table.SetCursor(3);  // beyond "after the last row": refused
  EXPECT_EQ(table.Cursor(), 1);
  table.MoveCursor(1);
  EXPECT_EQ(table.Cursor(), 2);
  EXPECT_EQ(table.GetValue(0), -9999.0);
  table.MoveCursor(-2);
  EXPECT_EQ(table.GetValue(1), 2.5);
  table.FreeRows();
  EXPECT_EQ(table.GetValue(0), -9999.0);
}

TEST(TimeSeriesTable, SmallBlocksHoldAtLeastOneRow) {
  const std::vector<Row> rows = HourlyRows(3, 2);
  TableFile f(Text(rows));
  TimeSeriesTable table(f.path, 8);
  EXPECT_EQ(table.RowsPerBlock(), 1);
  ExpectRows(table, rows);
}

// A byte-order mark before the first row is no part of it: before, the row
// counted as a header line and its values were lost.
TEST(TimeSeriesTable, ByteOrderMarkIsNoPartOfTheFirstLine) {
  const struct Case {
    const char* text;
    int headers;
  } cases[] = {
      {"\xEF\xBB\xBF"
       "2017 9 14 12 1.5 2.5\n2017 9 14 13 3 4\n",
       0},
      {"\xEF\xBB\xBF"
       "YY MM DD HH a b\n2017 9 14 12 1.5 2.5\n2017 9 14 13 3 4\n",
       1},
  };
  for (const Case& c : cases) {
    TableFile file(c.text);
    TimeSeriesTable table;
    EXPECT_EQ(table.Open(file.path, 1000000), c.headers);
    EXPECT_EQ(table.ValuesPerRow(), 2);
    ExpectRows(table, {{2017, 9, 14, 12, {1.5, 2.5}}, {2017, 9, 14, 13, {3, 4}}});
  }
}

// A row that cannot be read is reached where it stands: the rows before it
// are served, also when its block holds them (before, the whole block was
// taken for the end of the table). The table names its line, the word read
// and what was expected, for the refusals of its readers.
TEST(TimeSeriesTable, UnreadableRowsAreReachedWhereTheyStandAndNamed) {
  const struct Case {
    std::string text;
    int rowsBefore;
    std::string fault;
  } cases[] = {
      {"Q\n2017 9 14 12 1.5 2.5\n2017 9 14 13 0,5 4.5\n", 1,
       ", line 3: 0,5 read, expected a number (value 1 of 2 after the date)"},
      {"2017 9 14 12 1.5 2.5\n2017 9 14 13 3.5\n2017 9 14 14 3.5 1\n", 1,
       ", line 2: the row ends after 1 value, expected 2 values after the date, as the first data "
       "row (line 1) holds"},
      {"2017 9 14 12 1.5 2.5\n2017 9 14 13 3.5 4.5 5.5\n", 1,
       ", line 2: 5.5 read, expected the end of the row after 2 values, as the first data row "
       "(line 1) holds"},
      {"2017 9 14 12 1.5 2.5\n\n2017 9 14.5 14 5.5 6.5\n2017 9 14 15 1 1\n", 1,
       ", line 3: 14.5 read, expected a whole number (the day)"},
      // The first row fixes the values of every row: a word after them is none.
      {"h\n2017 9 14 12 1.5 m3/s\n", 0,
       ", line 2: m3/s read, expected a number (value 2 after "
       "the date)"},
      {"2017 9 14 12 1,5 2\n2017 9 14 13 1 2\n", 0,
       ", line 1: 1,5 read, expected a number (value 1 after the date)"},
      {"header\nonly\n", 0,
       ": no data row in its 2 lines, expected rows of year, month, day, "
       "hour and values"},
  };
  for (const Case& c : cases) {
    TableFile f(c.text);
    TimeSeriesTable table(f.path, 1000000);
    for (int row = 0; row < c.rowsBefore; ++row) {
      if (row > 0) table.Next();
      EXPECT_FALSE(table.AtBadRow()) << c.text;
      EXPECT_NE(table.GetValue(0), -9999.0) << c.text;
    }
    if (c.rowsBefore > 0) table.Next();
    EXPECT_TRUE(table.AtBadRow()) << c.text;
    EXPECT_EQ(table.BadRowText(), f.path + c.fault) << c.text;
  }
  // Blocks of four rows: a bad row in the third block is reached after the
  // nine rows before it, each row named by its line.
  std::vector<Row> rows = HourlyRows(12, 3);
  std::string text = "Q [m3/s]\n\n" + Text(rows);
  text.replace(text.find("\t90.0000"), 8, "\t9O.0000");
  TableFile f(text);
  TimeSeriesTable table(f.path, 160);
  for (int row = 0; row < 9; ++row) {
    if (row > 0) table.Next();
    ASSERT_FALSE(table.AtBadRow()) << row;
    EXPECT_EQ(table.LineOfRow(), row + 3) << row;
  }
  table.Next();
  EXPECT_TRUE(table.AtBadRow());
  EXPECT_EQ(table.LineOfRow(), 0);
  EXPECT_EQ(table.BadRowText(),
            f.path + ", line 12: 9O.0000 read, expected a number (value 1 of 3 after the date)");
}

// A table whose only lines are headers, the last without a line end, has no
// data row: no position is taken past the file's end (202, naming nothing).
TEST(TimeSeriesTable, HeadersAloneWithoutALastLineEndHoldNoDataRow) {
  for (const char* text : {"YY MM DD HH Q", "header\nYY MM DD HH Q"}) {
    TableFile f(text);
    TimeSeriesTable table;
    EXPECT_EQ(table.Open(f.path, 1000000), 5) << text;
    EXPECT_TRUE(table.AtBadRow());
    EXPECT_NE(table.BadRowText().find("no data row"), std::string::npos) << table.BadRowText();
  }
}

// A table saved as UTF-16 (as some editors save "Unicode" text), with or
// without a byte-order mark, holds no line that begins with a digit: it is
// refused naming the file, its first line and the encoding.
TEST(TimeSeriesTable, TextThatIsNoUtf8IsNamed) {
  const std::string text = "YY MM DD HH Q\n2020 1 1 1 4.5\n2020 1 1 2 5.5\n";
  std::string little = "\xFF\xFE", big = "\xFE\xFF", bare;
  for (const char c : text) {
    little += std::string{c, '\0'};
    big += std::string{'\0', c};
    bare += std::string{c, '\0'};
  }
  const struct {
    std::string bytes;
    const char* encoding;
  } cases[] = {{little, "UTF-16, little-endian, with a byte-order mark"},
               {big, "UTF-16, big-endian, with a byte-order mark"},
               {bare, "UTF-16, little-endian"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.encoding);
    TableFile f(c.bytes);
    TimeSeriesTable table;
    EXPECT_EQ(table.Open(f.path, 1000000), 5);
    EXPECT_TRUE(table.AtBadRow());
    EXPECT_EQ(table.BadRowText(), f.path + ", line 1: text in " + c.encoding +
                                      ", expected UTF-8 (or ASCII) text: save the file as such");
  }
}

// A line longer than any real one (a file without line ends named by
// mistake) is not read on until memory runs out: the table holds the rows
// before it and names its line, in the headers or among the rows.
TEST(TimeSeriesTable, ALineLongerThanAnyRealOneIsNamedWhereItStands) {
  const std::string endless(input_file::kLongestLine + 1, '7');
  const std::string fault = "a line longer than any real one, expected lines of at most " +
                            std::to_string(input_file::kLongestLine) + " bytes";
  {
    TableFile f("Q\n" + endless + "\n2017 9 14 12 1.5\n");
    TimeSeriesTable table(f.path, 1000000);
    EXPECT_TRUE(table.AtBadRow());
    EXPECT_EQ(table.BadRowText(), f.path + ", line 2: " + fault);
  }
  TableFile f("Q\n2017 9 14 12 1.5\n2017 9 14 13 2.5\n" + endless + "\n2017 9 14 15 4.5\n");
  TimeSeriesTable table(f.path, 1000000);
  EXPECT_FALSE(table.AtBadRow());
  table.Next();
  EXPECT_EQ(table.GetValue(0), 2.5);
  table.Next();
  EXPECT_TRUE(table.AtBadRow());
  EXPECT_EQ(table.BadRowText(), f.path + ", line 4: " + fault);
}
