#include "framework/diagnostics_log.h"

#include <gtest/gtest.h>
#include <omp.h>
#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "framework/text_log.h"
#include "test_support.h"

using kalmo_test::CapturedLog;

namespace {

// The line elements of a diagnostics file, without the start and finish lines.
std::vector<std::string> EntryLines(const std::string& xml) {
  std::vector<std::string> lines;
  std::istringstream in(xml);
  for (std::string line; std::getline(in, line);)
    if (line.starts_with("\t<line") && line.find("Kalmo start at") == std::string::npos &&
        line.find("Kalmo finished at") == std::string::npos)
      lines.push_back(line);
  return lines;
}

bool ParsesAsXml(const std::string& xml) {
  kalmo_test::TempDir dir;
  kalmo_test::WriteTextFile(dir.file("d.xml"), xml);
  int status = 0;
  kalmo_test::RunCommand(std::string(KALMO_TEST_PYTHON) +
                             " -c 'import sys, xml.dom.minidom as m; m.parse(sys.argv[1])' " +
                             dir.file("d.xml") + " 2>&1",
                         &status);
  return status == 0;
}

}  // namespace

TEST(DiagnosticsLog, EntryGoesToConsoleAndFile) {
  CapturedLog c;
  c.log() << "INFO: reading " << std::string("grid.asc") << " for " << 42 << "[end-entry]";
  EXPECT_EQ(c.console(), "reading grid.asc for 42\n(mpi-rank  0) ");
  const std::string xml = c.FinishXml();
  ASSERT_EQ(EntryLines(xml), std::vector<std::string>{
                                 "\t<line level=\"3\" description= \"reading grid.asc for 42\"/>"});
  EXPECT_TRUE(xml.starts_with("<?xml version='1.0' encoding='UTF-8'?>\n<Diag version=\"1.2\""));
  EXPECT_TRUE(xml.ends_with("\"/>\n</Diag>\n"));
  EXPECT_TRUE(std::regex_search(
      xml, std::regex("Kalmo start at \\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d")));
  EXPECT_TRUE(ParsesAsXml(xml));
}

TEST(DiagnosticsLog, LevelsDecideWhatReachesTheFile) {
  struct Case {
    const char* first;
    int maximum;
    bool inFile;
  };
  const Case cases[] = {{"INFO: x", 2, false}, {"WARNING: x", 2, true}, {"FATAL: x", 0, true},
                        {"SKIP: x", 4, false}, {"x", 4, true},          {"x", 3, false},
                        {"DEBUG: x", 4, true}, {"ERROR: x", 0, false}};
  for (const Case& k : cases) {
    CapturedLog c(k.maximum);
    c.log() << k.first << "[end-entry]";
    const std::string text = k.first;
    EXPECT_EQ(c.console(), text.substr(text.find('x')) + "\n(mpi-rank  0) ") << k.first;
    EXPECT_EQ(EntryLines(c.FinishXml()).size(), k.inFile ? 1u : 0u) << k.first << " " << k.maximum;
  }
}

TEST(DiagnosticsLog, EntryBegunByNumberHasLevelFour) {
  CapturedLog c(4);
  c.log() << 7 << " cells"
          << "[end-entry]";
  EXPECT_EQ(EntryLines(c.FinishXml()),
            std::vector<std::string>{"\t<line level=\"4\" description= \"7 cells\"/>"});
  CapturedLog quiet(3);
  quiet.log() << 7 << " cells"
              << "[end-entry]";
  EXPECT_TRUE(EntryLines(quiet.FinishXml()).empty());
}

TEST(DiagnosticsLog, TextsAreEscapedInTheFileOnly) {
  CapturedLog c;
  c.log() << "WARNING: a&b <c> 'd' \"e\"\nf ----- g"
          << "[end-entry]";
  EXPECT_EQ(c.console(), "a&b <c> 'd' \"e\"\nf ----- g\n(mpi-rank  0) ");
  EXPECT_EQ(EntryLines(c.FinishXml()),
            std::vector<std::string>{"\t<line level=\"2\" description= \"a&amp;b &lt;c&gt; "
                                     "&apos;d&apos; &quot;e&quot;;f -- g\"/>"});
}

TEST(DiagnosticsLog, StringsWithMarkupKeepTheFileWellFormed) {
  CapturedLog c;
  c.log() << "FATAL: error opening " << std::string("in/a&b<1>.asc \"x\"\x01")
          << std::string(" [end-entry] kept") << "[end-entry]";
  c.log() << "INFO: " << std::string("\xff broken utf-8 and \xc3\xa9 kept") << "[end-entry]";
  const std::string xml = c.FinishXml();
  const auto lines = EntryLines(xml);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0],
            "\t<line level=\"0\" description= \"error opening in/a&amp;b&lt;1&gt;.asc "
            "&quot;x&quot;? [end-entry] kept\"/>");
  EXPECT_TRUE(ParsesAsXml(xml)) << xml;
}

TEST(DiagnosticsLog, PrefixInsideAnEntryStartsANewElement) {
  CapturedLog c;
  c.log() << "INFO: first "
          << "WARNING: second"
          << "[end-entry]";
  EXPECT_EQ(c.console(), "first second\n(mpi-rank  0) ");
  EXPECT_EQ(EntryLines(c.FinishXml()),
            (std::vector<std::string>{"\t<line level=\"3\" description= \"first \"/>",
                                      "\t<line level=\"2\" description= \"second\"/>"}));
}

TEST(DiagnosticsLog, LoneEndMarkerAndOpenEntryAtTheEnd) {
  CapturedLog c;
  c.log() << "[end-entry]";
  c.log() << "INFO: never ended";
  EXPECT_EQ(EntryLines(c.FinishXml()),
            (std::vector<std::string>{"\t<line level=\"4\" description= \"\"/>",
                                      "\t<line level=\"3\" description= \"never ended\"/>"}));
}

TEST(DiagnosticsLog, WidthAppliesToTheNextItem) {
  CapturedLog c;
  c.log() << "INFO: [" << std::setw(5) << 42 << "]"
          << "[end-entry]";
  EXPECT_EQ(c.console(), "[   42]\n(mpi-rank  0) ");
  EXPECT_EQ(EntryLines(c.FinishXml())[0], "\t<line level=\"3\" description= \"[   42]\"/>");
}

TEST(DiagnosticsLog, FileNamesCarryTheProcessNumberUnderMpi) {
  struct Case {
    const char* given;
    int rank;
    bool mpi;
    const char* expected;
  };
  const Case cases[] = {{"out/run.main.xml", 0, true, "out/run.main_0.xml"},
                        {"run.diag", 0, true, "run_0.xml"},
                        {"diag", 2, true, "diag_2.xml"},
                        {"", 0, true, "Kalmo_Diag_0.xml"},
                        {"./diag", 0, true, "./diag_0.xml"},
                        {"out/run.main.xml", 0, false, "out/run.main.xml"},
                        {"", 0, false, "Kalmo_Diag.xml"}};
  for (const Case& k : cases)
    EXPECT_EQ(DiagnosticsLog::FileNameFor(k.given, k.rank, k.mpi), k.expected) << k.given;
}

TEST(DiagnosticsLog, OtherProcessesWriteNothing) {
  kalmo_test::TempDir dir;
  std::ostringstream console;
  {
    DiagnosticsLog log(dir.file("d.xml"), 4, console, 1, 2, true);
    log << "INFO: hello"
        << "[end-entry]";
  }
  EXPECT_EQ(console.str(), "");
  EXPECT_FALSE(kalmo_test::FileExists(dir.file("d_1.xml")));
}

// The error that ends a job is often found on a process other than 0, whose
// abort ends process 0 before it could write anything: that process says why
// on its error stream, and only then.
TEST(DiagnosticsLog, OtherProcessesSayTheirFatalEntriesOnTheErrorStream) {
  kalmo_test::TempDir dir;
  std::ostringstream console, errors;
  {
    DiagnosticsLog log(dir.file("d.xml"), 4, console, 2, 3, true, errors);
    log << "WARNING: not this"
        << "[end-entry]";
    log << "FATAL: impossible value in grid " << std::string("a.asc") << ", row " << 30 << ": "
        << 1.5 << " read"
        << "[end-entry]";
    log << "INFO: nor this"
        << "[end-entry]";
    log << "FATAL: left open at the end";
  }
  EXPECT_EQ(console.str(), "");
  EXPECT_EQ(errors.str(),
            "(mpi-rank  2) FATAL: impossible value in grid a.asc, row 30: 1.5 read\n"
            "(mpi-rank  2) FATAL: left open at the end\n");
  EXPECT_FALSE(kalmo_test::FileExists(dir.file("d_2.xml")));

  std::ostringstream first;
  {
    DiagnosticsLog log(dir.file("e.xml"), 4, console, 0, 3, true, first);
    log << "FATAL: on process 0 in the log"
        << "[end-entry]";
  }
  EXPECT_EQ(first.str(), "");
}

// An unbuffered stream, as stderr is, that keeps every write apart.
class WriteRecorder : public std::streambuf {
 public:
  std::vector<std::string> writes;

 protected:
  std::streamsize xsputn(const char* text, std::streamsize count) override {
    writes.emplace_back(text, static_cast<std::size_t>(count));
    return count;
  }
  int_type overflow(int_type c) override {
    if (c != traits_type::eof()) writes.emplace_back(1, traits_type::to_char_type(c));
    return c;
  }
};

// The launcher merges the error streams of a job's processes write by write:
// an entry in pieces could take another process's line inside it.
TEST(DiagnosticsLog, AFatalEntryOfAnotherProcessLeavesInOneWrite) {
  kalmo_test::TempDir dir;
  std::ostringstream console;
  WriteRecorder recorder;
  std::ostream errors(&recorder);
  {
    DiagnosticsLog log(dir.file("d.xml"), 4, console, 1, 2, true, errors);
    log << "FATAL: impossible value in grid " << std::string("a.asc") << ", row " << 30
        << "[end-entry]";
  }
  EXPECT_EQ(recorder.writes, std::vector<std::string>{
                                 "(mpi-rank  1) FATAL: impossible value in grid a.asc, row 30\n"});
}

TEST(DiagnosticsLog, UnwritableNameFallsBackToDefault) {
  kalmo_test::TempDir dir;
  const std::string cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  std::ostringstream console;
  {
    DiagnosticsLog log(dir.file("missing/dir/d.xml"), 4, console, 0, 1, false);
    EXPECT_EQ(log.FileName(), "Kalmo_Diag.xml");
  }
  std::filesystem::current_path(cwd);
  EXPECT_NE(console.str().find("error opening diagnostics output file"), std::string::npos);
  EXPECT_TRUE(kalmo_test::FileExists(dir.file("Kalmo_Diag.xml")));
}

TEST(DiagnosticsLog, GuardedEntriesFromThreadsNeverInterleave) {
  CapturedLog c;
#pragma omp parallel for num_threads(8)
  for (int i = 0; i < 400; ++i) {
    DiagnosticsLog::EntryGuard guard(c.log());
    c.log() << "WARNING: cell " << i << " of thread " << omp_get_thread_num() << " done"
            << "[end-entry]";
  }
  const auto lines = EntryLines(c.FinishXml());
  ASSERT_EQ(lines.size(), 400u);
  const std::regex whole("\t<line level=\"2\" description= \"cell \\d+ of thread \\d+ done\"/>");
  for (const std::string& line : lines) EXPECT_TRUE(std::regex_match(line, whole)) << line;
}

TEST(DiagnosticsLog, GuardIsReleasedWhenAThrowLeavesTheEntryOpen) {
  CapturedLog c;
  try {
    DiagnosticsLog::EntryGuard guard(c.log());
    c.log() << "FATAL: half an entry";
    throw 33;
  } catch (int) {
  }
  bool taken = false;
  std::thread other([&] {
    DiagnosticsLog::EntryGuard guard(c.log());
    taken = true;
  });
  other.join();
  EXPECT_TRUE(taken);
}

// The file on a full disk: the log cannot say in it that it failed, so the
// console, which still takes every entry, names it, and 18 ends the run as
// for any other output. Before, the entries were lost without a word and the
// run ended well. Linked to /dev/full the file takes not even its head; under
// a limit of its size (as a disk that fills during the run) it takes the
// entries before.
TEST(DiagnosticsLog, AFileThatTakesNoMoreStopsTheRunWith18NamingItOnTheConsole) {
  kalmo_test::TempDir dir;
  const std::string full = dir.file("full.xml");
  std::filesystem::create_symlink("/dev/full", full);
  std::ostringstream console;
  EXPECT_EQ(kalmo_test::ThrownCode([&] { DiagnosticsLog log(full, 4, console, 0, 1, false); }), 18);
  EXPECT_NE(console.str().find("write error " + full + " !"), std::string::npos) << console.str();

  const std::string filling = dir.file("filling.xml");
  console.str("");
  rlimit limit{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &limit), 0);
  const auto signal = std::signal(SIGXFSZ, SIG_IGN);
  const rlimit small{4096, limit.rlim_max};
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  int code = -1, entries = 0;
  {
    DiagnosticsLog log(filling, 4, console, 0, 1, false);
    for (; entries < 200 && !log.FileFailed(); ++entries) {
      EXPECT_EQ(kalmo_test::ThrownCode([&] { log.CheckFile(); }), 0);
      log << "INFO: step " << entries << " of the run"
          << "[end-entry]";
    }
    code = kalmo_test::ThrownCode([&] { log.CheckFile(); });
  }
  setrlimit(RLIMIT_FSIZE, &limit);
  std::signal(SIGXFSZ, signal);
  EXPECT_EQ(code, 18);
  EXPECT_GT(entries, 20);
  EXPECT_LT(entries, 200);
  EXPECT_NE(console.str().find("write error " + filling + " !"), std::string::npos);
  EXPECT_LE(std::filesystem::file_size(filling), 4096u);
}

// The last entries and the finish line, written after the run's last check:
// where they do not reach the file (a disk that fills just then), the
// console says so and a program that would end well ends with 18; an
// earlier code stands, as the first cause. Before, the program ended with
// its code, said nothing, and the file lacked its closing element. A file
// that took everything is whole XML and leaves the code as it was.
TEST(DiagnosticsLog, AnEndThatMissesTheFileIsSaidOnTheConsoleAndEndsAWellEndingProgramWith18) {
  struct Case {
    int code;
    bool full;
    int ends;
  };
  const Case cases[] = {{0, true, 18}, {17, true, 17}, {0, false, 0}, {99, false, 99}};
  for (const Case& k : cases) {
    SCOPED_TRACE(std::to_string(k.code) + (k.full ? " on a full disk" : ""));
    kalmo_test::TempDir dir;
    const std::string path = dir.file("end.xml");
    std::ostringstream console;
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto signal = std::signal(SIGXFSZ, SIG_IGN);
    int ended = -1;
    {
      DiagnosticsLog log(path, 4, console, 0, 1, false);
      log << "INFO: the run's last entry"
          << "[end-entry]";
      // The disk fills at this size: the finish line no longer fits.
      const rlimit full{static_cast<rlim_t>(std::filesystem::file_size(path)), saved.rlim_max};
      if (k.full) {
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &full), 0);
      }
      log << "exitcode " << k.code << "[end-entry]";
      ended = log.Finish(k.code);
      setrlimit(RLIMIT_FSIZE, &saved);
      log << "INFO: after the end, the console alone"
          << "[end-entry]";
    }
    std::signal(SIGXFSZ, signal);
    EXPECT_EQ(ended, k.ends);
    const std::string xml = kalmo_test::ReadTextFile(path);
    const bool said = console.str().find("write error " + path + " !") != std::string::npos;
    EXPECT_EQ(said, k.full) << console.str();
    EXPECT_EQ(console.str().find("exitcode 18") != std::string::npos, k.ends == 18 && k.full)
        << console.str();
    EXPECT_EQ(ParsesAsXml(xml), !k.full) << xml;
    EXPECT_EQ(xml.find("after the end"), std::string::npos);
    if (!k.full) {
      EXPECT_TRUE(xml.ends_with("</Diag>\n"));
    }
  }
}

// The console is the log's other half: where it takes no more (standard
// output on a full disk), the file and the error stream name it. The set-up's
// check stops the run with 18; a step's check lets the run keep its outputs
// (a console that goes with its launcher), and the run ends with 18, its file
// whole.
TEST(DiagnosticsLog, AConsoleThatTakesNoMoreEndsTheRunWith18NamedInTheFileAndOnTheErrorStream) {
  kalmo_test::TempDir dir;
  const std::string path = dir.file("d.xml");
  std::ostringstream console, errors;
  int checked = -1, setUp = -1, ended = -1;
  {
    DiagnosticsLog log(path, 4, console, 0, 1, false, errors);
    log << "INFO: a step"
        << "[end-entry]";
    EXPECT_EQ(kalmo_test::ThrownCode([&] { log.CheckFileAndConsole(); }), 0);
    console.setstate(std::ios::badbit);
    log << "INFO: the next step"
        << "[end-entry]";
    checked = kalmo_test::ThrownCode([&] { log.CheckFile(); });
    setUp = kalmo_test::ThrownCode([&] { log.CheckFileAndConsole(); });
    ended = log.Finish(0);
  }
  EXPECT_EQ(checked, 0);
  EXPECT_EQ(setUp, 18);
  EXPECT_EQ(ended, 18);
  EXPECT_EQ(errors.str(), "(mpi-rank  0) FATAL: write error the console !\n");
  const std::string xml = kalmo_test::ReadTextFile(path);
  EXPECT_NE(xml.find("<line level=\"0\" description= \"write error the console !\"/>"),
            std::string::npos)
      << xml;
  EXPECT_NE(xml.find("the next step"), std::string::npos);
  EXPECT_TRUE(ParsesAsXml(xml)) << xml;
}

// A text log of its own that lost lines on a process other than 0: only
// that process knows, and its WARNING reaches its error stream. Before, the
// WARNING went to the log, which writes nothing there, and the loss was
// silent.
TEST(DiagnosticsLog, AWarningOfAnotherProcessOfItsTextLogReachesItsErrorStream) {
  kalmo_test::TempDir dir;
  const std::string full = dir.file("modell_1.log");
  std::filesystem::create_symlink("/dev/full", full);
  std::ostringstream console, errors;
  {
    DiagnosticsLog log(dir.file("d.xml"), 4, console, 1, 2, true, errors);
    TextLog::Append(log, full, "soil water content at model-start: 1.5 mm\n");
  }
  EXPECT_EQ(console.str(), "");
  EXPECT_EQ(errors.str(), "(mpi-rank  1) WARNING: write error " + full +
                              ": lines of the text log are lost, the run goes on\n");
}
