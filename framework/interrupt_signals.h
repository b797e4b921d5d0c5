#pragma once
// Process-wide signal state. The handlers only set flags and write fixed
// messages; the time loop and the sub-models read the flags.

#include <csignal>

// Exit code of a process ended by a floating-point trap of its own code
// (such as an integer division by zero), which cannot be resumed.
constexpr int kFloatingPointTrapExitCode = 96;

extern "C" void OnInterrupt(int signalNumber);
extern "C" void OnFloatingPointError(int signalNumber, siginfo_t* info, void* context);

// Installs OnInterrupt for SIGINT.
void ArmInterruptHandler();
// SIGINT back to its default action (the process ends).
void RestoreDefaultInterrupt();
// SIGINT ignored while a data file is open.
void IgnoreInterrupt();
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
