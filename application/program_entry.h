#pragma once
// The program's entry: options, diagnostics log, banner, process report and
// the loop that runs every control file of the command line in turn.

#include <functional>
#include <memory>
#include <string>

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
// written (Ctrl-C choice 2).
struct ProgramExit {
  int code;
};

// Constructs the run of the control file at argv[position].
using ModelRunFactory = std::function<std::unique_ptr<ModelRun>(DiagnosticsLog& log, int argc,
                                                                char** argv, int position)>;

struct DiagnosticsOptions {
  std::string fileName;
  int level = 4;
};

// "-diagfile:" and "-diaglevel:" (the last of each counts).
DiagnosticsOptions ParseDiagnosticsOptions(int argc, char** argv);
// An argument that is no option names a control file.
bool IsControlFileArgument(const char* argument);

// Body of the OpenMP region of the thread report.
void ReportOpenMPThreads(int processNumber);

int RunProgram(int argc, char** argv, const ModelRunFactory& makeRun);
