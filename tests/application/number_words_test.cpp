// One table of number words through every kind of reader: each reads a
// number whole or refuses the word with its own code, naming it; none takes
// a word by its leading digits.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "application/defltuzr.h"
#include "framework/control_file.h"
#include "framework/error_codes.h"
#include "framework/grid_files.h"
#include "framework/modelobject.h"
#include "framework/state_file.h"
#include "framework/time_series_table.h"
#include "groundwater/groundwater_settings.h"
#include "meteo/station_file.h"
#include "routing/reservoir.h"
#include "routing/rule_table.h"
#include "submodel_base/state_file_place.h"
#include "tables/landuse_record.h"
#include "test_support.h"

namespace {

using kalmo_test::CapturedLog;
using kalmo_test::ThrownCode;

// What a reader made of a word: the code it stopped with (0 for none), the
// value it took, and its log.
struct Outcome {
  int code = 0;
  // Empty when the reader stopped, and also when it ran on but took the word as missing; the code
  // alone does not tell a refusal.
  std::optional<double> value;
  std::string log;
};

// How a reader takes "150 000": a blank is no thousands mark.
enum class Split {
  kRefused,    // a single value followed by a number: refused with both
  kWarned,     // a value and a free comment: 150 taken, named in a WARNING
  kTwoValues,  // a list of values: two values, which the list's count tells
  kMissing,    // a station value: 150, and the next station takes 000
};

struct ReaderKind {
  const char* name;
  // 0 for the station file, which does not stop at a bad word but goes on with a missing value.
  int code;        // of a refusal
  bool whole;      // takes whole numbers only
  // False for the inflow table, whose outcome carries no log, and for the station file, which does
  // not stop; for these the test checks only the code and the empty value.
  bool namesWord;  // its refusal names the word read
  Split split;
  std::function<Outcome(const std::string&)> read;
};

// Runs a reader and turns a thrown code into an Outcome. The value is kept only with code 0, so
// the initial 0 of a stopped reader is never mistaken for a number read. The log text is copied,
// because the CapturedLog ends with the calling function.
Outcome Run(CapturedLog& log, const std::function<double()>& read) {
  Outcome o;
  double value = 0;
  o.code = ThrownCode([&] { value = read(); });
  if (o.code == 0) o.value = value;
  o.log = log.console();
  return o;
}

// The type of v picks the overload of ReadParameterLine: double for any number, int for whole
// numbers. The comment behind the word is part of the test: it must pass without a WARNING after a
// good number, while after "150 000" the WARNING quotes "000" together with it.
Outcome ControlFileLine(const std::string& word, bool whole) {
  CapturedLog log;
  ModelObjectArgs args;
  args.log = &log.log();
  modelobject reader(args);
  reader.name = "snow_model";
  reader.controlFile.OpenText("[snow_model]\n" + word + "  # a comment\n");
  return Run(log, [&] {
    reader.SeekSection("[snow_model]", true);
    if (!whole) {
      double v = 0;
      reader.ReadParameterLine(reader.controlFile, v, "CWH for ");
      return v;
    }
    int v = 0;
    reader.ReadParameterLine(reader.controlFile, v, "number of layers for ");
    return static_cast<double>(v);
  });
}

// MacroDepth is the entry's single value among lists such as ksat, so a second number after it has
// no place and "150 000" is refused. The other keys are valid, which leaves the word as the one
// cause of a refusal.
Outcome SoilBlock(const std::string& word) {
  CapturedLog log;
  int errorWord = -1;
  defaultini ini(errorWord, &log.log(), "", nullptr, 0, defaultini::kRichardsVariant, nullptr);
  ini.controlFile.OpenText(
      "[soil_table]\n1\n3 loam {method = MultipleHorizons; layers = 2 3; ksat = 1e-5 5e-6;\n"
      "theta_sat = 0.45 0.40; theta_res = 0.05 0.04; alpha = 3.6 2.0; Par_n = 1.56 1.4;\n"
      "thickness = 0.1 0.2; MacroDepth = " +
      word + "; }\n[next]\n");
  return Run(log, [&] {
    ini.ReadSoilTable(ini.soilModelVariant);
    return ini.Tables().Soil().at(1).MacroDepth;
  });
}

// Reads the word as the value of a "key = value" line and returns it from the settings that
// ReadGroundwaterTuning fills. The section has to be sought first, so that reading starts at its
// lines.
Outcome KeyLine(const std::string& word) {
  CapturedLog log;
  int errorWord = -1;
  defaultini ini(errorWord, &log.log(), "", nullptr, 0, defaultini::kRichardsVariant, nullptr);
  ini.controlFile.OpenText("[groundwater_tuning]\nfrozenDepthScaling = " + word +
                           "  # a comment\n\n");
  return Run(log, [&] {
    GroundwaterSettings settings;
    ini.SeekSection("[groundwater_tuning]", true);
    ReadGroundwaterTuning(ini, settings);
    return settings.frozenDepthScaling;
  });
}

// The block is handed over as text, without a control file. Each other key holds a valid value, so
// a refusal can come from HReduDry alone.
Outcome LanduseBlock(const std::string& word) {
  CapturedLog log;
  LanduseRecord record(3);
  return Run(log, [&] {
    record.ParseBlock(
        log.log(),
        // HReduDry takes any number: a share (TReduWet) would refuse
        // the table's larger words by its range.
        "3 crop { method = VariableDayCount; RootDist = 1; TReduWet = 1; HReduDry = " + word +
            "; JulDays = 10 200 300; Albedo = 1 2 3; rsc = 1 2 3;"
            " LAI = 1 2 3; Z0 = 1 2 3; VCF = 0.1 0.2 0.3; RootDepth = 1 2 3;"
            " AltDep = 0.1 0.2 0.3; }",
        "VariableDayCount");
    return record.GetHReduDry();
  });
}

// The context with the log and the time step is set before the description is read. V0 comes back
// as state[0].
Outcome ReservoirEntry(const std::string& word) {
  CapturedLog log;
  SP_class reservoir;
  ReservoirContext context;
  context.log = &log.log();
  context.timeStep = 60;
  reservoir.SetContext(context);
  return Run(log, [&] {
    reservoir.ReadReservoirParams(
        3, "SP 3 (file= r.txt V0= " + word + " C0= 0 0 0 0 0 0 0 0 0 dTmin= 60)");
    return reservoir.state[0];
  });
}

// The second threshold, 500000, lies above the largest accepted word, 1000, so the thresholds
// ascend whichever number is read into the first row.
Outcome RuleTableRow(const std::string& word) {
  CapturedLog log;
  ControlFile file;
  const std::string section = "[abstraction_rule_reservoir_1]";
  file.OpenText(section + "\n2\n" + word + " 1\n" + "500000 2\n[next]\n");
  RuleTable table;
  return Run(log, [&] {
    table.Read(log.log(), file, section);
    return table.thresholds[1];
  });
}

// A file of text read by a reader of files.
struct TextFile {
  // Must stay declared before path, which is built from it. The object has to live until the
  // reader is done, as the folder belongs to it.
  kalmo_test::TempDir dir;
  std::string path;
  explicit TextFile(const std::string& text) : path(dir.file("input.txt")) {
    kalmo_test::WriteTextFile(path, text);
  }
};

// Reads a grid of one row and two columns in the order the reader needs: kind, header, nodata
// mapping, rows, end. A negative index returns the third header value, xllcorner; otherwise it is
// a column of the row, counted from 1.
Outcome AsciiGrid(const std::string& header, const std::string& cells, int index) {
  CapturedLog log;
  TextFile file(header + cells);
  std::vector<double> row(4, 0.0);
  // Rows count from 1, so entry 0 stays null and the single row is entry 1.
  double* rows[2] = {nullptr, row.data()};
  double values[12] = {};
  return Run(log, [&] {
    GridFileReader reader(log.log(), file.path);
    reader.Open();
    const GridFileKind kind = reader.Recognise(-9999);
    reader.ReadHeader(kind, values);
    reader.SetNodataMapping(values[5], -9999);
    reader.ReadAsciiRows(rows, 1, 1, 2);
    // Tells a surplus number: the cells "150 000 7" are three numbers where the header announces
    // two.
    reader.RequireAsciiEnd(1, 2);
    return index < 0 ? values[2] : row[static_cast<std::size_t>(index)];
  });
}

Outcome GridHeader(const std::string& word) {
  return AsciiGrid(
      "ncols 2\nnrows 1\nxllcorner " + word + "\nyllcorner 0\ncellsize 1\nNODATA_value -9999\n",
      "1 2\n", -1);
}

// The word is the first of two cells, hence index 1. This header has no NODATA_value line, unlike
// the one above.
Outcome GridCell(const std::string& word) {
  return AsciiGrid("ncols 2\nnrows 1\nxllcorner 0\nyllcorner 0\ncellsize 1\n", word + " 7\n", 1);
}

// Builds a station file with two stations and two hourly records, the word standing for the first
// station at hour 2. The other values are plain numbers, so only the word can be missing.
Outcome StationValue(const std::string& word) {
  CapturedLog log;
  std::string text = "title\n";
  for (const char* coordinate : {"100 200", "1000 2000", "5000 6000"})
    text += std::string("YY MM DD HH ") + coordinate + "\n";
  text += "YY MM DD HH one two\n2020 1 1 1 4 5\n2020 1 1 2 " + word + " 5\n";
  TextFile file(text);
  ReaderContext context;
  context.log = &log.log();
  context.inputName = "temperature";
  context.nodata = 999999;
  StationFile stations;
  stations.fileName = file.path;
  Outcome o = Run(log, [&] {
    stations.ReadDescription(context);
    // The start is hour 1 of 1 January 2020. The record taken afterwards is that of hour 2, which
    // holds the word.
    stations.FindStartDate(context, {1, 1, 1, 2020});
    stations.SizeBlock();
    stations.ReadBlock(context);
    stations.TakeRecord(context);
    return stations.values[1];
  });
  // A station value that is no number is missing, named in a WARNING.
  if (o.value && *o.value == context.Missing()) o.value.reset();
  // An empty value with code 0 is what the table expects of this reader for a refused word.
  return o;
}

// Does not go through Run, because ReadNumber reports a bad word by returning false instead of
// throwing. The code is set here to the one the model's readers stop with.
Outcome StateFile(const std::string& word) {
  TextFile file(word + " (a stored value)\n");
  Outcome o;
  std::FILE* f = std::fopen(file.path.c_str(), "r");
  double value = 0;
  if (state_file::ReadNumber(f, value)) {
    o.value = value;
  } else {
    // The readers stop with 71, naming where they stand and the word.
    o.code = error_code::kStateMismatch;
    // Needs the file still open where the reading failed, so it comes before fclose.
    o.log = StateFileWordFacts(f, file.path);
  }
  std::fclose(f);
  return o;
}

// A bad row shows in the table's state and not as a thrown code, so the state is translated here.
// The log stays empty.
Outcome InflowTable(const std::string& word) {
  TextFile file("YY MM DD HH Q\n2020 1 1 1 " + word + "\n");
  TimeSeriesTable table;
  Outcome o;
  table.Open(file.path, 1000);
  if (table.State() == TimeSeriesTable::kBadRow)
    o.code = error_code::kTimeSeriesTable;
  else
    o.value = table.GetValue(0);
  return o;
}

// One row for each kind of reader. A new reader needs a function that puts the word into otherwise
// valid input and returns an Outcome, and a row with its code and its way with "150 000".
const ReaderKind kReaders[] = {
    {"control-file line, a number", 17, false, true, Split::kWarned,
     [](const std::string& w) { return ControlFileLine(w, false); }},
    {"control-file line, a whole number", 17, true, true, Split::kWarned,
     [](const std::string& w) { return ControlFileLine(w, true); }},
    {"control-file key line", 17, false, true, Split::kWarned, KeyLine},
    {"[soil_table] block, single value", 29, false, true, Split::kRefused, SoilBlock},
    {"[landuse_table] block, single value", 29, false, true, Split::kRefused, LanduseBlock},
    {"routing description, reservoir V0", error_code::kReservoirEntry, false, true, Split::kRefused,
     ReservoirEntry},
    {"rule table, threshold", 17, false, true, Split::kTwoValues, RuleTableRow},
    {"ASCII grid header", 22, false, true, Split::kRefused, GridHeader},
    {"ASCII grid cell", 22, false, true, Split::kRefused, GridCell},
    {"station file value", 0, false, false, Split::kMissing, StationValue},
    {"state file number", error_code::kStateMismatch, false, true, Split::kTwoValues, StateFile},
    {"inflow table value", error_code::kTimeSeriesTable, false, false, Split::kTwoValues,
     InflowTable},
};

struct NumberCase {
  const char* word;
  // Not used for "150 000", which the test judges by the reader's Split.
  std::optional<double> number;  // none: refused
  bool whole;                    // also a whole number
};

// Several refused words begin with a number that a C conversion such as strtod would take,
// stopping at the first character that does not fit: "1.5e2x" and "150,000" would both give 150.
// It would also take "inf", "nan" and hexadecimal. "1E3" equals 1000 but is not written as a whole
// number, so only the whole-number reader refuses it.
const NumberCase kWords[] = {
    {"0,5", {}, false},
    {"150,000", {}, false},
    {"1.5e2x", {}, false},
    {"0x10", {}, false},
    {"0x4E20", {}, false},
    {"inf", {}, false},
    {"nan", {}, false},
    {"5.", 5, true},
    {".5", 0.5, false},
    {"+2", 2, true},
    {"1E3", 1000, false},
    {"-0", 0, true},
    {"150 000", 150, false},
    // A number's parts that make none: no reader takes them for 0 or skips
    // them, each names the word and that a number was expected.
    {"+-1", {}, false},
    {"++1", {}, false},
    {"-", {}, false},
    {".", {}, false},
    {"e5", {}, false},
    {"\u22121", {}, false},
};

}  // namespace

TEST(NumberWords, EveryReaderReadsANumberWholeOrRefusesTheWord) {
  for (const ReaderKind& kind : kReaders) {
    for (const NumberCase& c : kWords) {
      SCOPED_TRACE(std::string(kind.name) + ": \"" + c.word + "\"");
      const Outcome o = kind.read(c.word);
      // Compared as a std::string, since comparing two char pointers would compare addresses.
      const bool split = std::string(c.word) == "150 000";
      if (split) {
        switch (kind.split) {
          case Split::kRefused:
            EXPECT_EQ(o.code, kind.code) << o.log;
            break;
          case Split::kWarned:
            // An ASSERT that fails leaves the whole test, so the words and readers after it are
            // not tried; the EXPECT lines let the loop go on.
            ASSERT_EQ(o.code, 0) << o.log;
            EXPECT_EQ(o.value, 150);
            EXPECT_NE(o.log.find("150 taken, and \"000  # a comment\" after it passed over"),
                      std::string::npos)
                << o.log;
            break;
          case Split::kTwoValues:
          case Split::kMissing:
            EXPECT_EQ(o.code, 0) << o.log;
            EXPECT_EQ(o.value, 150);
            break;
        }
        continue;
      }
      // For ".5", number is set and whole is false: readers of any number must return 0.5, and the
      // whole-number line must refuse it with 17.
      const bool accepted = c.number && (c.whole || !kind.whole);
      if (accepted) {
        ASSERT_EQ(o.code, 0) << o.log;
        ASSERT_TRUE(o.value.has_value()) << o.log;
        // Exact equality is meant. "-0" passes as well, because -0.0 compares equal to 0.
        EXPECT_EQ(*o.value, *c.number);
        // A number read whole leaves nothing behind it to pass over, so the WARNING of the split
        // case must not appear.
        EXPECT_EQ(o.log.find("taken, and"), std::string::npos) << o.log;
        continue;
      }
      EXPECT_FALSE(o.value.has_value()) << "took " << o.value.value_or(0) << "\n" << o.log;
      // For the station file this compares 0 with 0, so there the empty value above is the real
      // check.
      EXPECT_EQ(o.code, kind.code) << o.log;
      if (kind.namesWord) {
        EXPECT_NE(o.log.find(c.word), std::string::npos) << o.log;
        EXPECT_NE(o.log.find("expected"), std::string::npos) << o.log;
      }
    }
  }
}
