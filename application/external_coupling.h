#pragma once
// The application's side of the coupling with another model: waiting for
// its synchronisation file, the semaphore file that tells it our data are
// ready, and the two exchange points of a time step.

#include <cstdint>
#include <iosfwd>
#include <string>

#include "framework/model_types.h"

class DiagnosticsLog;
class defaultini;

class ExternalCoupling {
 public:
  // Replies to the prompt after Ctrl-C are read from replies.
  explicit ExternalCoupling(DiagnosticsLog* log = nullptr, std::istream* replies = nullptr);

  // Waits as long as the processor clock would take for ticks while the
  // processor is busy, but sleeps meanwhile (at least 1 ms); a Ctrl-C ends
  // the wait early. Returns the processor clock.
  std::int64_t Delay(std::int64_t ticks);
  // Returns 1 once the file exists. Ctrl-C brings up a prompt: 2 stops the
  // run (98), any other reply goes on waiting.
  int WaitForFile(const std::string& path, std::int64_t ticks);
  // The file holds content and nothing else. It is written under a fresh
  // temporary name beside it and then renamed, so that the other model
  // never sees it half written. Failures are fatal (18).
  void WriteSemaphoreFile(const std::string& name, const std::string& content);

  // Start of a step: when a period begins, waits for the other model, then
  // reads its grids. True when it did.
  bool StartOfStep(defaultini& reader, const ModelDate& step);
  // End of a step, the next step's date known: adds the step to the period,
  // or when the period ends writes it and the semaphore file.
  void EndOfStep(defaultini& reader, const ModelDate& next, bool endOfRun);

  DiagnosticsLog* log = nullptr;
  std::istream* replies = nullptr;
  char couplingPeriod = 'I';
  ModelDate lastExchangeDate{-1, -1, -1, -1};

 private:
  bool FieldDiffers(const ModelDate& date) const;
  // Asks what to do after a Ctrl-C; false when the reply is kept for the
  // time loop.
  bool AskAfterInterrupt(const std::string& path);
};
