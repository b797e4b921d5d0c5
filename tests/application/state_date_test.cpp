// Where a run's last step leaves the state, and whether a warm start's first
// step is the one after it: the stamps of records that mark the start of
// their step and of those that mark its end, steps of a day and of half an
// hour.
#include "application/state_date.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

ModelDate At(int day, int hour) { return ModelDate{hour, day, 1, 2020}; }

// The stored part of a run whose steps were stamped as given.
std::vector<double> StateOf(const std::vector<ModelDate>& stamps, const StepSpan& span) {
  StateDate state;
  for (const ModelDate& stamp : stamps) state.Step(stamp, span);
  const std::optional<run_state::Part> part = state.Part();
  EXPECT_TRUE(part.has_value());
  EXPECT_EQ(part->kind, StateDate::kKind);
  EXPECT_EQ(part->name, StateDate::kName);
  return part->numbers;
}

constexpr StepSpan kHourlyFromStart{60, 60};
constexpr StepSpan kHourlyToEnd{60, 0};

}  // namespace

TEST(StateDate, NoStepNoPart) { EXPECT_FALSE(StateDate().Part().has_value()); }

TEST(StateDate, TheStepAfterTheStateContinuesItOthersAreNamed) {
  struct Case {
    const char* what;
    std::vector<ModelDate> stamps;
    StepSpan before;
    ModelDate start;
    StepSpan after;
    std::string expected;  // empty: no warning
  };
  const std::string state = "warm start from the state at the end of the step of ";
  const Case cases[] = {
      {"hourly, the next hour",
       {At(2, 22), At(2, 23)},
       kHourlyFromStart,
       At(3, 0),
       kHourlyFromStart,
       ""},
      {"two days left out",
       {At(2, 23)},
       kHourlyFromStart,
       At(5, 0),
       kHourlyFromStart,
       state + "2.1.2020 23 h in s: this run starts with the step of 5.1.2020 0 h, not with the "
               "step after the state's, that of 3.1.2020 0 h: it leaves out 2 days (48 steps), "
               "the steps of 3.1.2020 0 h to 4.1.2020 23 h. A run that continues the state "
               "starts with the step after it (3.1.2020 0 h); a state used on purpose as the "
               "start of another period (spun up) may stay so"},
      {"a day run twice",
       {At(2, 23)},
       kHourlyFromStart,
       At(2, 0),
       kHourlyFromStart,
       state + "2.1.2020 23 h in s: this run starts with the step of 2.1.2020 0 h, not with the "
               "step after the state's, that of 3.1.2020 0 h: it runs 1 day (24 steps), the "
               "steps of 2.1.2020 0 h to 2.1.2020 23 h a second time. A run that continues the "
               "state starts with the step after it (3.1.2020 0 h); a state used on purpose as "
               "the start of another period (spun up) may stay so"},
      {"one step left out",
       {At(2, 5)},
       kHourlyFromStart,
       At(2, 7),
       kHourlyFromStart,
       state + "2.1.2020 5 h in s: this run starts with the step of 2.1.2020 7 h, not with the "
               "step after the state's, that of 2.1.2020 6 h: it leaves out 1 h (1 step), the "
               "step of 2.1.2020 6 h. A run that continues the state starts with the step after "
               "it (2.1.2020 6 h); a state used on purpose as the start of another period (spun "
               "up) may stay so"},
      // Records stamped at the end of their step: midnight is hour 24.
      {"stamped at the end, the next hour", {At(2, 24)}, kHourlyToEnd, At(3, 1), kHourlyToEnd, ""},
      {"stamped at the end, midnight as hour 0",
       {At(3, 0)},
       kHourlyToEnd,
       At(3, 1),
       kHourlyToEnd,
       ""},
      {"stamped at the end, an hour run twice",
       {At(2, 24)},
       kHourlyToEnd,
       At(2, 24),
       kHourlyToEnd,
       state + "2.1.2020 24 h in s: this run starts with the step of 2.1.2020 24 h, not with the "
               "step after the state's, that of 3.1.2020 1 h: it runs 1 h (1 step), the step of "
               "2.1.2020 24 h a second time. A run that continues the state starts with the step "
               "after it (3.1.2020 1 h); a state used on purpose as the start of another period "
               "(spun up) may stay so"},
      // The stamps' meaning changed between the runs: the same hour.
      {"from stamps at the start to stamps at the end",
       {At(2, 23)},
       kHourlyFromStart,
       At(3, 1),
       kHourlyToEnd,
       ""},
      {"daily steps", {At(1, 0), At(2, 0)}, {1440, 1440}, At(3, 0), {1440, 1440}, ""},
      // Half-hour steps share their hour's stamp: the second of hour 5
      // ends at 6 o'clock.
      {"half hours, the next hour", {At(1, 5), At(1, 5)}, {30, 30}, At(1, 6), {30, 30}, ""},
      {"half hours, ended within the hour",
       {At(1, 4), At(1, 4), At(1, 5)},
       {30, 30},
       At(1, 6),
       {30, 30},
       state + "1.1.2020 5 h in s: this run starts with the step of 1.1.2020 6 h, not with the "
               "step after the state's: it leaves out 30 minutes (1 step). A run that continues "
               "the state starts with the step after it; a state used on purpose as the start "
               "of another period (spun up) may stay so"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(StateDate::Gap(StateOf(c.stamps, c.before), c.start, c.after, "s"), c.expected);
  }
}

TEST(StateDate, APartWithoutADateIsPassedOver) {
  std::vector<double> numbers = StateOf({At(2, 23)}, kHourlyFromStart);
  std::vector<double> shorter(numbers.begin(), numbers.end() - 1);
  EXPECT_EQ(StateDate::Gap(shorter, At(5, 0), kHourlyFromStart, "s"), "");
  numbers[2] = std::nan("");
  EXPECT_EQ(StateDate::Gap(numbers, At(5, 0), kHourlyFromStart, "s"), "");
  // A run without input: its steps carry no date.
  EXPECT_EQ(
      StateDate::Gap(StateOf({ModelDate{}}, kHourlyFromStart), At(5, 0), kHourlyFromStart, "s"),
      "");
}
