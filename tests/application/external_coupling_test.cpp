/*
 * Checks how a run trades grids and zonal statistics with another model through files, from the
 * text of the control file's coupling section to a two-day exchange with a Python partner. Set-up
 * reads the section into coupling settings, BindCouplingNames then ties their names to the run's
 * grids and statistics entries, and from there StartOfStep waits for input while EndOfStep writes
 * the results and the semaphore. Binding therefore comes after set-up and before the first step.
 * Signal handling and the held outputs are shared by the whole process, so the tests that change
 * them put them back before they end.
 */
#include "application/external_coupling.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <ctime>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>

#include "framework/held_outputs.h"
#include "framework/interrupt_signals.h"
#include "framework/routstatistic.h"
#include "serial_reader.h"
#include "set_up_control_file.h"

using kalmo_test::BasinOptions;
using kalmo_test::SetUpReader;
using kalmo_test::TempDir;

namespace {

// A coupling section of the values given, one a line.
std::string Section(const std::vector<std::string>& lines) {
  // Each entry ends in a line break, so an empty string gives a blank line, while an empty list
  // leaves the bare header.
  std::string text = "[ExternalCoupling]\n";
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// A valid section that other tests alter by index: 0 is the mode, 2 the wait, 3 the period, 7 the
// second read grid's rename code, 9 the write grid, 11 the statistic. The numbers at 5, 8 and 10
// count the entries that follow, so adding an entry means raising its count and shifting those
// indices.
std::vector<std::string> FullSection() {
  return {"1 coupling mode",
          "sync.txt synchronisation file",
          "250 wait",
          "D period",
          "60 the other model's step",
          "2 read grids",
          "gw.asc GWTableExtern 0 1 rain.asc dem 2",
          "5 rest of the line skipped",
          "1 write grid",
          "out.asc dem Sum   comment",
          "1 statistic",
          "stat.txt height_submodel Mean",
          "semaphore.txt",
          "ready"};
}

// Runs the set-up on a basin holding the section and keeps its result in code instead of asserting
// it, so that a test can expect a refusal. The folder is declared before the reader and so
// outlives it. Check code before using d().
struct CouplingBasin {
  TempDir dir;
  std::unique_ptr<SetUpReader> run;
  int code = 0;
  explicit CouplingBasin(const std::string& section, const std::vector<std::string>& grids = {}) {
    BasinOptions o;
    o.standardGrids = grids;
    o.extraSections = section;
    run = std::make_unique<SetUpReader>(kalmo_test::WriteBasin(dir.path(), o));
    code = run->Run();
  }
  defaultini& d() { return *run->d; }
};

// Counts the calling thread alone: neither time asleep nor the work of a partner thread enters it,
// which is what lets a test tell sleeping from spinning.
std::int64_t ThreadCpuNanoseconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Runs a shell command beside the test; joined when it goes out of scope.
class Beside {
 public:
  // The thread writes output_ and status_ through this, so thread_ has to stay the last member:
  // the other two are then constructed before the command can finish.
  explicit Beside(const std::string& command)
      : thread_([command, this] { output_ = kalmo_test::RunCommand(command, &status_); }) {}
  // Destroying a std::thread that is still joinable ends the program, and a failed ASSERT leaves a
  // test early, so the join has to happen here too.
  ~Beside() { Join(); }
  // May be called more than once: after the first join the thread is no longer joinable, and the
  // destructor's call does nothing.
  void Join() {
    if (thread_.joinable()) thread_.join();
  }
  // Joins first, since the thread may still be writing the string.
  const std::string& Output() {
    Join();
    return output_;
  }

 private:
  std::string output_;
  int status_ = 0;
  std::thread thread_;
};

// The code is put between double quotes for the shell, so it must hold none itself; the callers
// quote Python strings with single quotes.
std::string Python(const std::string& code) {
  return std::string(KALMO_TEST_PYTHON) + " -c \"" + code + "\"";
}

}  // namespace

// Follows each value of the full section into the settings, then checks the modes that switch the
// exchange off.
TEST(ExternalCoupling, SettingsOfTheSection) {
  CouplingBasin b(Section(FullSection()));
  ASSERT_EQ(b.code, 0) << b.run->console();
  defaultini& d = b.d();
  const CouplingSettings& c = d.Coupling();
  EXPECT_TRUE(d.IsCouplingActive());
  EXPECT_EQ(d.GetSynchronisationFileName(), "sync.txt");
  EXPECT_EQ(d.GetWaitInterval(), 250);
  EXPECT_EQ(d.GetCouplingPeriod(), 'D');
  EXPECT_EQ(d.GetExternalTimeStep(), 60);
  ASSERT_EQ(c.readGrids.size(), 2u);
  EXPECT_EQ(c.readGrids[0].fileName, "gw.asc");
  EXPECT_EQ(c.readGrids[0].renameCode, 1);
  // The second entry follows on the first one's line.
  EXPECT_EQ(c.readGrids[1].fileName, "rain.asc");
  // The entries are read value by value across line ends: "rain.asc dem 2" stands at the end of
  // the first grid's line, the rename code 5 comes from the next line, and the words after the 5
  // are dropped.
  EXPECT_EQ(c.readGrids[1].internalName, "dem");
  EXPECT_EQ(c.readGrids[1].fillCode, 2);
  EXPECT_EQ(c.readGrids[1].renameCode, 5);
  EXPECT_TRUE(d.HasExternalGroundwaterTable());
  ASSERT_EQ(c.writeGrids.size(), 1u);
  EXPECT_EQ(c.writeGrids[0].writeCode, "Sum");
  // A summing code comes with an accumulator; a code such as "current" has none, as
  // AnotherWriteCodeSendsTheStepsValueAndIsNamed shows.
  EXPECT_NE(c.writeGrids[0].accumulator, nullptr);
  ASSERT_EQ(c.statistics.size(), 1u);
  EXPECT_EQ(c.statistics[0].writeCode, "Mean");
  EXPECT_EQ(d.GetSemaphoreFileName(), "semaphore.txt");
  EXPECT_EQ(d.GetSemaphoreContent(), "ready");

  // Mode 2 reads the section without exchanging; mode 0 and no section: off.
  std::vector<std::string> two = FullSection();
  // Only the mode changes, so the two read grids still arrive although the coupling is off.
  two[0] = "2";
  CouplingBasin second(Section(two));
  ASSERT_EQ(second.code, 0);
  EXPECT_FALSE(second.d().IsCouplingActive());
  EXPECT_EQ(second.d().Coupling().readGrids.size(), 2u);
  // Mode 0 stops the reading at once, so the line after it may hold anything; the empty string
  // leaves the section out of the control file altogether.
  for (const std::string& off : {Section({"0", "this is not read"}), std::string()}) {
    CouplingBasin none(off);
    ASSERT_EQ(none.code, 0);
    EXPECT_FALSE(none.d().IsCouplingActive());
    EXPECT_EQ(none.d().Coupling().couplingMode, 0);
    EXPECT_TRUE(none.d().Coupling().readGrids.empty());
    ExternalCoupling exchange(none.run->log);
    // No synchronisation file exists here, so a step that waited for one would hang the test; an
    // inactive coupling has to return false straight away.
    EXPECT_FALSE(exchange.StartOfStep(none.d(), {0, 1, 1, 2001}));
    // Empty tables bind.
    EXPECT_EQ(kalmo_test::ThrownCode([&] { none.d().BindCouplingNames(nullptr, 0); }), 0);
  }
}

// Each case spoils one line of the valid section and expects the exit code and the part of the
// message that tells the user where to look.
TEST(ExternalCoupling, ErrorsOfTheSection) {
  struct Case {
    int line;  // of FullSection to replace
    std::string text;
    int code;
    std::string message;
  };
  // Fifty characters are too many for a write code: it is refused with the general reading error,
  // not with the list of known codes that a misspelt one gets.
  const std::string longCode(50, 'S');
  for (const Case& k : {
           // The period letter must be the first character of its line: a blank before a valid D
           // is refused just as an unknown letter or an empty line is.
           Case{3, " D", 10,
                "error reading Coupling Mode (I, H, D, M or Y) for external gw table grid "
                "defaults\npossible reason: parameter missing or a linefeed \nbefore the end of "
                "the parameter block"},
           Case{3, "W", 10, "error reading Coupling Mode"},
           Case{3, "", 10, "error reading Coupling Mode"},
           Case{7, "none", 10,
                "error reading external (read) grid name/entity/fill code/rename code defaults"},
           Case{9, "out.asc dem " + longCode, 10,
                "error reading external (write) grid name/entity/Writecode"},
           Case{11, "stat.txt name", 10,
                "error reading external (write) Statfile name/entity/writecode"},
           Case{2, "soon", 17, "wait interval for scanning for external grids"},
           // Codes like a known one sent the step's value instead of a sum.
           Case{9, "out.asc dem sum", 10,
                ", section [ExternalCoupling], write grid "
                "out.asc: \"sum\" read, expected Sum, Mean, SumTotal, SumTotal_D, SumTotal_M, "
                "SumTotal_DM, SumTotal_Y, SumTotal_MY or SumTotal_DMY; did you mean Sum, "},
           Case{9, "out.asc dem SumTotal_DY", 10, "write grid out.asc: \"SumTotal_DY\" read"},
           Case{11, "stat.txt height_submodel Means", 10,
                "statistic stat.txt: \"Means\" read, expected Sum"},
       }) {
    std::vector<std::string> lines = FullSection();
    lines[static_cast<std::size_t>(k.line)] = k.text;
    // Values are read across line ends, so with the later lines in place the statistic lacking its
    // write code would take "semaphore.txt" for it. Twelve lines end the section at index 11.
    if (k.line == 11) lines.resize(12);
    CouplingBasin b(Section(lines));
    EXPECT_EQ(b.code, k.code) << k.text;
    EXPECT_TRUE(b.run->Logged(k.message)) << k.text << "\n" << b.run->console();
  }
}

// "sum", "SumTotal_DY" and "Means" resemble known codes and are refused in ErrorsOfTheSection;
// "current" resembles none, so it is accepted with a log entry saying what will be written.
TEST(ExternalCoupling, AnotherWriteCodeSendsTheStepsValueAndIsNamed) {
  std::vector<std::string> lines = FullSection();
  lines[9] = "out.asc dem current";
  CouplingBasin b(Section(lines));
  ASSERT_EQ(b.code, 0) << b.run->console();
  EXPECT_EQ(b.d().Coupling().writeGrids[0].writeCode, "current");
  EXPECT_EQ(b.d().Coupling().writeGrids[0].accumulator, nullptr);
  EXPECT_TRUE(b.run->Logged(
      ", section [ExternalCoupling], write grid out.asc: \"current\" "
      "read, expected Sum, Mean, SumTotal, SumTotal_D, SumTotal_M, SumTotal_DM, SumTotal_Y, "
      "SumTotal_MY or SumTotal_DMY: the value of each period's last step is written, neither "
      "summed nor averaged"))
      << b.run->console();
}

// Set-up accepts names it cannot resolve, so b.code is 0 in each case; only the binding looks them
// up, with a code of its own for a read grid (1003), a write grid (1004) and a statistic (1005).
TEST(ExternalCoupling, BindingToGridsAndStatistics) {
  // One entry in each of the three tables, so a refusal can come from only one place.
  auto section = [](const std::string& read, const std::string& write, const std::string& stat) {
    return Section({"1", "sync.txt", "100", "I", "60", "1", read, "1", write, "1", stat,
                    "semaphore.txt", "ready"});
  };
  struct Case {
    std::string read, write, stat;
    int code;
    std::string message;
  };
  for (const Case& k : {
           Case{"gw.asc Dem 0 1", "out.asc dem Sum", "s.txt snow_model x", 1003,
                "error looking for internal grid to read from gw.asc, with internal name "
                "\"Dem\"\npossible reason: internal name of the grid is wrong (case sensitive!)"},
           Case{"gw.asc dem 0 1", "out.asc nothing Sum", "s.txt snow_model x", 1004,
                "error looking for internal grid to write to out.asc with internal name "
                "\"nothing\""},
           Case{"gw.asc dem 0 1", "out.asc dem Sum", "s.txt glacier x", 1005,
                "error looking for zonal statistic with internal name \"glacier\"\npossible "
                "reason: name of the statistic entity is wrong (case sensitive!)"},
           // Both labels hold it: the first entered is bound.
           Case{"gw.asc dem 0 1", "out.asc dem Sum", "s.txt snow_model x", 0, ""},
       }) {
    // The basin registers the one grid "dem", which is why "Dem" and "nothing" find no match.
    CouplingBasin b(section(k.read, k.write, k.stat), {"dem.asc dem 0"});
    ASSERT_EQ(b.code, 0) << b.run->console();
    // Two labels hold "snow_model"; a blank counts as an underscore.
    StatisticsRegistry registry;
    // The registry holds pointers to the labels and value arrays, so these locals have to live
    // until the binding and the checks are done.
    const std::string first = "temperature_submodel:snow model", second = "snow_model_2";
    double values[3] = {}, sums[3] = {};
    registry[0].label = &first;
    registry[1].label = &second;
    for (int i : {0, 1}) {
      registry[i].currentValues = values;
      registry[i].columnSums = sums;
    }
    EXPECT_EQ(kalmo_test::ThrownCode(
                  [&] { b.d().BindCouplingNames(registry.data(), StatisticsRegistry::kCapacity); }),
              k.code);
    if (k.code != 0) {
      EXPECT_TRUE(b.run->Logged(k.message)) << b.run->console();
      // A refused binding leaves nothing to compare.
      continue;
    }
    // The same pointer, not equal contents: the coupling works on the run's own grid.
    EXPECT_EQ(b.d().Coupling().readGrids[0].boundGrid, b.run->Get("dem"));
    EXPECT_EQ(b.d().Coupling().statistics[0].boundEntry.label, &first);
  }
}

// What the coupling writes for the other model is checked with the run's
// other outputs before the set-up writes any: a file in a missing folder
// refuses the run with the code of its kind, naming it.
TEST(ExternalCoupling, FilesForTheOtherModelAreCheckedBeforeTheSetUpWrites) {
  // One path in each case points into the missing folder and the other two are good, so the code
  // shows which kind of file was refused: 26 for a grid, 15 for a statistic, 18 for the semaphore.
  // The last case has three good paths and must pass.
  TempDir out;
  const std::string missing = out.file("nodir/");
  struct Case {
    std::string write, stat, semaphore;
    int code;
    std::string message;
  };
  for (const Case& k : {
           Case{missing + "out.asc", out.file("s.txt"), out.file("semaphore.txt"), 26,
                "error creating " + missing + "out.asc for writing in"},
           Case{out.file("out.asc"), missing + "s.txt", out.file("semaphore.txt"), 15,
                "error opening external statistics file " + missing + "s.txt"},
           Case{out.file("out.asc"), out.file("s.txt"), missing + "semaphore.txt", 18,
                "error writing semaphore file " + missing + "semaphore.txt"},
           Case{out.file("out.asc"), out.file("s.txt"), out.file("semaphore.txt"), 0, ""},
       }) {
    SCOPED_TRACE(k.message);
    // The "0" is the count of read grids, so the next value is already the count of write grids.
    CouplingBasin b(Section({"1", "sync.txt", "100", "I", "60", "0", "1", k.write + " dem Sum", "1",
                             k.stat + " snow_model Mean", k.semaphore, "ready"}),
                    {"dem.asc dem 0"});
    ASSERT_EQ(b.code, 0) << b.run->console();
    StatisticsRegistry registry;
    const std::string label = "temperature_submodel:snow_model";
    double values[3] = {}, sums[3] = {};
    registry[0].label = &label;
    registry[0].currentValues = values;
    registry[0].columnSums = sums;
    // Holding has to start before the binding, for the coupling's files to be among those that
    // Check goes through. Drop then empties the list, or this case's paths would be checked again
    // in the next one.
    held_outputs::Hold();
    b.d().BindCouplingNames(registry.data(), StatisticsRegistry::kCapacity);
    EXPECT_EQ(kalmo_test::ThrownCode([&] { held_outputs::Check(*b.d().log); }), k.code);
    held_outputs::Drop();
    if (k.code != 0) {
      EXPECT_TRUE(b.run->Logged(k.message)) << b.run->console();
    }
    // Holds for the case that passes as well: checking a path must not leave a grid file behind.
    EXPECT_FALSE(std::filesystem::exists(out.file("out.asc")));
  }
}

// Covers content, permissions, replacement and failure of the semaphore, and counts the folder's
// files to see that nothing else is left in it.
TEST(ExternalCoupling, SemaphoreFileWrittenWhole) {
  TempDir dir;
  kalmo_test::CapturedLog captured;
  ExternalCoupling exchange(&captured.log());
  const std::string name = dir.file("semaphore.txt");
  exchange.WriteSemaphoreFile(name, "ready_for_period");
  EXPECT_EQ(kalmo_test::ReadTextFile(name), "ready_for_period");
  struct stat info {};
  ASSERT_EQ(stat(name.c_str(), &info), 0);
  // The mask can only be read by setting another, so it is set to 0 and put back at once. The file
  // must have the rights of any newly created one, for example 0644 under a mask of 022.
  const mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(info.st_mode & 0777, 0666 & ~mask);
  // Written again over the old one; no temporary file stays behind.
  exchange.WriteSemaphoreFile(name, "x");
  EXPECT_EQ(kalmo_test::ReadTextFile(name), "x");
  int files = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path()))
    ++files;
  EXPECT_EQ(files, 1);

  // A directory that does not exist, and a target that is a directory.
  std::filesystem::create_directory(dir.file("taken"));
  // The two targets fail for different reasons, a folder that is not there and a name held by a
  // directory, yet both must end in the documented code and name the path.
  for (const std::string& bad : {dir.file("none/semaphore.txt"), dir.file("taken")}) {
    EXPECT_EQ(kalmo_test::ThrownCode([&] { exchange.WriteSemaphoreFile(bad, "ready"); }),
              kalmo_test::DocumentedOutputCode("semaphore file of the external coupling", 1));
    EXPECT_NE(captured.console().find("error writing semaphore file " + bad), std::string::npos)
        << captured.console();
  }
  files = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path()))
    ++files;
  // The semaphore and the directory "taken": the failed writes left no temporary file either.
  EXPECT_EQ(files, 2);
}

// Compares the time waited with the processor time this thread used for it; both clocks start
// before the partner does.
TEST(ExternalCoupling, WaitingSleepsUntilTheFileAppears) {
  TempDir dir;
  kalmo_test::CapturedLog captured;
  ExternalCoupling exchange(&captured.log());
  const std::string name = dir.file("sync.txt");
  const auto start = std::chrono::steady_clock::now();
  const std::int64_t cpu = ThreadCpuNanoseconds();
  Beside partner(Python("import time; time.sleep(0.6); open('" + name + "', 'w').write('go')"));
  // The interval is in clock ticks, as the 600 times CLOCKS_PER_SEC for ten minutes in
  // CtrlCReachesALongWait shows. Where a second has a million ticks, 100 means a look every tenth
  // of a millisecond, short enough for a careless wait to show up as load.
  EXPECT_EQ(exchange.WaitForFile(name, 100), 1);
  const double waited = Seconds(start);
  const double busy = static_cast<double>(ThreadCpuNanoseconds() - cpu) * 1e-9;
  // The partner sleeps 0.6 s before it writes, so a wait below 0.5 s would mean the file was
  // reported before it existed.
  EXPECT_GE(waited, 0.5);
  // Polling a spinning clock would take the whole wait.
  EXPECT_LT(busy, 0.25 * waited) << busy << " s of " << waited;
  EXPECT_NE(captured.console().find("waiting for external synchronisation file " + name + "..."),
            std::string::npos);
  EXPECT_NE(captured.console().find("found it! "), std::string::npos);
  RestoreDefaultInterrupt();
}

// Of the replies, only 2 cancels the run, with code 98. A 1 goes on waiting and keeps the request
// pending; blanks with a letter, another number or no reply at all go on waiting and drop it.
TEST(ExternalCoupling, CtrlCWhileWaiting) {
  TempDir dir;
  const std::string name = dir.file("sync.txt");
  struct Case {
    std::string replies;
    int code, kept;
  };
  for (const Case& k :
       {Case{"2", 98, 0}, Case{" x", 0, 0}, Case{"7", 0, 0}, Case{"1", 0, 1}, Case{"", 0, 0}}) {
    kalmo_test::CapturedLog captured;
    // Stands in for the keyboard; the empty string is an input that has already ended.
    std::istringstream replies(k.replies);
    ExternalCoupling exchange(&captured.log(), &replies);
    ArmInterruptHandler();
    // raise returns only after the handler has run, so the request is pending before the wait
    // begins.
    std::raise(SIGINT);
    ASSERT_EQ(InterruptRequest(), 1);
    // The file appears a second later, unless the run is cancelled: the first
    // look, which must miss it, comes long before even on a loaded machine.
    Beside partner(Python("import time; time.sleep(1); open('" + name + "', 'w').write('go')"));
    EXPECT_EQ(kalmo_test::ThrownCode([&] { exchange.WaitForFile(name, 1000); }), k.code)
        << k.replies;
    // The cancelled case returns long before its partner writes. Without the join the file could
    // appear after the removal below, and the next case would find it at its first look.
    partner.Join();
    std::remove(name.c_str());
    const std::string log = captured.console();
    EXPECT_NE(log.find("Ctrl-C pressed while waiting for " + name +
                       "\nCancel the model? \n0 = no (continue)\n2 = cancel now without saving "
                       "buffers!\n\nchoose one of the above options: "),
              std::string::npos)
        << log;
    // First and last occurrence agree: the question is put once, not again at each look.
    EXPECT_EQ(log.find("Ctrl-C pressed") == log.rfind("Ctrl-C pressed"), true);
    EXPECT_EQ(
        log.find("Exception in Modellapplication::WaitForFile() caught!") != std::string::npos,
        k.code == 98);
    // ThrownCode gives 0 both for the dropped and for the kept request, so only this tells the
    // reply 1 from the others.
    EXPECT_EQ(InterruptRequest(), k.kept) << k.replies;
    ClearInterruptRequest();
  }
  RestoreDefaultInterrupt();
}

// The pending request has to break into a sleep, not merely be noticed between two looks: with ten
// minutes between looks, a wait that slept through would miss the 30 s limit by far.
TEST(ExternalCoupling, CtrlCReachesALongWait) {
  TempDir dir;
  kalmo_test::CapturedLog captured;
  std::istringstream replies("2");
  ExternalCoupling exchange(&captured.log(), &replies);
  // Must come before the sender starts, since the default action of SIGINT would end the test
  // program.
  ArmInterruptHandler();
  const auto start = std::chrono::steady_clock::now();
  // Ten minutes between two looks; the signal comes from another process.
  Beside sender(Python("import os, signal, time; time.sleep(0.3); os.kill(" +
                       std::to_string(getpid()) + ", signal.SIGINT)"));
  EXPECT_EQ(kalmo_test::ThrownCode(
                [&] { exchange.WaitForFile(dir.file("never"), 600LL * CLOCKS_PER_SEC); }),
            98);
  EXPECT_LT(Seconds(start), 30.0);
  // Joined before the default action returns, so that no late signal can meet it.
  sender.Join();
  ClearInterruptRequest();
  RestoreDefaultInterrupt();
}

// Writes the statistics of three kinds of table, a zonal one, one holding the total alone and a
// routing one, and compares the files line by line.
TEST(ExternalCoupling, StatisticsKeepEveryZone) {
  TempDir dir;
  kalmo_test::CapturedLog captured;
  StatisticsRegistry registry;
  // Zones count from 1, so entry 0 is spare; the three zones carry the numbers 11, 12 and 13 that
  // head the lines of the files.
  std::vector<ZoneRecord> zones(4);
  for (int z = 1; z <= 3; ++z) zones[static_cast<std::size_t>(z)].zonenwert = 10 + z;
  const std::vector<double> weights = {1, 0.2, 0.3, 0.5};
  const std::string out = dir.path() + "/";
  // Builds a table and enters it in the registry under a label made of its name and "module", such
  // as "zonal_submodel:module". Code 2001 gives the zones, 1001 the total alone.
  auto table = [&](const std::string& name, int code, bool routing) {
    int failure = 0;
    std::string file = name + ".txt";
    std::unique_ptr<zonalstatistic> t;
    if (routing)
      t = std::make_unique<routstatistic>(
          failure, &captured.log(), registry.data(), StatisticsRegistry::kCapacity, nullptr, 1, 1,
          zones.data(), weights.data(), 3, code, 3, file, &out, 0, std::vector<int>{0});
    else
      t = std::make_unique<zonalstatistic>(
          failure, &captured.log(), registry.data(), StatisticsRegistry::kCapacity, nullptr, 1, 1,
          zones.data(), 3, code, 3, file, &out, 0, std::vector<int>{0});
    t->WriteHeader(name, "module", registry.data(), StatisticsRegistry::kCapacity);
    return t;
  };
  const auto zonal = table("zonal", 2001, false);
  const auto total = table("total", 1001, false);
  const auto routed = table("discharge", 2001, true);
  // Current values 1, 2, 3 ... in every column of every table.
  for (int i = 0; registry[i].InUse(); ++i)
    for (int c = 1; c <= registry[i].valueCount; ++c) registry[i].currentValues[c] = c;

  // One character over the hundred that a heading shows, so the file must carry a hundred of them
  // and then three dots.
  const std::string label101 = std::string(101, 'L');
  GridRegistry grids;
  int errorWord = 0;
  defaultini d(errorWord, &captured.log(), "", registry.data(), StatisticsRegistry::kCapacity,
               defaultini::kRichardsVariant, grids.data());
  d.DomainUnderSetUp().nzones = 3;
  CouplingSettings settings;
  for (const char* name : {"zonal_submodel", "total_submodel", "discharge_submodel:module",
                           "discharge_submodel:module"}) {
    ExternalStatistic& s = settings.statistics.emplace_back();
    // Five letters give zonal.out, total.out and disch.out. The two discharge entries would share
    // the last, hence the other name for entry 3 below.
    s.fileName = dir.file(std::string(name).substr(0, 5) + ".out");
    s.statisticName = name;
    s.writeCode = "current";
  }
  settings.statistics[3].fileName = dir.file("long.out");
  d.AdoptCoupling(settings);
  d.BindCouplingNames(registry.data(), StatisticsRegistry::kCapacity);
  // The long label belongs to no registry entry and could not be found by name. It is therefore
  // put into a copy of the bound settings, which is adopted without binding again.
  settings = d.Coupling();
  settings.statistics[3].boundEntry.label = &label101;
  d.AdoptCoupling(settings);
  d.WriteExternalOutput(1, 1, 2001, true, true, true);
  // The total column is left out, but a table of the total alone keeps it,
  // and the routing's table, which has none, keeps its last subbasin.
  EXPECT_EQ(kalmo_test::ReadTextFile(dir.file("zonal.out")),
            "zonal_submodel:module; 3 zones\n11\t1\n12\t2\n13\t3\n");
  // With no zone columns the total is written as zone 0.
  EXPECT_EQ(kalmo_test::ReadTextFile(dir.file("total.out")),
            "total_submodel:module; 3 zones\n0\t1\n");
  EXPECT_EQ(kalmo_test::ReadTextFile(dir.file("disch.out")),
            "discharge_submodel:module; 3 zones\n11\t1\n12\t2\n13\t3\n");
  EXPECT_EQ(kalmo_test::ReadTextFile(dir.file("long.out")),
            std::string(100, 'L') + "...; 3 Gebiete\n11\t1\n12\t2\n13\t3\n");

  // A file that cannot be opened stops the run.
  settings.statistics.resize(1);
  settings.statistics[0].fileName = dir.file("none/zonal.out");
  d.AdoptCoupling(settings);
  EXPECT_EQ(kalmo_test::ThrownCode([&] { d.WriteExternalOutput(1, 1, 2001, true, true, true); }),
            kalmo_test::DocumentedOutputCode("statistics files of the external coupling", 1));
  EXPECT_NE(captured.console().find("error opening external statistics file " +
                                    dir.file("none/zonal.out")),
            std::string::npos);
  d.AdoptCoupling(CouplingSettings{});
}

// Runs 30 hourly steps with a daily period: 24 steps of 1 January and six of 2 January. The
// partner supplies a groundwater grid for each period and records what it finds when the semaphore
// comes.
TEST(ExternalCoupling, ExchangeWithAPartnerOverTwoDays) {
  TempDir dir;
  const std::string d0 = dir.path() + "/";
  BasinOptions o;
  // The default of 0 makes sure that the 10 and 20 seen later can only come from the partner's
  // grids.
  o.standardGrids = {"gw GWTableExtern 0 readcode = 0 defaultValue = 0",
                     "dem.asc height 0 statfile = height.txt statcode = 2001"};
  o.extraSections =
      Section({"1", d0 + "sync.txt", "100", "D", "60", "1", "gw.asc GWTableExtern 0 1", "4",
               "sum.asc height Sum", "mean.asc height Mean", "total.asc height SumTotal_DM",
               "now.asc height current", "1", d0 + "stat.txt height_submodel Sum",
               d0 + "semaphore.txt", "period_done"});
  SetUpReader run(kalmo_test::WriteBasin(dir.path(), o));
  ASSERT_EQ(run.Run(), 0) << run.console();
  defaultini& d = *run.d;
  // The coupling asks for height_submodel, so the grid statistics have to be in the registry
  // before the names are bound.
  d.CreateGridStatistics();
  d.BindCouplingNames(run.statistics.data(), StatisticsRegistry::kCapacity);
  // Period 1 offers a grid of 10 throughout, period 2 one of 20.
  for (int period : {1, 2})
    kalmo_test::WriteTextFile(
        dir.file("grid_" + std::to_string(period) + ".asc"),
        kalmo_test::AsciiGrid(kalmo_test::GridOf([&](int, int) { return 10.0 * period; })));

  Beside partner(std::string(KALMO_TEST_PYTHON) + " " +
                 kalmo_test::SourcePath("tests/ref/coupling_partner.py") + " " + dir.path() +
                 " 2 0.2");
  ExternalCoupling exchange(run.log);
  const Grid height = run.Get("height");
  const Grid gw = run.Get("GWTableExtern");
  // Hourly steps from 1 January 0 h; the data end after 6 steps of 2 January.
  ModelDate date{0, 1, 1, 2001};
  std::vector<double> gwSeen;
  for (int k = 0; k < 30; ++k) {
    // True only in a step that opens a period and so read new grids: k = 0 and k = 24.
    const bool read = exchange.StartOfStep(d, date);
    EXPECT_EQ(read, k == 0 || k == 24) << k;
    gwSeen.push_back(gw[3][3]);
    // The same value in each cell, k + 1, so a zone's mean is known without knowing its cells.
    for (int r = 1; r <= d.nrows; ++r)
      for (int c = 1; c <= d.ncols; ++c) height[r][c] = k + 1.0;
    // The order matters: the statistics of this step must stand before EndOfStep takes them into
    // the period's sums.
    d.ResetGridStatistics();
    d.AccumulateGridStatistics();
    d.WriteGridStatistics(date.hour, date.day, date.month, date.year);
    // EndOfStep gets the date of the following step and so sees the day change: after k = 23 it is
    // 2 January, 0 h. Thirty hours never leave January, so rolling the hour and the day is enough.
    ModelDate next = date;
    if (++next.hour == 24) {
      next.hour = 0;
      ++next.day;
    }
    // The last argument closes the second period after six steps, where the date alone would not.
    exchange.EndOfStep(d, next, k == 29);
    date = next;
  }
  // The partner's record is complete only once it has ended.
  partner.Join();
  EXPECT_EQ(gwSeen.front(), 10);
  EXPECT_EQ(gwSeen[23], 10);
  EXPECT_EQ(gwSeen[24], 20);
  EXPECT_EQ(gwSeen.back(), 20);

  const std::string records = kalmo_test::ReadTextFile(dir.file("partner.txt"));
  ASSERT_FALSE(records.empty());
  const mode_t mask = umask(0);
  umask(mask);
  char mode[32];
  std::snprintf(mode, sizeof mode, "mode %o\n", static_cast<unsigned>(0666 & ~mask));
  for (const char* period : {"1 ", "2 "}) {
    EXPECT_NE(records.find(std::string(period) + "semaphore [period_done]\n"), std::string::npos)
        << records;
    EXPECT_NE(records.find(std::string(period) + mode), std::string::npos) << records;
  }
  // Period 1 sums the 24 steps of 1 January, period 2 the six of 2 January.
  EXPECT_NE(
      records.find("1 statistics [height_submodel:(default); 3 zones\n1\t300\n2\t300\n3\t300\n]"),
      std::string::npos)
      << records;
  // Steps 25 to 30 add up to 165. Had the sum not been cleared after period 1, which gave 1 + 2 +
  // ... + 24 = 300, this would read 465.
  EXPECT_NE(
      records.find("2 statistics [height_submodel:(default); 3 zones\n1\t165\n2\t165\n3\t165\n]"),
      std::string::npos)
      << records;
  // The synchronisation file was gone and the grid moved to its dated name
  // each time the semaphore came; no temporary semaphore stayed.
  for (const std::string& line :
       {std::string("1 files grid_2.asc in out run.ctl run.ctl.$$$ stat.txt\n"),
        std::string("2 files in out run.ctl run.ctl.$$$ stat.txt\n")})
    EXPECT_NE(records.find(line), std::string::npos) << records;
  // The moved grid carries the date and hour at which its period starts.
  EXPECT_NE(records.find("1 input dem.asc gw.asc_2001_01_01_00_"), std::string::npos) << records;
  EXPECT_NE(records.find("gw.asc_2001_01_02_00_"), std::string::npos) << records;
  EXPECT_FALSE(kalmo_test::FileExists(dir.file("in/gw.asc")));

  // Reads a written grid back and returns a cell inside the zones, checking one outside on the
  // way. Both values are copied before the matrix is freed.
  auto cell = [&](const std::string& file) {
    Grid g = nullptr;
    d.ReadGrid(dir.path() + "/out/" + file, g, 0, true, false, 0, false, true, false, false);
    const double value = g[3][3];
    const double outside = g[1][1];
    d.FreeMatrix(g, 1, d.nrows, 1, d.ncols, d.nrows);
    // The sums and means hold nodata outside the zone grid; the current
    // grid is written as it is.
    if (file != "now.asc") {
      EXPECT_EQ(outside, kNodata) << file;
    }
    return value;
  };
  // Sum starts afresh each period, so the file holds the second one alone; SumTotal below runs on
  // through both, 300 + 165 = 465.
  EXPECT_EQ(cell("sum.asc"), 165);
  EXPECT_EQ(cell("mean.asc"), 27.5);  // 165 over the 6 steps
  EXPECT_EQ(cell("total.asc"), 465);
  EXPECT_EQ(cell("now.asc"), 30);
  // Day-end copies of both days; the month-end copy at the end of the data.
  EXPECT_EQ(cell("SumTotal_EndOf_Day_2001_01_01_total.asc"), 300);
  // The day copy is taken at the end of the data although 2 January is not over, and it holds the
  // running total, not the day's share.
  EXPECT_EQ(cell("SumTotal_EndOf_Day_2001_01_02_total.asc"), 465);
  EXPECT_EQ(cell("SumTotal_EndOf_Month_2001_01_total.asc"), 465);
  EXPECT_FALSE(
      kalmo_test::FileExists(dir.path() + "/out/SumTotal_EndOf_Month_2001_01_01_total.asc"));
  // SumTotal_DM asks for copies at the end of days and months, so the end of the data must produce
  // none for the year.
  int yearCopies = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path() + "/out"))
    if (entry.path().filename().string().find("EndOf_Year") != std::string::npos) ++yearCopies;
  EXPECT_EQ(yearCopies, 0);
}

// Calls ReadExternalGrids directly, without the waiting, to see what becomes of the files: rename
// code 0 deletes the grid file and 7 leaves it. The move under code 1 is covered by the two-day
// exchange.
TEST(ExternalCoupling, ReadGridsAreDeletedKeptOrMoved) {
  TempDir dir;
  const std::string d0 = dir.path() + "/";
  BasinOptions o;
  o.standardGrids = {"a a 0 readcode = 0 defaultValue = 0", "b b 0 readcode = 0 defaultValue = 0"};
  o.extraSections = Section({"1", d0 + "sync.txt", "100", "I", "60", "2", "a.asc a 0 0",
                             "b.asc b 0 7", "0", "0", d0 + "semaphore.txt", "ready"});
  SetUpReader run(kalmo_test::WriteBasin(dir.path(), o));
  ASSERT_EQ(run.Run(), 0) << run.console();
  defaultini& d = *run.d;
  d.BindCouplingNames(run.statistics.data(), StatisticsRegistry::kCapacity);
  // Writes both files again each time, since reading has removed a.asc.
  auto offer = [&](double value) {
    for (const char* name : {"a.asc", "b.asc"})
      kalmo_test::WriteTextFile(
          dir.path() + "/in/" + name,
          kalmo_test::AsciiGrid(kalmo_test::GridOf([&](int, int) { return value; })));
  };
  offer(4);
  // Reading the grids also deletes this file, so it has to exist even though nothing waits for it
  // here.
  kalmo_test::WriteTextFile(dir.file("sync.txt"), "");
  ASSERT_EQ(kalmo_test::ThrownCode([&] { d.ReadExternalGrids(2001, 5, 1, 6); }), 0)
      << run.console();
  EXPECT_EQ(run.Get("a")[2][3], 4);
  EXPECT_EQ(run.Get("b")[2][3], 4);
  EXPECT_FALSE(kalmo_test::FileExists(dir.path() + "/in/a.asc"));  // deleted
  EXPECT_TRUE(kalmo_test::FileExists(dir.path() + "/in/b.asc"));   // kept
  EXPECT_FALSE(kalmo_test::FileExists(dir.file("sync.txt")));
  // Without the synchronisation file to delete.
  offer(5);
  EXPECT_EQ(kalmo_test::ThrownCode([&] { d.ReadExternalGrids(2001, 5, 1, 7); }), 1001);
  EXPECT_TRUE(run.Logged("error deleting semaphore file " + d0 + "sync.txt"));
  // The new value has arrived despite the error: the grids are read before the synchronisation
  // file is deleted.
  EXPECT_EQ(run.Get("a")[2][3], 5);
}
