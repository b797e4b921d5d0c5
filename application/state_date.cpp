#include "application/state_date.h"

#include <cmath>

#include "framework/calendar.h"

namespace {

constexpr double kHourMinutes = 60;
constexpr double kDayMinutes = 1440;
// The stored numbers: year, month, day and hour of the stamp, the minutes
// since its hour's first step, the step and min_to_int_end in minutes.
constexpr std::size_t kNumbers = 7;

bool Whole(double v) { return std::floor(v) == v; }

std::string Number(double v) {
  return Whole(v) ? std::to_string(static_cast<std::int64_t>(v)) : std::to_string(v);
}

// "2 days", "5 h", "90 minutes".
std::string Duration(double minutes) {
  if (Whole(minutes / kDayMinutes)) {
    const double days = minutes / kDayMinutes;
    return Number(days) + (days == 1 ? " day" : " days");
  }
  if (Whole(minutes / kHourMinutes)) return Number(minutes / kHourMinutes) + " h";
  return Number(minutes) + " minutes";
}

// " (48 steps)" when the span is whole steps.
std::string StepCount(double minutes, const StepSpan& span) {
  if (span.stepMinutes <= 0 || !Whole(minutes / span.stepMinutes)) return "";
  const double steps = minutes / span.stepMinutes;
  return " (" + Number(steps) + (steps == 1 ? " step)" : " steps)");
}

// Minutes since the calendar's start.
double StampMinutes(const ModelDate& stamp) {
  return static_cast<double>(calendar::HoursOf(stamp)) * kHourMinutes;
}

// The stamp of a step of a run of that span that begins at the minute
// given, as the run's steps are dated (calendar::StepDate); none when no
// hour's first step begins there.
std::optional<ModelDate> StampBeginningAt(double begin, const StepSpan& span) {
  const double stamp = begin - span.minToIntEnd + span.stepMinutes;
  if (!Whole(stamp / kHourMinutes)) return std::nullopt;
  return calendar::DateAt(static_cast<std::int64_t>(stamp / kHourMinutes),
                          calendar::MidnightEndsDay(span.minToIntEnd));
}

// ", the steps of A to B" (", the step of A" for one); empty where the
// steps' stamps are not known.
std::string StepsBetween(double first, double last, const StepSpan& span) {
  const std::optional<ModelDate> a = StampBeginningAt(first, span);
  const std::optional<ModelDate> b = StampBeginningAt(last, span);
  if (!a || !b) return "";
  if (first == last) return ", the step of " + calendar::Text(*a);
  return ", the steps of " + calendar::Text(*a) + " to " + calendar::Text(*b);
}

}  // namespace

void StateDate::Step(const ModelDate& stamp, const StepSpan& span) {
  const bool sameHour = stepped_ && calendar::SameHour(stamp, stamp_);
  minutesIntoHour_ = sameHour ? minutesIntoHour_ + span_.stepMinutes : 0;
  stamp_ = stamp;
  span_ = span;
  stepped_ = true;
}

std::optional<run_state::Part> StateDate::Part() const {
  if (!stepped_) return std::nullopt;
  return run_state::Part{kKind,
                         kName,
                         {static_cast<double>(stamp_.year), static_cast<double>(stamp_.month),
                          static_cast<double>(stamp_.day), static_cast<double>(stamp_.hour),
                          static_cast<double>(minutesIntoHour_),
                          static_cast<double>(span_.stepMinutes), span_.minToIntEnd}};
}

std::string StateDate::Gap(const std::vector<double>& stored, const ModelDate& start,
                           const StepSpan& span, const std::string& stateFile) {
  if (stored.size() != kNumbers) return "";
  for (const double v : stored)
    if (!std::isfinite(v)) return "";
  const ModelDate last{static_cast<std::int64_t>(stored[3]), static_cast<std::int64_t>(stored[2]),
                       static_cast<std::int64_t>(stored[1]), static_cast<std::int64_t>(stored[0])};
  if (!calendar::IsCalendarDate(last) || !calendar::IsCalendarDate(start)) return "";
  // Where the state ends and where the run's first step begins, in minutes.
  const double stateEnd = StampMinutes(last) + stored[4] + stored[6];
  const double runStart = StampMinutes(start) + span.minToIntEnd - span.stepMinutes;
  const double gap = runStart - stateEnd;
  if (gap == 0) return "";
  const std::optional<ModelDate> next = StampBeginningAt(stateEnd, span);
  std::string text = "warm start from the state at the end of the step of " + calendar::Text(last) +
                     " in " + stateFile + ": this run starts with the step of " +
                     calendar::Text(start) + ", not with the step after the state's";
  if (next) text += ", that of " + calendar::Text(*next);
  const double length = std::fabs(gap);
  if (gap > 0)
    text += ": it leaves out " + Duration(length) + StepCount(length, span) +
            StepsBetween(stateEnd, runStart - span.stepMinutes, span);
  else
    text += ": it runs " + Duration(length) + StepCount(length, span) +
            StepsBetween(runStart, stateEnd - span.stepMinutes, span) + " a second time";
  text += ". A run that continues the state starts with the step after it";
  if (next) text += " (" + calendar::Text(*next) + ")";
  return text + "; a state used on purpose as the start of another period (spun up) may stay so";
}
