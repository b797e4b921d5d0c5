#pragma once
// What the dump files of the models share: the file name scheme, with the
// rank, the trigger parts, the cell and the date, the count of dump events
// and the stop of a run after a dump when the command line asks for it.

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "framework/model_types.h"

class DiagnosticsLog;

// "MPI_<rank>_<parts>dump_row_<r>_col_<c>[_substep_<s>]_<YYYYMMDDHH><extension>";
// subStep below 1 leaves the sub-step part out. triggerParts is empty or
// ends in '_'.
std::string DumpFileName(int rank, std::string_view triggerParts, int row, int column, int subStep,
                         const ModelDate& date, std::string_view extension);

// The dump events of one model on one process over the run. Threads share
// it: an event's number is taken and raised as one operation, so no two
// events get the same number and none is lost.
class DumpCounter {
 public:
  struct Event {
    std::int64_t count;  // events so far, this one included
    bool writesFiles;    // no limit, or the count before it below the limit
  };
  // maximum: the most events that write their files, 0 for no limit.
  Event Raise(std::int64_t maximum) {
    const std::int64_t before = events_.fetch_add(1);
    return {before + 1, maximum == 0 || before < maximum};
  }
  std::int64_t Events() const { return events_.load(); }

 private:
  std::atomic<std::int64_t> events_{0};
};

// Logs the close-after-dump entry, its headline naming the model when
// model is not empty ("Snowm odel: "), and throws code.
[[noreturn]] void StopAfterDump(DiagnosticsLog& log, int code, std::string_view model = {});
