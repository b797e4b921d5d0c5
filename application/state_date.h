#pragma once
// Where on the calendar the state a run leaves at its end stands: the date
// stamp of its last step, kept in the [run_state] block. A warm start whose
// first step is not the step after it leaves steps out or runs some twice.
// A spun-up state may be used so on purpose: the run goes on, with one
// WARNING that says so.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "framework/model_types.h"
#include "framework/run_state.h"

// How a run's steps lie on the calendar.
struct StepSpan {
  int stepMinutes = 0;
  // min_to_int_end: the step ends this many minutes after its stamp's hour.
  double minToIntEnd = 0;
};

class StateDate {
 public:
  // The part's kind and name in the block.
  static constexpr const char* kKind = "date";
  static constexpr const char* kName = "last_step";

  // Every step, with its date stamp. Steps shorter than an hour share
  // their hour's stamp; the minutes since its first step tell them apart.
  void Step(const ModelDate& stamp, const StepSpan& span);
  // The block's part; none before the first step.
  std::optional<run_state::Part> Part() const;

  // The text of the WARNING (from "warm start" on) for a run whose first
  // step is stamped start continuing the stored state of stateFile; empty
  // when that step is the one after the state's, or the part holds no date.
  static std::string Gap(const std::vector<double>& stored, const ModelDate& start,
                         const StepSpan& span, const std::string& stateFile);

 private:
  bool stepped_ = false;
  ModelDate stamp_;
  std::int64_t minutesIntoHour_ = 0;
  StepSpan span_;
};
