#include "meteo/station_file.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "framework/memory_room.h"
#include "meteo/grid_list_file.h"
#include "meteo/line_reader.h"
#include "meteo/regression_file.h"
#include "meteo_test_files.h"
#include "test_support.h"

namespace {

using meteo_test::DateText;
using meteo_test::Header;
using meteo_test::HourlyRecords;
using meteo_test::HoursAfter;
using meteo_test::SameDate;

// Beyond both the 31-bit and the 32-bit range of file offsets.
constexpr std::uint64_t kFar = (std::uint64_t{5} << 30) + 3;
const ModelDate kStart{6, 1, 3, 2024};

// A file with a short head, a hole up to offset far, and text there; the
// hole costs no disk space and is never read.
std::string WriteSparse(const std::string& path, std::uint64_t far, const std::string& text) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  EXPECT_NE(f, nullptr);
  std::fputs("head of the file\n", f);
  EXPECT_EQ(fseeko(f, static_cast<off_t>(far), SEEK_SET), 0);
  std::fwrite(text.data(), 1, text.size(), f);
  EXPECT_EQ(std::fclose(f), 0);
  return path;
}

struct Reading {
  kalmo_test::CapturedLog captured;
  ReaderContext context;
  Reading() {
    context.log = &captured.log();
    context.inputName = "wind_speed";
    context.nodata = 999;
  }
};

}  // namespace

TEST(StationFile, BlocksAndRewindsBeyondFourGiB) {
  kalmo_test::TempDir dir;
  Reading reading;
  std::string records = HourlyRecords(kStart, 3, 2);
  records += DateText(HoursAfter(kStart, 3)) + " 1.5\n";
  StationFile file;
  file.fileName = WriteSparse(dir.file("far.txt"), kFar, records);
  file.stationCount = 2;
  file.values.assign(3, reading.context.Missing());
  file.SizeBlock();
  file.offset = file.startOffset = kFar;
  file.linesBeforeOffset = file.linesBeforeStart = 99;

  for (int pass = 0; pass < 2; ++pass) {
    ASSERT_TRUE(file.ReadBlock(reading.context));
    EXPECT_EQ(file.blockCount, 4);
    EXPECT_EQ(file.offset, kFar + records.size());
    for (int k = 0; k < 4; ++k) {
      EXPECT_FALSE(file.TakeRecord(reading.context));
      EXPECT_TRUE(SameDate(file.recordDate, HoursAfter(kStart, k)));
    }
    EXPECT_EQ(file.values[1], 1.5);
    EXPECT_EQ(file.values[2], -1000);
    EXPECT_FALSE(file.ReadBlock(reading.context));
    file.RewindToStart(kStart);
    EXPECT_EQ(file.offset, kFar);
  }
  EXPECT_NE(reading.captured.console().find("line 103 of " + file.fileName), std::string::npos)
      << reading.captured.console();
}

TEST(StationFile, GridListAndBinaryRegressionBeyondFourGiB) {
  kalmo_test::TempDir dir;
  Reading reading;
  GridListFile list;
  list.fileName =
      WriteSparse(dir.file("list.txt"), kFar,
                  DateText(kStart) + " a.asc\n" + DateText(HoursAfter(kStart, 1)) + " b.asc\n");
  list.offset = list.startOffset = kFar;
  ASSERT_TRUE(list.NextEntry(reading.context));
  ASSERT_TRUE(list.NextEntry(reading.context));
  EXPECT_EQ(list.gridFileName, "b.asc");
  EXPECT_FALSE(list.NextEntry(reading.context));
  list.RewindList(kStart, reading.context);
  ASSERT_TRUE(list.NextEntry(reading.context));
  EXPECT_EQ(list.gridFileName, "a.asc");
  list.CloseList(reading.context);

  std::string bytes;
  for (int k = 0; k < 2; ++k) {
    const ModelDate d = HoursAfter(kStart, k);
    const std::int64_t date[4] = {d.year, d.month, d.day, d.hour};
    bytes.append(reinterpret_cast<const char*>(date), sizeof date);
    for (int c = 1; c <= 11; ++c) {
      const double v = 10.0 * k + c;
      bytes.append(reinterpret_cast<const char*>(&v), sizeof v);
    }
  }
  RegressionFile regression;
  regression.fileName = WriteSparse(dir.file("regression.dat"), kFar, bytes);
  regression.SizeBlock();
  regression.offset = kFar;
  ASSERT_TRUE(regression.ReadBlock(reading.context));
  EXPECT_EQ(regression.blockCount, 2);
  EXPECT_EQ(regression.offset, kFar + 240);
  regression.blockNext = 2;
  EXPECT_TRUE(SameDate(regression.NextRecord().date, HoursAfter(kStart, 1)));
  EXPECT_EQ(regression.NextRecord().coefficients[11], 21);
}

TEST(StationFile, HeaderWithAVeryLongTitleAndAdditionalColumns) {
  kalmo_test::TempDir dir;
  Reading reading;
  StationFile file;
  file.additionalColumns = 2;
  std::string text = std::string(300000, 'T') + Header(4, 2).substr(Header(4, 2).find('\n')) +
                     HourlyRecords(HoursAfter(kStart, -2), 4, 4, 2);
  // Labels and additional-column words of any length.
  for (const std::string word : {"label1", "extra2"})
    for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1))
      text.replace(at, word.size(), word + std::string(500, 'w'));
  file.fileName = dir.file("stations.txt");
  kalmo_test::WriteTextFile(file.fileName, text);
  file.ReadDescription(reading.context);
  ASSERT_EQ(file.stationCount, 4);
  for (int i = 1; i <= 4; ++i) {
    EXPECT_EQ(file.altitude[i], meteo_test::Altitude(i));
    EXPECT_EQ(file.x[i], meteo_test::X(i));
    EXPECT_EQ(file.y[i], meteo_test::Y(i));
  }
  file.FindStartDate(reading.context, kStart);
  EXPECT_EQ(file.values[4], meteo_test::Value(2, 4));
  // The start record is line 8; its line starts where its date does.
  EXPECT_EQ(file.linesBeforeStart, 7);
  EXPECT_EQ(text.substr(file.startOffset, 16), DateText(kStart) + " extra");
  EXPECT_EQ(text.substr(file.offset, 16), DateText(HoursAfter(kStart, 1)) + " extra");
  const std::string console = reading.captured.console();
  EXPECT_NE(
      console.find("reading station description for wind_speed from " + file.fileName + " ...\n"),
      std::string::npos);
  EXPECT_NE(console.find(" (4) Stationen \n"), std::string::npos);
}

TEST(LineReader, NumbersAndWords) {
  double v = 0;
  std::int64_t i = 0;
  EXPECT_TRUE(ParseNumber("+1.5e2", v));
  EXPECT_EQ(v, 150);
  EXPECT_FALSE(ParseNumber("1.5mm", v));
  EXPECT_FALSE(ParseNumber("", v));
  EXPECT_TRUE(ParseInteger("-12", i));
  EXPECT_EQ(i, -12);
  EXPECT_TRUE(ParseInteger("12.0", i));  // the whole number it shows
  EXPECT_EQ(i, 12);
  EXPECT_FALSE(ParseInteger("12.5", i));
  WordScanner words(" a\tbb  c\r");
  EXPECT_EQ(words.CountWords(), 3);
  ReaderContext context;
  context.nodata = 10;
  EXPECT_EQ(context.Checked(10), 10);
  EXPECT_EQ(context.Checked(-10.5), -11);
  EXPECT_EQ(context.Checked(std::nan("")), -11);
}

// The value field of a record, as real files bring it (nodata value 9999):
// whatever cannot be a measurement is missing for its own station only, and
// the line is named; -9999 and 9999 are valid values, of which the file's
// first is reported, once. Words after the last station's value are passed
// over, and each such line is named.
TEST(StationFile, ValueFieldsMissingForTheirStationOnly) {
  struct Case {
    const char* what;
    const char* values;  // of the four stations
    int missing;         // the station without a value, 0 for none
    const char* logged;
    bool everyLine = false;  // logged for each line, also without a missing value
  };
  const Case cases[] = {
      {"below -N", "1.5 2.5 -10000 4.5", 3, nullptr},
      {"above N", "1.5 2.5 10000 4.5", 3, nullptr},
      {"short row", "1.5 2.5 3.5", 4, "1 of 4 station values missing, 0 unreadable"},
      {"word", "1.5 abc 3.5 4.5", 2, "0 of 4 station values missing, 1 unreadable"},
      {"decimal comma", "1.5 2.5 3,5 4.5", 3, "0 of 4 station values missing, 1 unreadable"},
      {"unit", "1.5mm 2.5 3.5 4.5", 1, "0 of 4 station values missing, 1 unreadable"},
      {"out of range", "1.5 2.5 3.5 1e400", 4, "0 of 4 station values missing, 1 unreadable"},
      {"nan", "1.5 2.5 nan 4.5", 3, "0 of 4 station values missing, 1 unreadable"},
      {"inf", "-inf 2.5 3.5 4.5", 1, "0 of 4 station values missing, 1 unreadable"},
      {"-N", "1.5 -9999 3.5 -9999", 0,
       "station2 (2) holds -9999, which the station nodata value 9999 makes a valid value "
       "(values outside [-9999, 9999] are missing)"},
      {"N", "9999 2.5 3.5 4.5", 0, "station1 (1) holds 9999, which the station nodata value"},
      {"value beyond the stations", "1.5 2.5 3.5 4.5 5.5", 0,
       "1 word after the values of the 4 stations; they are passed over", true},
      {"comment after the values", "1.5 2.5 3.5 4.5 # checked", 0,
       "2 words after the values of the 4 stations; they are passed over", true},
  };
  const double given[] = {1.5, 2.5, 3.5, 4.5};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    kalmo_test::TempDir dir;
    Reading reading;
    reading.context.nodata = 9999;
    StationFile file;
    file.fileName = dir.file("stations.txt");
    // The start record, then the case's record and the same again.
    const std::string record = DateText(HoursAfter(kStart, 1)) + " " + c.values + "\n";
    kalmo_test::WriteTextFile(file.fileName, Header(4) + HourlyRecords(kStart, 1, 4) + record +
                                                 DateText(HoursAfter(kStart, 2)) + " " + c.values +
                                                 "\n");
    file.ReadDescription(reading.context);
    ASSERT_EQ(file.stationCount, 4);
    file.FindStartDate(reading.context, kStart);
    file.SizeBlock();
    ASSERT_TRUE(file.ReadBlock(reading.context));
    ASSERT_FALSE(file.TakeRecord(reading.context));
    for (int i = 1; i <= 4; ++i) {
      const double expected = i == c.missing                              ? -10000
                              : std::string(c.what) == "-N" && i % 2 == 0 ? -9999
                              : std::string(c.what) == "N" && i == 1      ? 9999
                                                                          : given[i - 1];
      EXPECT_EQ(file.values[i], expected) << "station " << i;
    }
    const std::string console = reading.captured.console();
    if (c.logged) {
      const std::size_t at = console.find(c.logged);
      EXPECT_NE(at, std::string::npos) << console;
      // Named once for the file, or for each line.
      const bool once = c.missing == 0 && !c.everyLine;
      EXPECT_EQ(console.find(c.logged, at + 1) == std::string::npos, once) << console;
      if (once) {
        EXPECT_NE(console.find("line 7 of " + file.fileName), std::string::npos);
      }
    } else {
      EXPECT_EQ(console.find("WARNING"), std::string::npos) << console;
    }
  }
}

// Line 5 names the stations when it holds a word for each after the labels;
// otherwise they go by their numbers.
TEST(StationFile, StationNamesFromTheFifthLine) {
  kalmo_test::TempDir dir;
  Reading reading;
  StationFile file;
  file.fileName = dir.file("stations.txt");
  kalmo_test::WriteTextFile(file.fileName, Header(3) + HourlyRecords(kStart, 1, 3));
  file.ReadDescription(reading.context);
  EXPECT_EQ(file.StationLabel(2), "station2 (2)");
  std::string header = Header(3);
  header.replace(header.find("station3"), 8, "Upper Alp");
  kalmo_test::WriteTextFile(file.fileName, header + HourlyRecords(kStart, 1, 3));
  file.ReadDescription(reading.context);
  EXPECT_EQ(file.StationLabel(2), "station 2");
}

// AdditionalColumns on a file without such columns took the first
// stations' coordinates for labels and left those stations out, without a
// word: labels that are all numbers are warned of, naming the stations.
TEST(StationFile, NumericLabelsOfAdditionalColumnsAreWarnedOf) {
  struct Case {
    int additional;  // in the file
    int given;       // by the section
    int stations;    // read
    const char* warning;
  };
  const Case cases[] = {
      {0, 0, 3, nullptr},
      {1, 1, 3, nullptr},
      {0, 1, 2,
       ": AdditionalColumns=1 of its line in the section takes the header's column 5 for "
       "labels, but lines 2 to 4 hold numbers there, as a station's altitude, x and y: column 5 "
       "100.0, 1000.0, 2000.0 (station \"station1\"). If the file has no such column, these "
       "stations were taken for labels and are left out"},
      {0, 2, 1,
       ": AdditionalColumns=2 of its line in the section takes the header's column 5 to 6 for "
       "labels, but lines 2 to 4 hold numbers there, as a station's altitude, x and y: column 5 "
       "100.0, 1000.0, 2000.0 (station \"station1\"); column 6 200.0, 2000.0, 4000.0 "
       "(station \"station2\")."},
      // A file of one label column, read with two: its second would-be
      // label column holds numbers, its first does not.
      {1, 2, 2, nullptr},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::to_string(k.additional) + " columns read as " + std::to_string(k.given));
    kalmo_test::TempDir dir;
    Reading reading;
    StationFile file;
    file.additionalColumns = k.given;
    file.fileName = dir.file("stations.txt");
    kalmo_test::WriteTextFile(file.fileName,
                              Header(3, k.additional) + HourlyRecords(kStart, 1, 3, k.additional));
    file.ReadDescription(reading.context);
    EXPECT_EQ(file.stationCount, k.stations);
    const std::string console = reading.captured.console();
    EXPECT_EQ(console.find("AdditionalColumns=") != std::string::npos, k.warning != nullptr)
        << console;
    if (k.warning) {
      EXPECT_NE(console.find(file.fileName + " for wind_speed" + k.warning), std::string::npos)
          << console;
    }
  }
}

// A byte-order mark before the first header line is no part of the file:
// the header keeps its five lines, the records their numbers and offsets, and
// a text regression file is still known by its heading (before, the mark
// made it a binary file).
TEST(StationFile, ByteOrderMarkIsNoPartOfTheFile) {
  for (const std::string mark : {"", "\xEF\xBB\xBF"}) {
    SCOPED_TRACE(mark.empty() ? "without the mark" : "with the mark");
    kalmo_test::TempDir dir;
    Reading reading;
    StationFile file;
    file.fileName = dir.file("stations.txt");
    kalmo_test::WriteTextFile(file.fileName, mark + Header(2) + HourlyRecords(kStart, 3, 2));
    file.ReadDescription(reading.context);
    EXPECT_EQ(file.stationCount, 2);
    EXPECT_EQ(file.altitude[2], 200);
    file.FindStartDate(reading.context, HoursAfter(kStart, 1));
    EXPECT_EQ(file.values[1], meteo_test::Value(1, 1));
    EXPECT_EQ(file.linesBeforeStart, 6);
    file.SizeBlock();
    ASSERT_TRUE(file.ReadBlock(reading.context));
    EXPECT_FALSE(file.TakeRecord(reading.context));
    EXPECT_TRUE(SameDate(file.recordDate, HoursAfter(kStart, 2)));

    RegressionFile regression;
    regression.fileName = dir.file("regression.txt");
    kalmo_test::WriteTextFile(regression.fileName,
                              mark + "jrxmo year month day hour coefficients\n" + DateText(kStart) +
                                  " 1 2 3 4 5 6 7 8 9 10 11\n");
    const RegressionFile::Record start = regression.FindStartDate(reading.context, kStart);
    EXPECT_EQ(regression.textFlag, 1);
    EXPECT_EQ(start.coefficients[11], 11);
  }
}

// Records are read ahead in blocks, but a fault is named where the run
// reaches it: of two faults the one on the earlier line, a date no calendar
// has before an unreadable hour further on, whichever the block holds.
TEST(StationFile, TheFirstFaultInReadingOrderIsNamed) {
  struct Case {
    const char* what;
    std::string faults;  // after the start record and one more
    int code;
    const char* message;
  };
  const std::string goodThird = DateText(HoursAfter(kStart, 2)) + " 1 2\n";
  const Case cases[] = {
      {"a date no calendar has, then an unreadable hour",
       "2024 3 32 9 1 2\n" + goodThird + "2024 3 6 x 1 2\n", 52, "line 8 is dated "},
      {"an unreadable hour, then a date no calendar has", "2024 3 6 x 1 2\n2024 3 32 9 1 2\n", 19,
       "error reading the date of line 8 of "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    kalmo_test::TempDir dir;
    Reading reading;
    StationFile file;
    file.fileName = dir.file("stations.txt");
    file.dates.SetStep(60, false);
    kalmo_test::WriteTextFile(file.fileName, Header(2) + HourlyRecords(kStart, 2, 2) + c.faults);
    file.ReadDescription(reading.context);
    file.FindStartDate(reading.context, kStart);
    file.SizeBlock();
    const int code = kalmo_test::ThrownCode([&] {
      for (int k = 0; k < 4; ++k) {
        ASSERT_TRUE(file.HasNextRecord(reading.context));
        file.TakeRecord(reading.context);
      }
    });
    EXPECT_EQ(code, c.code);
    EXPECT_NE(reading.captured.console().find(c.message), std::string::npos)
        << reading.captured.console();
  }
}

// Text saved as UTF-16 or UTF-32, with a byte-order mark or without, reads
// as single letters between NUL bytes: it is refused naming the file.
TEST(StationFile, TextThatIsNoUtf8IsRefusedNamingTheFile) {
  const std::string text = Header(2) + HourlyRecords(kStart, 2, 2);
  const auto wide = [&](bool big, bool mark) {
    std::string out = mark ? (big ? std::string("\xFE\xFF") : std::string("\xFF\xFE")) : "";
    for (const char ch : text) out += big ? std::string{'\0', ch} : std::string{ch, '\0'};
    return out;
  };
  const struct {
    std::string bytes;
    const char* encoding;
  } cases[] = {
      {wide(false, true), "UTF-16, little-endian, with a byte-order mark"},
      {wide(false, false), "UTF-16, little-endian"},
      {wide(true, true), "UTF-16, big-endian, with a byte-order mark"},
      {wide(true, false), "UTF-16, big-endian"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.encoding);
    kalmo_test::TempDir dir;
    Reading reading;
    StationFile file;
    file.fileName = dir.file("stations.txt");
    kalmo_test::WriteTextFile(file.fileName, c.bytes);
    EXPECT_EQ(kalmo_test::ThrownCode([&] { file.ReadDescription(reading.context); }), 19);
    EXPECT_NE(reading.captured.console().find(file.fileName + " is no UTF-8 text but " +
                                              c.encoding + ": save it as UTF-8"),
              std::string::npos)
        << reading.captured.console();
  }
}

// A line longer than the memory left (a file of 64 MiB without a line end,
// under an address-space limit 16 MiB above what the process maps) is no end
// of the file: the reading stops naming the file and the memory. Before,
// the line read as the file's end, and a station file's later records as
// missing.
TEST(LineReader, ALineBeyondTheMemoryLeftIsNoEndOfTheFile) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's shadow memory does not fit under an address-space limit";
#endif
  kalmo_test::TempDir dir;
  const std::string path = WriteSparse(dir.file("long_line.txt"), std::uint64_t{64} << 20, "1\n");
  LineReader reader;
  ReaderContext context;
  ASSERT_TRUE(reader.Open(path, context));
  std::string_view head;
  ASSERT_TRUE(reader.ReadLine(head));
  std::uint64_t mapped = 0;
  {
    std::FILE* status = std::fopen("/proc/self/status", "r");
    ASSERT_NE(status, nullptr);
    char line[256];
    while (std::fgets(line, sizeof line, status))
      if (std::sscanf(line, "VmSize: %" SCNu64, &mapped) == 1) break;
    std::fclose(status);
  }
  ASSERT_GT(mapped, 0u);
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_AS, &saved), 0);
  const rlimit tight{static_cast<rlim_t>((mapped << 10) + (std::uint64_t{16} << 20)),
                     saved.rlim_max};
  ASSERT_EQ(setrlimit(RLIMIT_AS, &tight), 0);
  std::string named;
  bool read = true;
  try {
    std::string_view line;
    read = reader.ReadLine(line);
  } catch (const AllocationNeed& need) {
    named = need.For();
  }
  setrlimit(RLIMIT_AS, &saved);
  EXPECT_TRUE(read);
  EXPECT_EQ(named, "a line of " + path);
}
