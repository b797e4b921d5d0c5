#include "application/program_entry.h"

#include <omp.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <new>
#include <thread>

#include "framework/collective_section.h"
#include "framework/diagnostics_log.h"
#include "framework/error_codes.h"
#include "framework/fatal_error.h"
#include "framework/interrupt_signals.h"
#include "framework/job_records.h"
#include "framework/memory_room.h"
#include "framework/output_file.h"
#include "framework/parallel.h"
#include "submodel_base/dump_options.h"

namespace {

void LogTerminationAsTheRunEnded(DiagnosticsLog& log, int exitCode) {
  log << "WARNING: SIGTERM received in the run's last step or while it ended: the run had "
         "every step and wrote every output, and the program ends with its code, "
      << exitCode << "[end-entry]";
}

// The log is finished before MPI ends: a launcher may end the job as soon
// as one process has left MPI. A process whose code the run script has
// returns 0 (job_records.h). afterRuns: the program ran its control files,
// and a SIGTERM that its launcher handed on as late as its last entries came
// while the last run ended.
int EndProgram(std::unique_ptr<DiagnosticsLog>& log, int code, bool afterRuns = false) {
  collective_section::SetEnding(nullptr, nullptr);
  if (afterRuns && TerminatedAsTheProgramEnds()) LogTerminationAsTheRunEnded(*log, code);
  code = log->Finish(code);
  log.reset();
  const bool recorded = job_records::RecordExitCode(code);
  Parallel::Finalize();
  return recorded ? 0 : code;
}

constexpr const char* kLevelOption = "-diaglevel:";
constexpr const char* kFileOption = "-diagfile:";
// Before an abort ends the job: the time the launcher gets to forward process
// 0's console text, with room for a loaded machine, and the longer time every
// other process leaves process 0 to write and forward its lines.
constexpr auto kForwardingPause = std::chrono::seconds(2);
constexpr auto kOtherProcessPause = std::chrono::seconds(4);

bool StartsWith(const char* argument, const char* option) {
  return std::strncmp(argument, option, std::strlen(option)) == 0;
}

int LevelFromWord(std::string word) {
  for (char& c : word)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  const char* words[] = {"FATAL", "ERROR", "WARNING", "INFO", "DEBUG"};
  for (int level = 0; level < 5; ++level)
    if (word == words[level]) return level;
  return 4;
}

void WriteBanner(DiagnosticsLog& log, const ProgramProfile& profile) {
  std::string version = profile.version;
  std::erase(version, '$');
  log << std::string(76, '-').c_str() << "[end-entry]";
  log << profile.title << "[end-entry]";
  log << "64-bit Version on Linux "
      << "[end-entry]";
  log << "Version: " << version << "[end-entry]";
  log << profile.notice << "[end-entry]";
}

void ReportProcess(DiagnosticsLog& log) {
  const int rank = Parallel::Rank();
  const int size = Parallel::Size();
  if (rank == 0)
    log << "\n this is the MPI-Version of Kalmo, here is instance " << 1 << " of " << size
        << "[end-entry]";
  else
    std::printf("\n this is the MPI-Version of Kalmo, here is instance %d of %d\n", rank + 1, size);
    // Not a cell loop: one region whose every thread reports itself.
#pragma omp parallel
  ReportOpenMPThreads(rank);
}

// OpenMP starts every thread a process is told to: at OMP_NUM_THREADS=100000
// (a few zeros too many) the runtime's first region overran the stack and
// the process died of a segmentation fault. Threads beyond the machine's
// processors only wait for one, so a count this far beyond them is a slip.
constexpr int kMostThreadsPerProcessor = 64;

void RefuseThreadsBeyondTheMachine(DiagnosticsLog& log) {
  const int processors = static_cast<int>(std::max(1U, std::thread::hardware_concurrency()));
  const int threads = omp_get_max_threads();
  if (threads <= kMostThreadsPerProcessor * processors) return;
  Fatal(log, error_code::kUsage, "OMP_NUM_THREADS asks for ", threads,
        " threads a process, more than ", kMostThreadsPerProcessor * processors, " (",
        kMostThreadsPerProcessor, " for each of the machine's ", processors,
        " processors): give each process at most its share of the cores");
}

// The usage text answers a call without arguments: every process ends
// with the usage code, without the lines of an aborted run.
[[noreturn]] void ThrowUsage(DiagnosticsLog& log, const ProgramProfile& profile) {
  log << profile.usage << "[end-entry]";
  if (!profile.usageInfo.empty()) log << profile.usageInfo << "[end-entry]";
  throw ProgramExit{error_code::kUsage};
}

int RunControlFiles(DiagnosticsLog& log, const CommandLine& commandLine,
                    const ModelRunFactory& makeRun, const ProgramProfile& profile) {
  int exitCode = 0;
  const std::size_t files = commandLine.controlFiles.size();
  for (std::size_t k = 0; k < files; ++k) {
    const std::string& controlFile = commandLine.controlFiles[k];
    std::unique_ptr<ModelRun> run;
    try {
      run = makeRun(log, commandLine, controlFile);
    } catch (const SetUpStopped&) {
      return error_code::kEndedAfterStep;
    }
    exitCode = 0;
    ArmInterruptHandler();
    if (profile.floatingPointHandler) InstallFloatingPointHandler();
    exitCode = run->run();
    run->ClearMemory();
    // A SIGTERM ends the program with the run it came in. One that came in
    // the run's last step or while it ended cut nothing short: the run had
    // every step and wrote every output, and its code stands, so that a
    // batch script continues only a run that ended early, whenever the
    // launcher delivers the signal. A control file left to run tells in the
    // code.
    if (TerminatedOnAnyProcess()) {
      if (exitCode == error_code::kEndedAfterStep) return exitCode;
      if (k + 1 < files) {
        log << "WARNING: SIGTERM received while the run ended, with all its outputs written: the "
               "control files after it do not run, and the program ends with "
            << error_code::kEndedAfterStep << "[end-entry]";
        return error_code::kEndedAfterStep;
      }
      LogTerminationAsTheRunEnded(log, exitCode);
    }
  }
  // A launcher hands a SIGTERM on a moment after it came, so that it may
  // reach a process after the last run's check (Open MPI's through
  // ./kalmo.sh, as SIGUSR2): it came while the run ended, as one that was
  // there in time. One later still is named as the log ends.
  if (files > 0 && TerminatedAfterTheLastCheck()) LogTerminationAsTheRunEnded(log, exitCode);
  return exitCode;
}

[[noreturn]] void AbortAtTopLevel(std::unique_ptr<DiagnosticsLog>& log, int code,
                                  const ProgramProfile& profile) {
  // Memory may have run short: entries without room go to stderr as a
  // fixed text, and the job still ends with its code.
  try {
    *log << "FATAL: " << profile.exceptionWord << " " << code << " caught at top level!"
         << "[end-entry]";
    *log << "FATAL: Program aborted with exit code " << code << "[end-entry]";
  } catch (...) {
    std::fprintf(stderr, "FATAL: Program aborted with exit code %d\n", code);
  }
  log->Finish(code);
  log.reset();
  // Where this process fails alone, the others end where they wait: the
  // temporaries of the files written together are its to remove.
  DiscardTemporariesWrittenTogether();
  // The run script answers with it unless the launcher ends this process
  // first.
  job_records::RecordExitCode(code);
  // The pause below only waits for the console text; when another process's
  // abort ends the job first, its launcher's SIGTERM ends this one too.
  RestoreDefaultTermination();
  if (Parallel::Rank() != 0) {
    // Only process 0 logs (this process's fatal entries went to stderr):
    // leave it time to write its own lines when it fails too.
    std::this_thread::sleep_for(kOtherProcessPause);
  } else if (Parallel::Size() > 1) {
    // The launcher forwards this process's console text; give it time to
    // arrive before the abort ends the job.
    std::fflush(nullptr);
    std::this_thread::sleep_for(kForwardingPause);
  }
  Parallel::Abort(code);
}

// The program's log and profile, for a process that fails alone where the
// processes meet (collective_section.h): it ends the job as an error that
// reaches the top level does.
std::unique_ptr<DiagnosticsLog>* g_endingLog = nullptr;
const ProgramProfile* g_endingProfile = nullptr;

[[noreturn]] void EndJobAlone(int code) { AbortAtTopLevel(*g_endingLog, code, *g_endingProfile); }

}  // namespace

DiagnosticsOptions ParseDiagnosticsOptions(int argc, char** argv) {
  DiagnosticsOptions options;
  for (int i = 1; i < argc; ++i) {
    if (StartsWith(argv[i], kLevelOption))
      options.level = LevelFromWord(argv[i] + std::strlen(kLevelOption));
    else if (StartsWith(argv[i], kFileOption))
      options.fileName = argv[i] + std::strlen(kFileOption);
  }
  return options;
}

CommandLine ParseCommandLine(int argc, char** argv) {
  CommandLine commandLine;
  commandLine.diagnostics = ParseDiagnosticsOptions(argc, argv);
  commandLine.dump = ParseDumpArguments(argc, argv);
  for (int i = 1; i < argc; ++i)
    if (IsControlFileArgument(argv[i])) commandLine.controlFiles.emplace_back(argv[i]);
  return commandLine;
}

bool IsControlFileArgument(const char* argument) {
  return !StartsWith(argument, kLevelOption) && !StartsWith(argument, kFileOption) &&
         !IsDumpOption(argument);
}

void ReportOpenMPThreads(int processNumber) {
  std::printf("This is OpenMP thread %d\n", omp_get_thread_num());
#pragma omp barrier
  if (omp_get_thread_num() == 0)
    std::printf("*** There are %d OpenMP threads total for MPI process %d\n", omp_get_num_threads(),
                processNumber);
}

void WriteWholeConsoleLines() {
  // Room for the longest entries (the usage text); a longer line is written
  // in pieces of this size.
  static char buffer[1 << 16];
  std::setvbuf(stdout, buffer, _IOLBF, sizeof buffer);
}

CommandLine ParseLastOptionsCommandLine(int argc, char** argv) {
  CommandLine commandLine;
  commandLine.diagnostics = ParseDiagnosticsOptions(argc, argv);
  int levelAt = 0, fileAt = 0;
  for (int i = 1; i < argc; ++i) {
    if (StartsWith(argv[i], kLevelOption)) levelAt = i;
    if (StartsWith(argv[i], kFileOption)) fileAt = i;
  }
  for (int i = 1; i < argc; ++i)
    if (i != levelAt && i != fileAt) commandLine.controlFiles.emplace_back(argv[i]);
  return commandLine;
}

int RunProgram(int argc, char** argv, const ModelRunFactory& makeRun,
               const ProgramProfile& profile) {
  // The program's main has taken its signals over (InstallStartSignals):
  // from here on the run script may hand them on.
  job_records::MarkStarted();
  StartTerminationWatcher();
  Parallel::Init(&argc, &argv);
  KeepMemoryReserve();
  ReleaseInterruptsAfterStart();
  // After the start of MPI: MPICH's makes stdout unbuffered.
  WriteWholeConsoleLines();
  IgnoreFileSizeLimitSignal();
  Parallel::Barrier();
  const CommandLine commandLine = profile.parse(argc, argv);
  std::unique_ptr<DiagnosticsLog> log;
  try {
    log = std::make_unique<DiagnosticsLog>(commandLine.diagnostics.fileName,
                                           commandLine.diagnostics.level);
  } catch (int code) {
    Parallel::Abort(code);
  } catch (const std::bad_alloc&) {
    // There is no log to write to.
    std::fprintf(stderr, "FATAL: memory allocation error: %s: %s\n",
                 HandledAllocationShortfall("the program", "its diagnostics log").c_str(),
                 kMemoryRemedies);
    Parallel::Abort(error_code::kObjectAllocation);
  }
  g_endingLog = &log;
  g_endingProfile = &profile;
  collective_section::SetEnding(log.get(), &EndJobAlone);
  int exitCode = 0;
  try {
    WriteBanner(*log, profile);
    RefuseThreadsBeyondTheMachine(*log);
    if (profile.reportProcesses) ReportProcess(*log);
    if (argc < 2) ThrowUsage(*log, profile);
    exitCode = RunControlFiles(*log, commandLine, makeRun, profile);
  } catch (int code) {
    AbortAtTopLevel(log, code, profile);
  } catch (const ProgramExit& exit) {
    return EndProgram(log, exit.code);
  } catch (const std::bad_alloc&) {
    try {
      *log << "FATAL: memory allocation error: " << HandledAllocationShortfall("the program", "")
           << ": " << kMemoryRemedies << "[end-entry]";
    } catch (...) {
      std::fputs("FATAL: memory allocation error (no room left for its entry)\n", stderr);
    }
    AbortAtTopLevel(log, error_code::kObjectAllocation, profile);
  } catch (...) {
    AbortAtTopLevel(log, error_code::kNotAnIntCode, profile);
  }
  *log << "exitcode " << exitCode << "[end-entry]";
  *log << "o.k.\n\nthe end."
       << "[end-entry]";
  return EndProgram(log, exitCode, !commandLine.controlFiles.empty());
}
