#pragma once
// Process-wide signal state. The handlers only set flags and write fixed
// messages; the time loop and the sub-models read the flags.

#include <csignal>
#include <string>

class DiagnosticsLog;

// Exit code of a process ended by a floating-point trap of its own code
// (such as an integer division by zero), which cannot be resumed.
constexpr int kFloatingPointTrapExitCode = 96;

// The Ctrl-C word after SIGTERM: the run ends after the step, as after menu
// choice 1, without asking. Above 1, so that it wins the maximum over the
// processes against a Ctrl-C.
constexpr int kTerminationRequest = 2;

extern "C" void OnInterrupt(int signalNumber);
extern "C" void OnTermination(int signalNumber);
extern "C" void OnFloatingPointError(int signalNumber, siginfo_t* info, void* context);

// Installs OnInterrupt for SIGINT and for SIGUSR1: Open MPI's launcher ends
// the job on a SIGINT of its own, but passes SIGUSR1 on to the processes,
// so a Ctrl-C reaches them under that name.
void ArmInterruptHandler();
// SIGINT and SIGUSR1 back to their default action (the process ends).
void RestoreDefaultInterrupt();
// SIGINT and SIGUSR1 ignored while a data file is open.
void IgnoreInterrupt();
// Installs OnTermination for SIGTERM and SIGUSR2, for the whole run: it only
// sets the word, so files being written are never cut short. Open MPI's
// launcher passes SIGUSR2 on at once, but its own SIGTERM only after a wait
// in which it stops reading the processes' console, where they then block.
// During a set-up a watcher ends the process with 99 when the set-up has
// not stopped by itself within kSetUpTerminationSeconds (a set-up can spend
// long in one reader, or wait for a file that never comes), recording 99 in
// exitCodeFile first unless it is empty.
void InstallTerminationHandler(const std::string& exitCodeFile = {});
constexpr int kSetUpTerminationSeconds = 5;
// A run's set-up begins, or its steps: until the steps, a SIGTERM ends the
// run before its first step, writing nothing.
void BeginSetUp();
void EndSetUp();
// Where the set-up can stop: after a SIGTERM it logs a WARNING and throws 99.
void StopIfTerminatedDuringSetUp(DiagnosticsLog& log);
// SIGTERM and SIGUSR2 back to their default action: a process that is already
// ending ends at once when its launcher ends the job.
void RestoreDefaultTermination();
// SIGXFSZ ignored for the whole run: a write beyond the file-size limit
// (ulimit -f) then fails as on a full disk, and its check names the file,
// where the signal would end the process with its temporaries left behind.
void IgnoreFileSizeLimitSignal();
// Whether a SIGTERM came: no further control file runs.
bool TerminationRequested();
// Installs OnFloatingPointError for SIGFPE.
void InstallFloatingPointHandler();

// The Ctrl-C word: 1 after a SIGINT until the time loop has answered it.
int InterruptRequest();
void ClearInterruptRequest();
// The word as it stands, cleared in the same step.
int TakeInterruptRequest();
// A menu reply that the time loop's next Ctrl-C check answers.
void SetInterruptRequest(int value);

// Floating-point errors signalled from outside: a count that rises with each
// SIGFPE accepted while none is pending, and the pending flag the sub-models
// clear once they have reported it.
int FloatingPointErrorCount();
bool FloatingPointErrorPending();
void ClearFloatingPointErrorPending();
