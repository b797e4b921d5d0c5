#pragma once
// The program's entry: options, diagnostics log, banner, process report and
// the loop that runs every control file of the command line in turn.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "submodel_base/dump_options.h"

class DiagnosticsLog;

// One model run of a control file: constructed, run, torn down.
class ModelRun {
 public:
  virtual ~ModelRun() = default;
  // The run's exit code.
  virtual int run() = 0;
  virtual void ClearMemory() = 0;
};

// Ends the program at once with code, on every process alike: the log is
// closed and MPI finished, no further run is started and nothing else is
// written (Ctrl-C choice 2, the usage text).
struct ProgramExit {
  int code;
};

struct DiagnosticsOptions {
  std::string fileName;
  int level = 4;
};

// The command line, read once.
struct CommandLine {
  DiagnosticsOptions diagnostics;
  DumpArguments dump;
  // Every argument that is no option, in order.
  std::vector<std::string> controlFiles;
};

CommandLine ParseCommandLine(int argc, char** argv);
// The command line of a program without dump options: the last
// "-diaglevel:" and the last "-diagfile:" are the options, every other
// argument (an earlier occurrence of an option too) names a control file.
CommandLine ParseLastOptionsCommandLine(int argc, char** argv);

// Constructs the run of one control file of the command line.
using ModelRunFactory = std::function<std::unique_ptr<ModelRun>(
    DiagnosticsLog& log, const CommandLine& commandLine, const std::string& controlFile)>;

// "-diagfile:" and "-diaglevel:" (the last of each counts).
DiagnosticsOptions ParseDiagnosticsOptions(int argc, char** argv);
// An argument that is no option names a control file.
bool IsControlFileArgument(const char* argument);

// The launcher of a job merges its processes' consoles as their writes come,
// and a fully buffered stdout writes whenever its buffer fills, in the middle
// of a line, where another process's lines could then land. Makes stdout
// write whole lines; called before anything is written to it, after the
// start of MPI, which may change its buffering.
void WriteWholeConsoleLines();

// Body of the OpenMP region of the thread report.
void ReportOpenMPThreads(int processNumber);

// What sets one program's entry apart from another's; the rest of the
// entry is shared.
struct ProgramProfile {
  // The banner's second entry and the version text ("$" is removed).
  std::string title;
  std::string version;
  std::string notice;
  // The usage entry, and the INFO entry after it (none when empty).
  std::string usage;
  std::string usageInfo;
  // The word of the first top-level entry of a fatal end.
  std::string exceptionWord = "Exception";
  // The process and thread report and the SIGFPE handler.
  bool reportProcesses = true;
  bool floatingPointHandler = true;
  CommandLine (*parse)(int, char**) = ParseCommandLine;
};

// The whole program: every control file of the command line in turn, each
// a run that makeRun constructs, with the banner, usage and options of the
// program's profile.
int RunProgram(int argc, char** argv, const ModelRunFactory& makeRun,
               const ProgramProfile& profile);
