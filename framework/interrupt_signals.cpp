#include "framework/interrupt_signals.h"

#include <fcntl.h>
#include <semaphore.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "framework/diagnostics_log.h"
#include "framework/error_codes.h"
#include "framework/exit_code_file.h"

namespace {
// Atomic so that the time loop can take the word and clear it in one step:
// a SIGINT between a read and a separate clear would be lost.
std::atomic<int> g_interruptRequest{0};
static_assert(std::atomic<int>::is_always_lock_free);
volatile std::sig_atomic_t g_terminated = 0;
// From the program's start to its first steps, and in each later set-up.
volatile std::sig_atomic_t g_settingUp = 1;
// The set-up stopped by itself on a SIGTERM: the watcher stands down.
std::atomic<bool> g_setUpStopped{false};
// Posted by the handler on a SIGTERM during a set-up; the watcher waits.
sem_t g_setUpTermination;
// Where process 0 records its code for the run script; set before the watcher
// can need it.
std::string g_exitCodeFile;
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

// Ends the process when a set-up has not stopped on its SIGTERM in time: it
// may wait in a reader that never returns, where no check comes.
void WatchSetUpTermination() {
  for (;;) {
    if (sem_wait(&g_setUpTermination) != 0) continue;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(kSetUpTerminationSeconds);
    bool stopped = false;
    while (!stopped && std::chrono::steady_clock::now() < deadline) {
      stopped = !g_settingUp || g_setUpStopped;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (stopped || !g_settingUp || g_setUpStopped) continue;
    WriteFixed(STDERR_FILENO,
               "SIGTERM received during the set-up, which did not stop by itself: the process "
               "ends with 99\n");
    if (!g_exitCodeFile.empty()) WriteExitCodeFile(g_exitCodeFile, error_code::kEndedAfterStep);
    _exit(error_code::kEndedAfterStep);
  }
}
}  // namespace

extern "C" void OnTermination(int signal) {
  if (signal == SIGTERM) StopWaitingForTheConsole();
  g_terminated = 1;
  // Whatever the word holds, the run now ends after its step.
  if (g_interruptRequest.exchange(kTerminationRequest) == kTerminationRequest) return;
  if (g_settingUp) {
    WriteFixed(STDOUT_FILENO,
               "\nSIGTERM received during the set-up: the run ends before its first step, "
               "writing nothing\n\n");
    sem_post(&g_setUpTermination);
    return;
  }
  WriteFixed(STDOUT_FILENO,
             "\nSIGTERM received: the run ends after this step, writing all outputs\n\n");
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

void InstallTerminationHandler(const std::string& exitCodeFile) {
  static const bool watching = [&exitCodeFile] {
    g_exitCodeFile = exitCodeFile;
    sem_init(&g_setUpTermination, 0, 0);
    std::thread(WatchSetUpTermination).detach();
    return true;
  }();
  (void)watching;
  struct sigaction action {};
  action.sa_handler = OnTermination;
  // Interrupted reads and writes go on.
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGUSR2, &action, nullptr);
}

void RestoreDefaultTermination() {
  std::signal(SIGTERM, SIG_DFL);
  std::signal(SIGUSR2, SIG_DFL);
}

void IgnoreFileSizeLimitSignal() { std::signal(SIGXFSZ, SIG_IGN); }

bool TerminationRequested() { return g_terminated != 0; }

void BeginSetUp() {
  g_setUpStopped = false;
  g_settingUp = 1;
}

void EndSetUp() { g_settingUp = 0; }

void StopIfTerminatedDuringSetUp(DiagnosticsLog& log) {
  if (!g_terminated || !g_settingUp) return;
  g_setUpStopped = true;
  log << "WARNING: SIGTERM received during the set-up: the run ends before its first step, "
         "writing nothing"
      << "[end-entry]";
  throw error_code::kEndedAfterStep;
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
