#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "application/defltuzr.h"
#include "framework/calendar.h"
#include "framework/grid_registry.h"
#include "test_support.h"

namespace {

struct TimeReader {
  kalmo_test::CapturedLog captured;
  GridRegistry registry;
  std::unique_ptr<defaultini> reader;

  explicit TimeReader(const std::string& modelTime) {
    int errorWord = 0;
    reader = std::make_unique<defaultini>(errorWord, &captured.log(), "run.ctl.$$$", nullptr, 0,
                                          defaultini::kRichardsVariant, registry.data());
    reader->controlFile.OpenText("[other]\n1\n[model_time]\n" + modelTime);
  }
};

std::string Lines(std::initializer_list<long> values) {
  std::string text;
  for (long v : values) text += std::to_string(v) + "   value\n";
  return text;
}

}  // namespace

TEST(ModelTime, DatesAreNormalised) {
  struct Case {
    // start hour, day, month, year, end hour, day, month, year
    std::initializer_list<long> given;
    ModelDate start, end;
    int february;
  };
  const Case cases[] = {
      {{0, 1, 1, 99, 24, 31, 12, 100}, {0, 1, 1, 1999}, {24, 31, 12, 2000}, 29},
      {{6, 1, 0, 2001, 6, 1, 13, 2001}, {6, 1, 1, 2001}, {6, 1, 12, 2001}, 28},
      {{1, 0, 2, 2000, 1, 29, 2, 2000}, {1, 1, 2, 2000}, {1, 29, 2, 2000}, 29},
      {{1, 1, 1, 1900, 1, 29, 2, 1900}, {1, 1, 1, 1900}, {1, 28, 2, 1900}, 28},
      {{1, 31, 4, 2001, 1, 31, 4, 2002}, {1, 30, 4, 2001}, {1, 30, 4, 2002}, 28},
      {{1, 31, 1, 1000, 1, 1, 1, 999}, {1, 31, 1, 1000}, {1, 1, 1, 2899}, 28},
      // Each date is measured with its own year's February.
      {{0, 29, 2, 2004, 0, 1, 3, 2005}, {0, 29, 2, 2004}, {0, 1, 3, 2005}, 28},
      {{0, 29, 2, 2003, 0, 29, 2, 2004}, {0, 28, 2, 2003}, {0, 29, 2, 2004}, 29},
  };
  for (const Case& c : cases) {
    TimeReader t(Lines(c.given));
    t.reader->ReadModelTime();
    const ModelDate& s = t.reader->ModelTime().start;
    const ModelDate& e = t.reader->ModelTime().end;
    const std::string label = std::to_string(c.start.year) + "-" + std::to_string(c.end.year);
    EXPECT_EQ(DateKey(s), DateKey(c.start))
        << label << " start " << s.year << "-" << s.month << "-" << s.day << " " << s.hour;
    EXPECT_EQ(DateKey(e), DateKey(c.end))
        << label << " end " << e.year << "-" << e.month << "-" << e.day << " " << e.hour;
    EXPECT_EQ(t.reader->daysPerMonth[2], c.february) << label;
  }
}

TEST(ModelTime, UnreadableValueNamesItsLabel) {
  TimeReader t("0\n1\n1\n2000\n0\nlast\n12\n2000\n");
  try {
    t.reader->ReadModelTime();
    FAIL() << "no error";
  } catch (int code) {
    EXPECT_EQ(code, 17);
  }
  EXPECT_NE(t.captured.console().find("error in control file, and day in ; defaultsnot found!"),
            std::string::npos)
      << t.captured.console();

  TimeReader missing("");
  missing.reader->controlFile.OpenText("[output_interval]\n24\n");
  EXPECT_THROW(missing.reader->ReadModelTime(), int);
  EXPECT_NE(missing.captured.console().find("[model_time]; (EOF)not found!"), std::string::npos);
}

// A date the calendar or the run cannot take is refused with what is wrong;
// one the reading moves into the calendar is taken with a WARNING saying
// which date the run uses. Before, a start after the end ran one step and
// ended well, and every change of a date went unsaid.
TEST(ModelTime, ImpossibleDatesAreRefusedAndMovedDatesSaid) {
  struct Case {
    std::initializer_list<long> given;
    int code;
    std::vector<std::string> texts;
  };
  const std::string none = "[model_time]: the ";
  const Case cases[] = {
      {{0, 2, 1, 2020, 23, 1, 1, 2020},
       17,
       {"[model_time]: the start 2.1.2020 0 h lies after the end 1.1.2020 23 h"}},
      {{0, 1, 1, 2021, 0, 1, 1, 2020}, 17, {"lies after the end"}},
      {{25, 1, 1, 2020, 23, 1, 1, 2020},
       17,
       {"impossible value in control file, line 4, section [model_time], starting hour: 25 read, "
        "expected an hour from 0 to 24"}},
      {{0, 1, 1, 2020, -1, 1, 1, 2020}, 17, {"line 8, section [model_time], end hour: -1 read"}},
      {{0, 1, 1, -5, 0, 1, 1, 2020},
       17,
       {"line 7, section [model_time], starting year: -5 read, expected a year from 0"}},
      {{0, 1, 1, 2020, 0, 1, 1, 1000000},
       17,
       {"line 11, section [model_time], end year: 1000000 read"}},
      // Taken, said once for each date moved.
      {{0, 29, 2, 2021, 24, 31, 13, 2021},
       0,
       {"[model_time]: the start date 29.2.2021 0 h is taken as 28.2.2021 0 h",
        "[model_time]: the end date 31.13.2021 24 h is taken as 31.12.2021 24 h"}},
      {{0, 32, 1, 99, 0, 0, 0, 2000},
       0,
       {"the start date 32.1.99 0 h is taken as 31.1.1999 0 h",
        "the end date 0.0.2000 0 h is taken as 1.1.2000 0 h"}},
      // An end far after the data is no fault: the data's end says so then.
      {{0, 1, 1, 2020, 23, 31, 12, 99999}, 0, {}},
      {{0, 1, 1, 2020, 0, 1, 1, 2020}, 0, {}},
  };
  for (const Case& c : cases) {
    TimeReader t(Lines(c.given));
    const int code = kalmo_test::ThrownCode([&] { t.reader->ReadModelTime(); });
    const std::string console = t.captured.console();
    EXPECT_EQ(code, c.code) << console;
    for (const std::string& text : c.texts)
      EXPECT_NE(console.find(text), std::string::npos) << console;
    if (c.code == 0 && c.texts.empty()) {
      EXPECT_EQ(console.find(none), std::string::npos) << console;
    }
  }
}

// A start at hour 24 is the midnight that ends its day: the run starts at
// hour 0 of the next day, as if written so, over month and year ends and leap
// days, and without a WARNING. Before, the start stayed at hour 24 and no
// station file whose day begins at hour 0 held it (51). The end keeps its
// form: it is only compared, and the comparisons take both.
TEST(ModelTime, AStartAtHour24IsHourZeroOfTheNextDay) {
  struct Case {
    std::initializer_list<long> given;
    ModelDate start, end;
    const char* warning;
  };
  const Case cases[] = {
      {{24, 31, 12, 2019, 23, 31, 1, 2020}, {0, 1, 1, 2020}, {23, 31, 1, 2020}, nullptr},
      {{24, 28, 2, 2020, 24, 29, 2, 2020}, {0, 29, 2, 2020}, {24, 29, 2, 2020}, nullptr},
      {{24, 29, 2, 2020, 0, 2, 3, 2020}, {0, 1, 3, 2020}, {0, 2, 3, 2020}, nullptr},
      {{24, 28, 2, 2019, 0, 2, 3, 2019}, {0, 1, 3, 2019}, {0, 2, 3, 2019}, nullptr},
      {{24, 30, 4, 2021, 24, 31, 12, 2021}, {0, 1, 5, 2021}, {24, 31, 12, 2021}, nullptr},
      // Start and end at the same hour, each in its form.
      {{24, 31, 12, 2019, 0, 1, 1, 2020}, {0, 1, 1, 2020}, {0, 1, 1, 2020}, nullptr},
      {{0, 1, 1, 2020, 24, 31, 12, 2019}, {0, 1, 1, 2020}, {24, 31, 12, 2019}, nullptr},
      // Moved dates are still told, in the form the run takes.
      {{24, 31, 12, 99, 0, 2, 1, 2000},
       {0, 1, 1, 2000},
       {0, 2, 1, 2000},
       "the start date 31.12.99 24 h is taken as 1.1.2000 0 h"},
      {{24, 29, 2, 2021, 0, 2, 3, 2021},
       {0, 1, 3, 2021},
       {0, 2, 3, 2021},
       "the start date 29.2.2021 24 h is taken as 1.3.2021 0 h"},
  };
  for (const Case& c : cases) {
    TimeReader t(Lines(c.given));
    ASSERT_EQ(kalmo_test::ThrownCode([&] { t.reader->ReadModelTime(); }), 0)
        << t.captured.console();
    const ModelDate& s = t.reader->ModelTime().start;
    const ModelDate& e = t.reader->ModelTime().end;
    const std::string label = calendar::Text(c.start);
    EXPECT_EQ(calendar::Text(s), calendar::Text(c.start)) << label;
    EXPECT_EQ(calendar::Text(e), calendar::Text(c.end)) << label;
    const std::string console = t.captured.console();
    if (c.warning)
      EXPECT_NE(console.find(c.warning), std::string::npos) << console;
    else
      EXPECT_EQ(console.find("WARNING"), std::string::npos) << console;
  }
}
