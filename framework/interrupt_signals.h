#pragma once
// Process-wide signal state. The handlers only set flags and write fixed
// messages; the time loop and the sub-models read the flags.

#include <csignal>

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

// The first thing a program does, from main's first instruction on (the
// launcher hands a signal on to a process as soon as it exists): SIGTERM
// and SIGUSR2 caught by OnTermination, SIGINT and SIGUSR1 held back until
// the job's start is through (ReleaseInterruptsAfterStart), so that no
// signal ends a process halfway into its launcher's start.
void InstallStartSignals();
// Holds SIGTERM and SIGUSR2 back across the start of a new program image,
// which takes them over with InstallStartSignals; Release when the image
// stays.
void HoldTerminationSignals();
void ReleaseTerminationSignals();
// The job has started: a Ctrl-C (SIGINT, or SIGUSR1 from a launcher) held
// back meanwhile ends the process now, as during a set-up.
void ReleaseInterruptsAfterStart();
// Starts the thread that ends a set-up which does not stop by itself on a
// SIGTERM: it may wait in a reader that never returns, where no check
// comes. The process then ends with 99 kSetUpTerminationSeconds after the
// signal. Once, after the program image is final.
void StartTerminationWatcher();
constexpr int kSetUpTerminationSeconds = 5;

// Installs OnInterrupt for SIGINT and for SIGUSR1: Open MPI's launcher ends
// the job on a SIGINT of its own, but passes SIGUSR1 on to the processes,
// so a Ctrl-C reaches them under that name.
void ArmInterruptHandler();
// SIGINT and SIGUSR1 back to their default action (the process ends).
void RestoreDefaultInterrupt();
// SIGINT and SIGUSR1 ignored while a data file is open.
void IgnoreInterrupt();

// OnTermination only sets the word, so files being written are never cut
// short; what a SIGTERM (or SIGUSR2, which Open MPI's launcher passes on at
// once, where it hands its own SIGTERM on only after a wait in which it
// stops reading the processes' console) does is decided where every process
// meets, for all of them alike. Until a run's set-up ends the run ends
// before its first step, writing nothing; from there on it ends after its
// step with every output written; the program's code is then 99, also when
// the signal came while the run was ending, and no further control file runs.
//
// Thrown where a set-up stops on a SIGTERM, on every process at the same
// check: the run ends before its first step, writing nothing.
struct SetUpStopped {};
// A run's set-up begins.
void BeginSetUp();
// Where the set-up can stop, on every process together: after a SIGTERM on
// any of them it logs a WARNING and throws SetUpStopped.
void StopIfTerminatedDuringSetUp(DiagnosticsLog& log);
// The set-up's last check, together on every process: a SIGTERM that comes
// after it is answered after the first step.
void EndSetUp(DiagnosticsLog& log);
// Whether a SIGTERM came to any process; every process asks together.
bool TerminatedOnAnyProcess();
// Once the last run has ended: whether a SIGTERM came to any process after
// the last check that found none (a launcher may hand one on after the
// run's last check, as the program ends); every process asks together.
bool TerminatedAfterTheLastCheck();
// The program's last look, before its log ends: whether a SIGTERM came to
// this process that no check has answered. From here on none is taken: the
// program ends with the code it has, and no process says it took a signal
// that its log does not name.
bool TerminatedAsTheProgramEnds();
// SIGTERM and SIGUSR2 back to their default action: a process that is already
// ending ends at once when its launcher ends the job.
void RestoreDefaultTermination();
// SIGXFSZ ignored for the whole run: a write beyond the file-size limit
// (ulimit -f) then fails as on a full disk, and its check names the file,
// where the signal would end the process with its temporaries left behind.
void IgnoreFileSizeLimitSignal();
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
