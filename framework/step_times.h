#pragma once
// Opt-in timing of the parts of a model step, for the benchmarks: with the
// environment variable KALMO_STEP_TIMES naming a file, each part's wall time
// and the CPU time of the thread that runs it are summed over the run and
// written to that file at its end (a process after the first adds ".<rank>"
// to the name). A loaded machine stretches the wall time of a whole run, so
// a step's cost is better read from its own CPU time. A last line,
// "team_rest", gives the windows in which the team of threads rested (see
// TeamUse) and their wall seconds: a run beside other jobs may have had its
// loops alone for want of free cores. Unset, no clock is read and nothing is
// written.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

enum class StepPart : std::size_t { kStep, kInterpolation };

class StepTimes {
 public:
  static constexpr const char* kVariable = "KALMO_STEP_TIMES";
  static constexpr std::size_t kParts = 2;

  // Off when fileName is empty; rank names the process's file.
  StepTimes(const std::string& fileName, int rank);
  // As the environment and this process's rank say.
  static StepTimes FromEnvironment();

  bool Enabled() const { return !fileName_.empty(); }
  const std::string& FileName() const { return fileName_; }

  // Times a part from its construction to its end.
  class Span {
   public:
    Span(StepTimes& times, StepPart part);
    ~Span();
    Span(const Span&) = delete;
    Span& operator=(const Span&) = delete;

   private:
    StepTimes& times_;
    StepPart part_;
    double wallStart_ = 0.0;
    double cpuStart_ = 0.0;
  };

  // One line a part: its name, the calls timed, the seconds of wall time and
  // of the thread's CPU time; then the team's rest of the writing thread
  // (windows, seconds, 0). True when off or written.
  bool Write() const;

 private:
  struct Sums {
    std::int64_t calls = 0;
    double wall = 0.0;
    double threadCpu = 0.0;
  };
  std::string fileName_;
  std::array<Sums, kParts> sums_{};
};
