#include "framework/calendar.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace {

// The date 24 hours after hour 0 of a day, by the standard library's civil
// calendar.
ModelDate NextDay(const ModelDate& d) {
  using namespace std::chrono;
  const year_month_day next{sys_days{year{static_cast<int>(d.year)} / static_cast<int>(d.month) /
                                     static_cast<int>(d.day)} +
                            days{1}};
  return ModelDate{0, static_cast<unsigned>(next.day()), static_cast<unsigned>(next.month()),
                   static_cast<int>(next.year())};
}

std::string Text(const ModelDate& d) { return calendar::Text(d); }

}  // namespace

// Hour 24 of a day is the midnight that ends it, hour 0 of the next day: over
// a month's end, a year's end and the leap days of the Gregorian calendar.
TEST(Calendar, HourTwentyFourIsHourZeroOfTheNextDay) {
  const ModelDate days[] = {{24, 31, 12, 2019}, {24, 28, 2, 2020}, {24, 29, 2, 2020},
                            {24, 28, 2, 2019},  {24, 28, 2, 1900}, {24, 28, 2, 2000},
                            {24, 30, 4, 2021},  {24, 31, 1, 2021}, {24, 15, 6, 2021},
                            {24, 31, 12, 1999}};
  for (const ModelDate& d : days) {
    const ModelDate next = NextDay(d);
    EXPECT_EQ(Text(calendar::MidnightAsHour0(d)), Text(next)) << Text(d);
    EXPECT_TRUE(calendar::SameHour(d, next)) << Text(d);
    EXPECT_TRUE(calendar::SameHour(next, d)) << Text(d);
    EXPECT_EQ(calendar::Key(d), calendar::Key(next)) << Text(d);
    EXPECT_EQ(calendar::Key(next), DateKey(next)) << Text(d);
    // An hour on either side stays apart, and the keys keep their order.
    ModelDate before = d, after = next;
    before.hour = 23;
    after.hour = 1;
    EXPECT_FALSE(calendar::SameHour(before, next)) << Text(d);
    EXPECT_FALSE(calendar::SameHour(d, after)) << Text(d);
    EXPECT_LT(calendar::Key(before), calendar::Key(d)) << Text(d);
    EXPECT_LT(calendar::Key(d), calendar::Key(after)) << Text(d);
  }
  // Every other date stays as it is: the hours of a day, and what no
  // calendar holds (29 February 2019, 32 January), which the readers refuse.
  const ModelDate kept[] = {{0, 1, 1, 2020},   {23, 31, 12, 2019}, {24, 29, 2, 2019},
                            {24, 32, 1, 2020}, {24, 0, 0, 0},      {-9999, -9999, -9999, -9999}};
  for (const ModelDate& d : kept) {
    EXPECT_EQ(Text(calendar::MidnightAsHour0(d)), Text(d));
    EXPECT_EQ(calendar::Key(d), DateKey(d)) << Text(d);
  }
  EXPECT_FALSE(calendar::SameHour({24, 29, 2, 2019}, {0, 1, 3, 2019}));
}

// The one rule of a day's last step: the step's hour plus min_to_int_end in
// whole hours is 24. Stamps at the end of their steps (0) end the day at 24,
// a shift of half an hour too (its step runs from 23:30 to 0:30), a shift of
// a step of an hour or of a day at 23 or 0, one of 90 minutes at 23. A
// midnight's step ends its day exactly where StepDate dates it hour 24.
TEST(Calendar, EndsDayOnTheStepThatEndsInHour24) {
  struct Case {
    std::int64_t hour;
    double minToIntEnd;
    bool ends;
  };
  const Case cases[] = {
      {24, 0, true},    {23, 0, false},  {1, 0, false},   {24, 30, true},    {23, 30, false},
      {24, 59.9, true}, {23, 60, true},  {24, 60, false}, {0, 60, false},    {23, 90, true},
      {22, 90, false},  {21, 180, true}, {0, 1440, true}, {12, 1440, false}, {24, 1440, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(calendar::EndsDay(c.hour, c.minToIntEnd), c.ends)
        << c.hour << " h, min_to_int_end " << c.minToIntEnd;
    // A step stamped at midnight takes the day it ends where it ends it.
    if (c.hour == 24) {
      EXPECT_EQ(calendar::MidnightEndsDay(c.minToIntEnd), c.ends);
    }
  }
}

// A step's date takes a midnight in one form, whichever its stamp writes:
// hour 24 of the day that ends where the step ends less than an hour after
// its stamp (min_to_int_end below 60 minutes: the midnight's step is the
// day's last), else hour 0 of the next day, over a year's end and the leap
// days. Every other date stays as it is.
TEST(Calendar, StepDateWritesAMidnightInTheFormOfTheStepsDay) {
  struct Case {
    ModelDate stamp;
    double minToIntEnd;
    ModelDate step;
  };
  const Case cases[] = {
      {{24, 31, 12, 2019}, 0, {24, 31, 12, 2019}},
      {{0, 1, 1, 2020}, 0, {24, 31, 12, 2019}},
      {{0, 1, 1, 2020}, 59.5, {24, 31, 12, 2019}},
      {{24, 31, 12, 2019}, 60, {0, 1, 1, 2020}},
      {{0, 1, 1, 2020}, 60, {0, 1, 1, 2020}},
      {{24, 31, 12, 2019}, 1440, {0, 1, 1, 2020}},
      {{0, 1, 3, 2020}, 0, {24, 29, 2, 2020}},
      {{24, 29, 2, 2020}, 90, {0, 1, 3, 2020}},
      {{24, 28, 2, 2020}, 60, {0, 29, 2, 2020}},
      {{0, 1, 3, 2021}, 30, {24, 28, 2, 2021}},
      {{0, 1, 3, 2000}, 0, {24, 29, 2, 2000}},
      {{0, 1, 3, 1900}, 0, {24, 28, 2, 1900}},
      {{12, 1, 1, 2020}, 0, {12, 1, 1, 2020}},
      {{23, 31, 12, 2019}, 60, {23, 31, 12, 2019}},
      {{24, 29, 2, 2019}, 60, {24, 29, 2, 2019}},
      {{0, 0, 0, 0}, 0, {0, 0, 0, 0}},
      {{-9999, -9999, -9999, -9999}, 0, {-9999, -9999, -9999, -9999}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Text(calendar::StepDate(c.stamp, c.minToIntEnd)), Text(c.step))
        << Text(c.stamp) << ", min_to_int_end " << c.minToIntEnd;
}
