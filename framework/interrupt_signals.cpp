#include "framework/interrupt_signals.h"

#include <fcntl.h>
#include <pthread.h>
#include <semaphore.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <initializer_list>
#include <thread>

#include "framework/collective_section.h"
#include "framework/diagnostics_log.h"
#include "framework/error_codes.h"
#include "framework/job_records.h"
#include "framework/parallel.h"

namespace {
// Atomic so that the time loop can take the word and clear it in one step:
// a SIGINT between a read and a separate clear would be lost.
std::atomic<int> g_interruptRequest{0};
static_assert(std::atomic<int>::is_always_lock_free);
// Where the program stands for a SIGTERM. The handler notes the signal
// before it reads the phase, and the set-up's end sets the phase before it
// reads the note: a handler that still finds the set-up has made the run
// end before its first step.
enum Phase : int { kSettingUp, kStepping, kEnding };
std::atomic<int> g_phase{kSettingUp};
std::atomic<int> g_terminated{0};
// A check that every process made together found a SIGTERM: its answer is
// logged.
std::atomic<bool> g_answered{false};
// The set-up stopped by itself on a SIGTERM: the watcher stands down.
std::atomic<bool> g_setUpStopped{false};
// Posted by the handler on a SIGTERM during a set-up; the watcher waits.
sem_t g_setUpTermination;
bool g_semaphoreReady = false;
volatile std::sig_atomic_t g_fpePending = 0;
volatile std::sig_atomic_t g_fpeCount = 0;

void WriteFixed(int fd, const char* text, std::size_t length) {
  // Nothing can be done about a failed write inside a handler.
  [[maybe_unused]] ssize_t written = write(fd, text, length);
}

template <std::size_t N>
void WriteFixed(int fd, const char (&text)[N]) {
  WriteFixed(fd, text, N - 1);
}

void SetMask(int how, std::initializer_list<int> signals) {
  sigset_t set;
  sigemptyset(&set);
  for (int s : signals) sigaddset(&set, s);
  pthread_sigmask(how, &set, nullptr);
}

bool SettingUp() { return g_phase.load() == kSettingUp; }

extern "C" void OnInterrupt(int) {
  std::signal(SIGINT, SIG_IGN);
  std::signal(SIGUSR1, SIG_IGN);
  int none = 0;
  if (!g_interruptRequest.compare_exchange_strong(none, 1)) return;
  WriteFixed(STDOUT_FILENO, "\nCntr-C pressed! please wait...\n\n");
}

// Open MPI's launcher stops reading the processes' console when it gets a
// SIGTERM and hands it on a moment later: a process blocked on a full pipe
// would never reach the end of its step. From here on console output that
// cannot go out at once is dropped; every entry still reaches the log file.
void StopWaitingForTheConsole() {
  for (int fd : {STDOUT_FILENO, STDERR_FILENO}) {
    const int flags = fcntl(fd, F_GETFL);
    if (flags != -1) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  }
}

bool StillSettingUp() { return SettingUp() && !g_setUpStopped; }

// Waits for the set-up to stop by itself after its SIGTERM, and ends the
// process when it has not in time.
void WatchSetUpTermination() {
  for (;;) {
    if (sem_wait(&g_setUpTermination) != 0) continue;
    if (!StillSettingUp()) continue;
    // The set-up ends with 99 whichever way: recorded at once, as a launcher
    // may end this process when another ends first.
    job_records::RecordComingExitCode(error_code::kEndedAfterStep);
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(kSetUpTerminationSeconds);
    while (StillSettingUp() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (!StillSettingUp()) continue;
    WriteFixed(STDERR_FILENO,
               "SIGTERM received during the set-up, which did not stop by itself: the process "
               "ends with 99\n");
    // The others, waiting for this process or stuck themselves, end with
    // the job, without a record of their own.
    job_records::MarkEndedBySigterm();
    const bool recorded = job_records::RecordExitCode(error_code::kEndedAfterStep);
    _exit(recorded ? 0 : error_code::kEndedAfterStep);
  }
}
}  // namespace

extern "C" void OnTermination(int signal) {
  if (signal == SIGTERM) StopWaitingForTheConsole();
  g_terminated.store(1);
  // Whatever the word holds, the steps now end after this one.
  if (g_interruptRequest.exchange(kTerminationRequest) == kTerminationRequest) return;
  if (SettingUp()) sem_post(&g_setUpTermination);
  // What the signal does is decided where the processes meet, and logged.
  WriteFixed(STDOUT_FILENO, "\nSIGTERM received, please wait...\n\n");
}

extern "C" void OnFloatingPointError(int, siginfo_t* info, void*) {
  // A trap raised by our own instruction would be re-run forever on return.
  if (info && info->si_code > 0) {
    WriteFixed(STDERR_FILENO, "FATAL: floating point exception in the model - program aborted\n");
    _exit(kFloatingPointTrapExitCode);
  }
  if (g_fpePending != 0) return;
  g_fpePending = 1;
  g_fpeCount = g_fpeCount + 1;
  WriteFixed(STDOUT_FILENO, "floating point error\n");
}

void InstallStartSignals() {
  if (!g_semaphoreReady) {
    sem_init(&g_setUpTermination, 0, 0);
    g_semaphoreReady = true;
  }
  SetMask(SIG_BLOCK, {SIGINT, SIGUSR1});
  struct sigaction action {};
  action.sa_handler = OnTermination;
  // Interrupted reads and writes go on.
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGUSR2, &action, nullptr);
  // One that came while a former image of the program started waits here.
  ReleaseTerminationSignals();
}

void HoldTerminationSignals() { SetMask(SIG_BLOCK, {SIGTERM, SIGUSR2}); }
void ReleaseTerminationSignals() { SetMask(SIG_UNBLOCK, {SIGTERM, SIGUSR2}); }

void ReleaseInterruptsAfterStart() {
  // MPI's start may have put handlers of its own in place.
  RestoreDefaultInterrupt();
  SetMask(SIG_UNBLOCK, {SIGINT, SIGUSR1});
}

void StartTerminationWatcher() {
  static const bool started = [] {
    std::thread(WatchSetUpTermination).detach();
    return true;
  }();
  (void)started;
}

void ArmInterruptHandler() {
  std::signal(SIGINT, OnInterrupt);
  std::signal(SIGUSR1, OnInterrupt);
}
void RestoreDefaultInterrupt() {
  std::signal(SIGINT, SIG_DFL);
  std::signal(SIGUSR1, SIG_DFL);
}
void IgnoreInterrupt() {
  std::signal(SIGINT, SIG_IGN);
  std::signal(SIGUSR1, SIG_IGN);
}

void RestoreDefaultTermination() {
  g_phase.store(kEnding);
  std::signal(SIGTERM, SIG_DFL);
  std::signal(SIGUSR2, SIG_DFL);
}

void IgnoreFileSizeLimitSignal() { std::signal(SIGXFSZ, SIG_IGN); }

bool TerminatedOnAnyProcess() {
  int terminated = g_terminated.load();
  Parallel::AllReduceMax(&terminated, 1);
  if (terminated != 0) g_answered.store(true);
  return terminated != 0;
}

bool TerminatedAfterTheLastCheck() {
  int late = g_terminated.load() != 0 && !g_answered.load() ? 1 : 0;
  Parallel::AllReduceMax(&late, 1);
  if (late != 0) g_answered.store(true);
  return late != 0;
}

bool TerminatedAsTheProgramEnds() {
  // Ignored before the look: one that comes later is not taken at all.
  std::signal(SIGTERM, SIG_IGN);
  std::signal(SIGUSR2, SIG_IGN);
  return g_terminated.load() != 0 && !g_answered.exchange(true);
}

void BeginSetUp() {
  g_setUpStopped = false;
  g_phase.store(kSettingUp);
}

void StopIfTerminatedDuringSetUp(DiagnosticsLog& log) {
  if (!TerminatedOnAnyProcess()) return;
  g_setUpStopped = true;
  log << "WARNING: SIGTERM received during the set-up: the run ends before its first step, "
         "writing nothing"
      << "[end-entry]";
  // Every process learnt of the signal: they stop together.
  collective_section::Agree();
  throw SetUpStopped{};
}

void EndSetUp(DiagnosticsLog& log) {
  g_phase.store(kStepping);
  StopIfTerminatedDuringSetUp(log);
}

void InstallFloatingPointHandler() {
  struct sigaction action {};
  action.sa_sigaction = OnFloatingPointError;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  sigaction(SIGFPE, &action, nullptr);
}

int InterruptRequest() { return g_interruptRequest.load(); }
void ClearInterruptRequest() { g_interruptRequest.store(0); }
int TakeInterruptRequest() { return g_interruptRequest.exchange(0); }
void SetInterruptRequest(int value) { g_interruptRequest.store(value); }
int FloatingPointErrorCount() { return g_fpeCount; }
bool FloatingPointErrorPending() { return g_fpePending != 0; }
void ClearFloatingPointErrorPending() { g_fpePending = 0; }
