/*
 * Sums wall time and thread CPU time per timed part and writes the sums as a table. A Span reads
 * both clocks when built and adds the differences to its part when destroyed, so Write must come
 * after the spans have ended. An empty file name turns both off.
 */
#include "framework/step_times.h"

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iomanip>

#include "framework/cell_loop.h"
#include "framework/parallel.h"

namespace {

constexpr std::array<const char*, StepTimes::kParts> kPartNames = {"step", "interpolation"};

double WallSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Counts the calling thread alone, so a Span has to end on the thread that built it.
double ThreadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

}  // namespace

// Rank 2 with "t.txt" writes "t.txt.2"; an empty name gets no suffix and stays off.
StepTimes::StepTimes(const std::string& fileName, int rank)
    : fileName_(fileName.empty() || rank == 0 ? fileName : fileName + "." + std::to_string(rank)) {}

StepTimes StepTimes::FromEnvironment() {
  const char* name = std::getenv(kVariable);
  return StepTimes(name ? name : "", Parallel::Rank());
}

StepTimes::Span::Span(StepTimes& times, StepPart part) : times_(times), part_(part) {
  if (!times_.Enabled()) return;
  wallStart_ = WallSeconds();
  cpuStart_ = ThreadCpuSeconds();
}

StepTimes::Span::~Span() {
  if (!times_.Enabled()) return;
  Sums& sums = times_.sums_[static_cast<std::size_t>(part_)];
  // The CPU clock starts last and stops first, so its interval lies within the wall interval.
  sums.threadCpu += ThreadCpuSeconds() - cpuStart_;
  sums.wall += WallSeconds() - wallStart_;
  ++sums.calls;
}

bool StepTimes::Write() const {
  if (!Enabled()) return true;
  std::ofstream file(fileName_);
  file << "part calls wall_seconds thread_cpu_seconds\n";
  file << std::fixed << std::setprecision(9);
  for (std::size_t k = 0; k < kParts; ++k)
    file << kPartNames[k] << ' ' << sums_[k].calls << ' ' << sums_[k].wall << ' '
         << sums_[k].threadCpu << '\n';
  const TeamUse& team = TeamUse::OfThisThread();
  file << "team_rest " << team.RestedWindows() << ' ' << team.RestedSeconds() << ' ' << 0.0 << '\n';
  // The close writes what the buffer holds.
  file.close();
  return !file.fail();
}
