#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "application/defltuzr.h"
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
      {{1, 0, 3, 2000, 1, 29, 2, 2000}, {1, 1, 3, 2000}, {1, 29, 2, 2000}, 29},
      {{1, 1, 1, 1900, 1, 29, 2, 1900}, {1, 1, 1, 1900}, {1, 28, 2, 1900}, 28},
      {{1, 31, 4, 2001, 1, 31, 4, 2002}, {1, 30, 4, 2001}, {1, 30, 4, 2002}, 28},
      {{1, 31, 1, 999, 1, 1, 1, 1000}, {1, 31, 1, 2899}, {1, 1, 1, 1000}, 28},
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
