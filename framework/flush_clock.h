#pragma once
// When the rows that tables and point files hold in memory go to their
// files: at every day's end of model time, and after a few seconds of wall
// time at the latest, so that a run killed outright (a batch system's hard
// limit, a node failure) keeps every day before the one it was in, while a
// fast run does not open its files at every step.

#include <chrono>

class FlushClock {
 public:
  // Seconds of a steady wall clock.
  static double Now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }

  // Wall time after which rows are written even within a model day.
  static constexpr double kWallSeconds = 5.0;

  explicit FlushClock(double startSeconds = 0.0) : lastFlush_(startSeconds) {}

  // A step ended; dayEnded when it was the last step of its day.
  void StepEnded(bool dayEnded) { dayEnded_ = dayEnded_ || dayEnded; }
  // Whether the rows are due at the wall time now (seconds).
  bool Due(double now) const { return dayEnded_ || now - lastFlush_ >= kWallSeconds; }
  // The rows were written at the wall time now.
  void Flushed(double now) {
    dayEnded_ = false;
    lastFlush_ = now;
  }

 private:
  bool dayEnded_ = false;
  double lastFlush_;
};
