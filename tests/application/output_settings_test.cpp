/*
 * Feeds small control files to the settings reader and checks what it stores, what it refuses and
 * what it logs. A test starts from valid section texts, swaps the part under test and passes the
 * joined text to a helper, which writes it to a scratch file and runs the reader on it. A refusal
 * arrives as a thrown int, which the helper keeps for the test to compare, while the wording is
 * looked up in the captured log. Expected line numbers depend on how many lines the earlier
 * sections take, so changing the default texts shifts them. The last test calls the directory
 * check directly, without a reader.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "application/defltuzr.h"
#include "application/output_directories.h"
#include "framework/grid_registry.h"
#include "test_support.h"

namespace {

// The sections of ReadOutputSettings; each test replaces the ones it needs.
struct Sections {
  std::string outputInterval = "[output_interval]\n24 interval\n0\n0\n60\n\n";
  // The first number is the count of codes that follow, so 2 announces 3 and 7. Change the count
  // together with the codes.
  std::string outputList = "[output_list]\n2\n3\n7\n";
  std::string coordinates = "[coordinates]\n47.5 latitude\n8.25 longitude\n15 meridian\n1 shift\n";
  std::string meteo = "[meteo_data_count]\n2\n[meteo_names]\nprecipitation\ntemperature\n";
  // The meteo section comes last, so a test that shortens it also decides where the file ends.
  std::string Text() const { return outputInterval + outputList + coordinates + meteo; }
};

// Holds one run of the reader with its own folder, log and registry. The log and the registry are
// handed to the reader as pointers, so they are declared before it and are destroyed after it.
struct Reader {
  kalmo_test::TempDir dir;
  kalmo_test::CapturedLog captured;
  GridRegistry registry;
  // Most messages name the file without the four characters ".$$$", which is why tests cut four
  // characters off this path before comparing.
  std::string path = dir.file("run.ctl.$$$");
  std::unique_ptr<defaultini> reader;
  // Stays 0 unless Read catches a code, so a test can compare it with 0 for a text that must be
  // accepted.
  int code = 0;

  Reader() {
    int errorWord = 0;
    // The control file does not exist yet at this point; Read writes it just before the settings
    // are read.
    reader = std::make_unique<defaultini>(errorWord, &captured.log(), path, nullptr, 0,
                                          defaultini::kRichardsVariant, registry.data());
  }
  // True when the settings were read; else the code thrown is in code.
  bool Read(const std::string& text) {
    // Replaces the file's text and reads it at once. A thrown int is turned into false plus code;
    // an exception of another type passes through and fails the test.
    kalmo_test::WriteTextFile(path, text);
    try {
      reader->ReadOutputSettings(path);
    } catch (int thrown) {
      code = thrown;
      return false;
    }
    return true;
  }
  // Searches all that was logged since this Reader was made. A fresh Reader for each case keeps an
  // earlier case's message from satisfying a later check.
  bool Logged(const std::string& part) const {
    return captured.console().find(part) != std::string::npos;
  }
};

}  // namespace

TEST(OutputSettings, ReadsEverySection) {
  Reader r;
  Sections s;
  ASSERT_TRUE(r.Read(s.Text()));
  const defaultini& d = *r.reader;
  // The section's line is "24 interval": the word after the number is passed over.
  EXPECT_EQ(d.Output().outputInterval, 24);
  EXPECT_EQ(d.Output().minToIntEnd.minutes, 60);
  EXPECT_EQ(d.listedZoneCount, 2);
  // Codes start at index 1 and element 0 is a filler, so a list of 2 codes gives a vector of 3
  // elements. The meteo names below are laid out the same way.
  EXPECT_EQ(d.listedZones, (std::vector<int>{0, 3, 7}));
  EXPECT_EQ(d.Output().latitude, 47.5);
  EXPECT_EQ(d.Output().longitude, 8.25);
  EXPECT_EQ(d.Output().referenceMeridian, 15);
  EXPECT_EQ(d.Output().timeShift, 1);
  EXPECT_EQ(d.Output().meteoInputCount, 2);
  EXPECT_EQ(d.Output().meteoNames, (std::vector<std::string>{"", "precipitation", "temperature"}));
  // Without keyword lines grids are written in binary form with floats.
  EXPECT_FALSE(d.asciiGrids);
  EXPECT_FALSE(d.doubleGrids);
  // The directories are pointers that stay null when their keyword line is not given, so code
  // using them has to test for null first.
  EXPECT_EQ(d.inputDirectory, nullptr);
  EXPECT_EQ(d.outputDirectory, nullptr);
  // A successful read leaves the control file closed.
  EXPECT_FALSE(r.reader->controlFile.IsOpen());
}

TEST(OutputSettings, SwitchesOfTheOutputIntervalAreClamped) {
  struct Case {
    std::string values;
    int warning, third;
    double minutes;
  };
  // The second value becomes 1 for anything but 0, so 5 and -1 both give 1. The third stays 1 for
  // exactly 1, while 7, 2 and -1 give 0. Negative minutes become 0, and 90.5 keeps its fraction.
  // The last two cases leave values out at the section's end, which then read as 0.
  const Case cases[] = {
      {"24\n5\n7\n-60\n", 1, 0, 0},     {"24\n-1\n-1\n30\n", 1, 0, 30}, {"24\n2\n2\n0\n", 1, 0, 0},
      {"24\n1\n1\n90.5\n", 1, 1, 90.5}, {"24\n0\n0\n", 0, 0, 0},        {"24\n1\n", 1, 0, 0},
  };
  for (const Case& c : cases) {
    Reader r;
    Sections s;
    // The added newline makes an empty line that closes the section, so values missing before it
    // count as left out at the end.
    s.outputInterval = "[output_interval]\n" + c.values + "\n";
    ASSERT_TRUE(r.Read(s.Text())) << c.values;
    EXPECT_EQ(r.reader->Output().outputInterval, 24);
    EXPECT_EQ(r.reader->Output().searchRadiusWarning, c.warning) << c.values;
    EXPECT_EQ(r.reader->Output().thirdOutputSwitch, c.third) << c.values;
    EXPECT_EQ(r.reader->Output().minToIntEnd.minutes, c.minutes) << c.values;
  }
}

// A line of [output_interval] left out before its keyword lines made the
// first keyword line its value: without min_to_int_end, "WriteAsciiGrids =
// 1" was eaten and every grid written in binary, without a word. A keyword
// line is never a value read by its place: refused naming both.
TEST(OutputSettings, KeywordLineNeverTakesTheValueOfALineLeftOut) {
  // Each case drops one more value from the end, and expected names the first one missing, since
  // that is the place where the reader meets the keyword line.
  const struct {
    std::string values;
    const char* expected;
  } cases[] = {
      {"24\n1\n0\n", "min_to_int_end"},
      {"24\n1\n", "third switch"},
      {"24\n", "search radius warning"},
      {"", "output interval"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    Reader r;
    Sections s;
    s.outputInterval = "[output_interval]\n" + c.values + "WriteAsciiGrids = 1\n\n";
    const int line = 2 + static_cast<int>(std::count(c.values.begin(), c.values.end(), '\n'));
    EXPECT_FALSE(r.Read(s.Text()));
    EXPECT_EQ(r.code, 17);
    EXPECT_TRUE(r.Logged("keyword line in place of a value in control file " +
                         r.path.substr(0, r.path.size() - 4) + ", line " + std::to_string(line) +
                         ", section [output_interval], " + c.expected +
                         ": \"WriteAsciiGrids = 1\" read, expected the value of " + c.expected))
        << r.captured.console();
  }
  // At the section's end the values left out take their defaults, and the
  // next section's head ends the keyword lines.
  Reader r;
  Sections s;
  // No empty line closes the section here, so the head of [output_list] comes directly after the
  // second value.
  s.outputInterval = "[output_interval]\n24\n1\n";
  ASSERT_TRUE(r.Read(s.Text())) << r.captured.console();
  EXPECT_EQ(r.reader->Output().minToIntEnd.minutes, 0);
  EXPECT_FALSE(r.Logged("WARNING")) << r.captured.console();
}

// Values 2 to 4 may be left out at the section's end only: a word in the
// place of one was taken for a value left out, 0 without a word
// ("hourly" for min_to_int_end ended every day an hour late).
TEST(OutputSettings, AWordIsNoValueLeftOut) {
  const struct {
    std::string values;
    int line;
    const char* refusal;
  } cases[] = {
      {"24\nx\n", 3, "search radius warning: x read, expected a whole number"},
      {"24\n1\nmm\n0\n", 4, "third switch: mm read, expected a whole number"},
      {"24\n1\n0\nhourly\n", 5,
       "min_to_int_end: hourly read, expected a number (a value may be left out only at the "
       "section's end)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.values);
    Reader r;
    Sections s;
    s.outputInterval = "[output_interval]\n" + c.values + "\n";
    EXPECT_FALSE(r.Read(s.Text()));
    EXPECT_EQ(r.code, 17);
    EXPECT_TRUE(r.Logged("unreadable value in control file " + r.path.substr(0, r.path.size() - 4) +
                         ", line " + std::to_string(c.line) + ", section [output_interval], " +
                         c.refusal))
        << r.captured.console();
  }
}

TEST(OutputSettings, KeywordLinesEndAtTheFirstEmptyLine) {
  Reader r;
  Sections s;
  // Leading blanks and tabs are allowed, as are missing blanks around '='. A line of plain words
  // is skipped without ending the block, 7 switches on like 1, and a directory ends at the first
  // blank, so "comment" is dropped. The InitialStateDirectory after the empty line is out of
  // reach: it neither replaces the first one nor counts as given twice.
  s.outputInterval =
      "[output_interval]\n24\n0\n0\n0\n"
      "  WriteAsciiGrids = 1\n"
      "no keyword here\n"
      "\tWriteDoubleGrids = 7\n"
      "InitialStateDirectory = /data/in/   comment\n"
      "DefaultOutputDirectory=out/\n"
      "\n"
      "InitialStateDirectory = /late/\n";
  ASSERT_TRUE(r.Read(s.Text()));
  EXPECT_TRUE(r.reader->asciiGrids);
  EXPECT_TRUE(r.reader->doubleGrids);
  // Has to be an ASSERT: the next line dereferences the pointer, and an EXPECT would go on and do
  // so even when it is null.
  ASSERT_NE(r.reader->inputDirectory, nullptr);
  EXPECT_EQ(*r.reader->inputDirectory, "/data/in/");
  ASSERT_NE(r.reader->outputDirectory, nullptr);
  EXPECT_EQ(*r.reader->outputDirectory, "out/");

  Reader late;
  // With the empty line directly after the four values the block of keyword lines is empty, and
  // the switch below it has no effect.
  s.outputInterval = "[output_interval]\n24\n0\n0\n0\n\nWriteAsciiGrids = 1\n";
  ASSERT_TRUE(late.Read(s.Text()));
  EXPECT_FALSE(late.reader->asciiGrids);

  // A whole number switches on unless it is 0.
  for (auto [line, on] : {std::pair{"WriteAsciiGrids = 0", false},
                          {"WriteAsciiGrids = 1.0", true},
                          {"WriteAsciiGrids = 1 as text", true},
                          {"WriteAsciiGrids = -2", true}}) {
    Reader f;
    s.outputInterval = std::string("[output_interval]\n24\n0\n0\n0\n") + line + "\n\n";
    ASSERT_TRUE(f.Read(s.Text()));
    EXPECT_EQ(f.reader->asciiGrids, on) << line;
  }
}

TEST(OutputSettings, KeywordsAreKnownWhole) {
  struct Case {
    std::string lines;
    int code;  // 0: read, with a warning
    std::string message;
  };
  const Case cases[] = {
      // Passed over, the run wrote binary grids under the .asc names.
      {"WriteAsciiGrid = 1\n", 17,
       ", section [output_interval]: \"WriteAsciiGrid\" read, "
       "expected WriteAsciiGrids, WriteDoubleGrids, InitialStateDirectory or "
       "DefaultOutputDirectory; did you mean WriteAsciiGrids?"},
      // Found inside a longer word, it was taken as the keyword.
      {"WriteAsciiGridsNow = 1\n", 17, "\"WriteAsciiGridsNow\" read"},
      {"writeasciigrids = 1\n", 17, "did you mean WriteAsciiGrids?"},
      {"OutputDirectory = out/\n", 17, "did you mean DefaultOutputDirectory?"},
      {"Grids = 1\n", 17, "\"Grids\" read, expected WriteAsciiGrids"},
      {"WriteDoubleGrid 1\n", 17, "did you mean WriteDoubleGrids?"},
      // A text or a line without '=' switched off.
      {"WriteAsciiGrids = yes\n", 17,
       "unreadable value in control file run.ctl, line 6, section [output_interval], "
       "WriteAsciiGrids: yes read, "
       "expected a whole number (0 off, any other on)"},
      {"WriteAsciiGrids 1\n", 17, "'=' after WriteAsciiGrids"},
      // A note is no keyword line, and the next section's head ends them.
      {"WriteAsciiGrids = 1\nsee the notes\n", 0,
       ", section [output_interval]: \"see\" read, expected "
       "WriteAsciiGrids, WriteDoubleGrids, InitialStateDirectory or DefaultOutputDirectory: the "
       "line \"see the notes\" after the four values is passed over"},
  };
  Sections s;
  for (const Case& c : cases) {
    Reader r;
    s.outputInterval = "[output_interval]\n24\n0\n0\n0\n" + c.lines + "\n";
    EXPECT_EQ(r.Read(s.Text()), c.code == 0) << c.lines;
    EXPECT_EQ(r.code, c.code) << c.lines;
    EXPECT_TRUE(r.Logged(kalmo_test::NamingControlFile(c.message, r.dir.file("run.ctl"))))
        << c.lines << "\n"
        << r.captured.console();
  }
  // A keyword line followed directly by the next section's head: the head must end the block and
  // must not be reported as an unknown keyword.
  Reader next;
  s.outputInterval = "[output_interval]\n24\n0\n0\n0\nWriteAsciiGrids = 1\n";
  ASSERT_TRUE(next.Read(s.Text())) << next.captured.console();
  EXPECT_TRUE(next.reader->asciiGrids);
  EXPECT_FALSE(next.Logged("unknown keyword")) << next.captured.console();
}

// The reference said of a line between the keyword lines that is none
// ("ascii grids on") both that it stops the run and that a WARNING passes
// it over. Its examples of each are run here as it tells them.
TEST(OutputSettings, LinesThatAreNoKeywordLineDoAsTheReferenceSays) {
  std::string page = kalmo_test::ReadTextFile(kalmo_test::SourcePath("docs/reference/run.md"));
  // The page is wrapped, so a sentence may run over a line end; with newlines turned into blanks
  // the searches below find it wherever it breaks.
  std::replace(page.begin(), page.end(), '\n', ' ');
  const std::size_t from = page.find("A line there that is no keyword line stops the run");
  ASSERT_NE(from, std::string::npos) << "the reference names no line that is no keyword line";
  // The sentence has two halves: examples between from and warned stop the run, those between
  // warned and end are passed over with a warning. Rewording it in the reference means changing
  // these search texts as well.
  const std::size_t warned = page.find("; any other line there", from);
  const std::size_t end = page.find(". ", warned);
  ASSERT_NE(warned, std::string::npos);
  ASSERT_NE(page.find("does not stop the run: a WARNING names it", warned), std::string::npos);
  // The backticked lines of a part, but the "=" it speaks of.
  const auto examples = [&](std::size_t begin, std::size_t stop) {
    static const std::regex quoted("`([^`]+)`");
    std::vector<std::string> lines;
    // The regex iterators point into this string, so it needs a name that outlives the loop; a
    // temporary would leave them dangling.
    const std::string part = page.substr(begin, stop - begin);
    for (auto it = std::sregex_iterator(part.begin(), part.end(), quoted);
         it != std::sregex_iterator(); ++it)
      if ((*it)[1] != "=")
        lines.push_back(std::regex_replace((*it)[1].str(), std::regex(" +"), " "));
    return lines;
  };
  const std::vector<std::string> refused = examples(from, warned);
  const std::vector<std::string> passed = examples(warned, end);
  // Guards against a page whose examples are no longer found: the loops below would then run over
  // empty lists and pass without checking anything.
  EXPECT_GE(refused.size(), 3u);
  EXPECT_GE(passed.size(), 1u);
  Sections s;
  for (const std::string& line : refused) {
    Reader r;
    s.outputInterval = "[output_interval]\n24\n0\n0\n0\n" + line + "\n\n";
    EXPECT_FALSE(r.Read(s.Text())) << line;
    EXPECT_EQ(r.code, 17) << line;
    EXPECT_TRUE(
        r.Logged("unknown keyword in " + r.dir.file("run.ctl") + ", section [output_interval]: \""))
        << line << "\n"
        << r.captured.console();
  }
  for (const std::string& line : passed) {
    Reader r;
    s.outputInterval = "[output_interval]\n24\n0\n0\n0\n" + line + "\n\n";
    EXPECT_TRUE(r.Read(s.Text())) << line << "\n" << r.captured.console();
    EXPECT_TRUE(r.Logged("unknown keyword in " + r.dir.file("run.ctl"))) << line;
    // The log is expected to quote the line as written to the file, so the example, with its runs
    // of blanks reduced to one, serves both as input and as expected text.
    EXPECT_TRUE(r.Logged("the line \"" + line + "\" after the four values is passed over"))
        << line << "\n"
        << r.captured.console();
  }
}

TEST(OutputSettings, OutputListMustAscend) {
  struct Case {
    std::string list;
    int code;
    std::string message;
  };
  // Code 97 stands for a wrong order, and equal neighbours such as 5 and 5 count as one; 17 stands
  // for a value that cannot be read. In "3\n1\n2\n" the third code is missing and the reader meets
  // the next section's head instead. A word after the count is refused here, unlike after the
  // output interval. A count of 0 with no codes is accepted.
  const Case cases[] = {
      {"3\n3\n5\n5\n", 97, "order of subbasin codes in output_list!"},
      {"2\n5\n3\n", 97,
       "than the codes has to be arranged in ascendend order\n.look in [output_list]"},
      {"1\n5\n", 0, ""},
      {"0\n", 0, ""},
      {"2 subbasins\n3\n5\n", 17, "error in control file, codes in output-list; not found!"},
      {"two\n", 17, "number of subbasins in output list"},
      {"3\n1\n2\n", 17, "codes in output-list"},
  };
  for (const Case& c : cases) {
    Reader r;
    Sections s;
    s.outputList = "[output_list]\n" + c.list;
    EXPECT_EQ(r.Read(s.Text()), c.code == 0) << c.list;
    EXPECT_EQ(r.code, c.code) << c.list;
    EXPECT_TRUE(r.Logged(c.message)) << c.list;
  }
}

TEST(OutputSettings, ErrorsNameWhatIsMissing) {
  struct Case {
    std::string text;
    int code;
    std::string message;
  };
  Sections s;
  // The valid remainder after [output_interval]. Together with interval it lets a case break one
  // section while the others stay readable, so the logged message can be traced to that section.
  const std::string rest = s.outputList + s.coordinates + s.meteo;
  const std::string interval = s.outputInterval;
  const Case cases[] = {
      {"[output_interval]\n0\n0\n0\n0\n\n" + rest, 17,
       "error in control file, [output_interval]: the output interval must not be 0"},
      {"[output_interval]\nhourly\n\n" + rest, 17, "output control; not found!"},
      {rest, 17, "[output_interval]; (EOF)not found!"},
      {interval + s.coordinates + s.meteo, 17, "[output_list]; (EOF)not found!"},
      {interval + s.outputList + "[coordinates]\n47\n8\nnone\n" + s.meteo, 17,
       "reference meridian; not found!"},
      {interval + s.outputList + "[coordinates]\n47\n8\n15\n" + s.meteo, 17,
       "time shift of data time to lokal time; not found!"},
      {interval + s.outputList + s.coordinates + "[meteo_data_count]\nmany\n[meteo_names]\n", 17,
       "number of meteorological variables; not found!"},
      {interval + s.outputList + s.coordinates + "[meteo_data_count]\n-3\n[meteo_names]\n", 17,
       "impossible value in control file run.ctl, line 17, section [meteo_data_count], number of "
       "meteorological variables: -3 read, expected a number >= 0"},
      {interval + s.outputList + "[coordinates]\n470.5\n8\n15\n0\n" + s.meteo, 17,
       "impossible value in control file run.ctl, line 12, section [coordinates], geographic "
       "latitude: 470.5 read, expected a number in [-90, 90]"},
      {interval + s.outputList + s.coordinates + "[meteo_data_count]\n1\n", 17,
       "[meteo_names]; (EOF)not found!"},
      {interval + s.outputList + s.coordinates + "[meteo_data_count]\n1\n[meteo_names]\n" +
           std::string(201, 'n') + "\n",
       17, "name of meteorological variable 1 of at most 200 characters"},
      {"[output_interval]\n24\n0\n0\n0\nInitialStateDirectory /in/\n\n" + rest, 17,
       "'=' after InitialStateDirectory"},
      // Numbers glued to further characters were read as their heads.
      {"[output_interval]\n24h\n0\n0\n0\n\n" + rest, 17,
       "unreadable value in control file run.ctl, line 2, section [output_interval], output "
       "interval: 24h read, expected a whole number"},
      {interval + s.outputList + "[coordinates]\n47,5\n8\n15\n0\n" + s.meteo, 17,
       "unreadable value in control file run.ctl, line 12, section [coordinates], geographic "
       "latitude: 47,5 read, expected a number"},
      {interval + s.outputList + s.coordinates + "[meteo_data_count]\n2x\n[meteo_names]\n", 17,
       "section [meteo_data_count], number of meteorological variables: 2x read"},
      // Which of two values, or of two sections, was meant is not clear.
      {"[output_interval]\n24\n0\n0\n0\nWriteAsciiGrids = 1\nWriteDoubleGrids = 0\n"
       "  WriteAsciiGrids = 0\n\n" +
           rest,
       17, "error in control file, [output_interval]: WriteAsciiGrids is given twice"},
      {interval + s.outputList + s.coordinates + s.meteo + "[coordinates]\n47\n8\n15\n0\n", 17,
       "error in control file, [coordinates] is given twice"},
      {"[output_interval]\n24\n0\n0\n0\nDefaultOutputDirectory = " + std::string(1201, 'd') +
           "\n\n" + rest,
       17, "DefaultOutputDirectory of at most 1200 characters"},
  };
  for (const Case& c : cases) {
    Reader r;
    EXPECT_FALSE(r.Read(c.text)) << c.message;
    EXPECT_EQ(r.code, c.code) << c.message;
    EXPECT_TRUE(r.Logged(kalmo_test::NamingControlFile(c.message, r.dir.file("run.ctl"))))
        << c.message << "\n"
        << r.captured.console();
  }

  Reader missing;
  // Changes only the path handed over below; the reader itself was built with the path of run.ctl,
  // and neither file has been written.
  missing.path = missing.dir.file("absent.$$$");
  EXPECT_THROW(
      {
        try {
          missing.reader->ReadOutputSettings(missing.path);
        } catch (int code) {
          // Checks the code, then throws it on, because EXPECT_THROW has to see the int leave the
          // block.
          EXPECT_EQ(code, 28);
          throw;
        }
      },
      int);
  // This message gives the path in full with its ".$$$", unlike those about a value in the file.
  EXPECT_TRUE(missing.Logged("Error opening " + missing.path));
}

// A count above the names listed took the next section's head (or nothing)
// for a name, and the set-up ended at the search for "[[zone_grid]]".
TEST(OutputSettings, InputNamesBeyondTheListAreRefusedNamingWhatWasFound) {
  // The count says 3 and one name is listed, so the search fails at name 2. The word "comment"
  // after the first name is not taken for the second.
  const std::string head =
      "error in control file, name of meteorological variable 2 of 3 given in "
      "[meteo_data_count] (1 listed in [meteo_names]); not found!\n";
  struct Case {
    std::string names, place;
  } cases[] = {
      {"precipitation comment\n[zone_grid]\nzones.asc\n",
       ", line 20: \"[zone_grid]\" read in section [meteo_names]"},
      {"precipitation comment\n", ": the file ended after line 19"},
  };
  for (const Case& c : cases) {
    Reader r;
    Sections s;
    s.meteo = "[meteo_data_count]\n3\n[meteo_names]\n" + c.names;
    EXPECT_FALSE(r.Read(s.Text()));
    EXPECT_EQ(r.code, 17);
    // The user's file, not the expanded copy the reader reads.
    const std::string user = r.path.substr(0, r.path.size() - 4);
    EXPECT_TRUE(r.Logged(head + user + c.place)) << r.captured.console();
  }
}

// The directories are joined in front of relative names: one that names no
// folder put every file beside the folder meant, the word in front of its
// name (output + x.asc = outputx.asc; "my out/" read as "my").
TEST(OutputSettings, DirectoriesNameExistingFoldersAndJoinWithASlash) {
  kalmo_test::TempDir dir;
  // The regular file serves the cases where the path exists but is no folder.
  const std::string folder = dir.file("out"), file = dir.file("run.ctl");
  std::filesystem::create_directory(folder);
  kalmo_test::WriteTextFile(file, "text\n");
  struct Case {
    std::string given, joined;  // joined empty: refused
  };
  // An existing folder is accepted with or without its slash and comes back with exactly one.
  // Refused are names that do not exist, with or without a slash, and the regular file, even when
  // a slash is put after it.
  const Case cases[] = {
      {folder + "/", folder + "/"},
      {folder, folder + "/"},
      {"", ""},
      {dir.file("my"), ""},
      {dir.file("missing/"), ""},
      {file, ""},
      {file + "/", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    kalmo_test::CapturedLog captured;
    // The check changes its argument in place to add the slash, so it gets a copy and c.given
    // stays as it was for the messages.
    std::string directory = c.given;
    int code = 0;
    try {
      CheckJoinedDirectory(directory, "DefaultOutputDirectory", captured.log(), {"run.ctl.$$$", 7});
    } catch (int thrown) {
      code = thrown;
    }
    // An empty joined means refused, except where the given text is empty too: that one must pass
    // and stay unchanged.
    if (!c.joined.empty() || c.given.empty()) {
      EXPECT_EQ(code, 0);
      EXPECT_EQ(directory, c.joined);
      continue;
    }
    EXPECT_EQ(code, 17);
    // The refusal quotes the directory as it was given, with no slash added, and names the file
    // without its ".$$$".
    EXPECT_NE(captured.console().find("impossible value in control file run.ctl, line 7, section "
                                      "[output_interval], DefaultOutputDirectory: " +
                                      c.given + " read, expected an existing directory"),
              std::string::npos)
        << captured.console();
  }
}
