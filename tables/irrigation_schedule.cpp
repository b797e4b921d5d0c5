/*
 * Turns schedule text into the dated events of an IrrigationRecord. Parse goes from one "starting
 * from" to the next, reads the start date and first amount, and hands the rest to the "to" form,
 * which runs to an end date, or the "times" form, which repeats one amount. Both append through
 * AddEvent and set the position where Parse searches on. Dates are counted in days of a year as
 * long as the constructor's month table, and later days fold back to its beginning. When Parse
 * returns false, events of earlier schemes can remain in the record.
 */
#include "tables/irrigation_schedule.h"

#include <cctype>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <string_view>
#include <utility>

#include "framework/diagnostics_log.h"
#include "framework/number_word.h"

namespace {

// Each keyword is followed by one separator character, skipped unread.
std::size_t AfterKeyword(const std::string& text, std::size_t at, std::size_t keywordLength) {
  // Capped at the text's length, where ReadWord finds nothing and returns false.
  const std::size_t p = at + keywordLength;
  return p < text.size() ? p + 1 : text.size();
}

// The cast is needed because isalpha is undefined for negative char values.
bool IsLetter(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }

// The first occurrence of word in text[from, to) as a word of its own, not
// joined to letters on either side: "to" is no part of "total" or "stop".
std::size_t FindWord(const std::string& text, std::string_view word, std::size_t from,
                     std::size_t to) {
  // The whole word must end by to, so a keyword reaching into the next scheme is not found. Only
  // letters join: "mm" is found in "20mm".
  for (std::size_t at = text.find(word, from); at != std::string::npos && at + word.size() <= to;
       at = text.find(word, at + 1)) {
    const std::size_t after = at + word.size();
    if ((at == 0 || !IsLetter(text[at - 1])) && (after >= text.size() || !IsLetter(text[after])))
      return at;
  }
  return std::string::npos;
}

// The word at position, white space passed over, read whole by parse; the
// position moves past it when it is read.
template <typename Parse>
bool ReadWord(const std::string& text, std::size_t& position, Parse parse) {
  if (position >= text.size()) return false;
  const std::string_view word = number_word::FirstWord(std::string_view(text).substr(position));
  if (word.empty() || !parse(word)) return false;
  // The word is a view into text, so the pointer difference is its offset there. After a failed
  // read the position stays put.
  position = static_cast<std::size_t>(word.data() - text.data()) + word.size();
  return true;
}

bool ReadLong(const std::string& text, std::size_t& position, long long& value) {
  std::int64_t v = 0;
  if (!ReadWord(text, position, [&](std::string_view w) { return number_word::ParseWhole(w, v); }))
    return false;
  value = v;
  return true;
}

bool ReadInt(const std::string& text, std::size_t& position, int& value) {
  return ReadWord(text, position,
                  [&](std::string_view w) { return number_word::ParseInt(w, value); });
}

bool ReadDouble(const std::string& text, std::size_t& position, double& value) {
  return ReadWord(text, position, [&](std::string_view w) {
    double v = 0;
    // An infinite or NaN amount is refused, and value keeps what it held.
    if (!number_word::ParseDecimal(w, v) || !std::isfinite(v)) return false;
    value = v;
    return true;
  });
}

}  // namespace

IrrigationSchedule::IrrigationSchedule(const int (&daysPerMonth)[13], DiagnosticsLog& log,
                                       std::string owner)
    : log_(log), owner_(std::move(owner)) {
  monthLength_[0] = 0;
  for (int m = 1; m <= 12; ++m) {
    monthLength_[m] = daysPerMonth[m];
    yearLength_ += daysPerMonth[m];
  }
}

// Expects a month of 1 to 12, as Clamp leaves it. With 31 days in January, 1 February is day 32.
std::int64_t IrrigationSchedule::DayOfYear(int month, int day) const {
  std::int64_t days = day;
  for (int m = 1; m < month; ++m) days += monthLength_[m];
  return days;
}

void IrrigationSchedule::AddEvent(IrrigationRecord& record, std::int64_t dayOfYear,
                                  double amount) const {
  // Needs a day of 1 or more. In a 365-day year, day 366 becomes day 1 of January. The folded day
  // is at most the sum of all months, so the loop below ends by month 12.
  std::int64_t day = (dayOfYear - 1) % yearLength_ + 1;
  int month = 1;
  while (day > monthLength_[month]) day -= monthLength_[month++];
  record.month.push_back(month);
  record.day.push_back(day);
  record.amount.push_back(amount);
  // Entry 0 is a placeholder, so tabcnt is also the index of the event just added.
  ++record.tabcnt;
}

void IrrigationSchedule::Clamp(int& month, int& day) const {
  const int m = month, d = day;
  month = month < 1 ? 1 : month > 12 ? 12 : month;
  // The month is corrected first because it sets the limit for the day: with a 28-day February, 2
  // 30 becomes 2 28.
  day = day < 1 ? 1 : day > monthLength_[month] ? monthLength_[month] : day;
  if (month == m && day == d) return;
  log_ << "WARNING: the date " << m << " " << d << " (month, day) in the schedule of " << owner_
       << " is no date of the year: it is taken as " << month << " " << day << "[end-entry]";
}

bool IrrigationSchedule::Parse(const std::string& text, IrrigationRecord& record) {
  record.tabcnt = 0;
  record.month.assign(1, 0);
  record.day.assign(1, 0);
  record.amount.assign(1, 0.0);
  // A year without days would make the remainders in AddEvent and ParseTimesScheme divide by zero.
  if (yearLength_ < 1) return false;
  constexpr std::string_view kStart = "starting from";
  std::size_t scheme = FindWord(text, kStart, 0, text.size());
  if (scheme == std::string::npos) return false;
  while (scheme != std::string::npos) {
    // Each scheme's keywords stand in its own text: a "to" of the next
    // scheme turned a "times" scheme into one "to" scheme up to the next's end.
    const std::size_t next = FindWord(text, kStart, scheme + kStart.size(), text.size());
    const std::size_t stop = next == std::string::npos ? text.size() : next;
    if (FindWord(text, "to", scheme, stop) == std::string::npos &&
        FindWord(text, "times", scheme, stop) == std::string::npos)
      return false;
    std::size_t position = AfterKeyword(text, scheme, kStart.size());
    int m1 = 0, d1 = 0;
    if (!ReadInt(text, position, m1) || !ReadInt(text, position, d1)) return false;
    Clamp(m1, d1);
    const std::size_t with = FindWord(text, "with", position, stop);
    if (with == std::string::npos) return false;
    position = AfterKeyword(text, with, 4);
    double first = 0;
    if (!ReadDouble(text, position, first)) return false;

    std::size_t end = 0;
    // "to" is tried first and so wins when both keywords follow the amount. The last branch is
    // reached when the keyword stands only ahead of "with".
    const std::size_t to = FindWord(text, "to", with, stop);
    if (to != std::string::npos) {
      if (!ParseToScheme(text, to, stop, m1, d1, first, record, end)) return false;
    } else if (FindWord(text, "times", with, stop) != std::string::npos) {
      if (!ParseTimesScheme(text, with, stop, m1, d1, first, record, end)) return false;
    } else {
      log_ << "FATAL: none of the keywords \"to\" or \"times\" could be found!\n"
           << "[end-entry]";
      return false;
    }
    // The search resumes behind the interval just read, so other text before the next "starting
    // from" is passed over.
    scheme = FindWord(text, kStart, end, text.size());
  }
  return true;
}

bool IrrigationSchedule::ParseToScheme(const std::string& text, std::size_t to, std::size_t stop,
                                       int m1, int d1, double first, IrrigationRecord& record,
                                       std::size_t& end) {
  std::size_t position = AfterKeyword(text, to, 2);
  int m2 = 0, d2 = 0;
  if (!ReadInt(text, position, m2) || !ReadInt(text, position, d2)) return false;
  Clamp(m2, d2);
  const std::size_t with = FindWord(text, "with", to + 2, stop);
  if (with == std::string::npos) return false;
  position = AfterKeyword(text, with, 4);
  double last = 0;
  if (!ReadDouble(text, position, last)) return false;
  const std::size_t every = FindWord(text, "every", with + 4, stop);
  if (every == std::string::npos) return false;
  position = AfterKeyword(text, every, 5);
  long long interval = 0;
  // An interval below one day would never reach the end date.
  if (!ReadLong(text, position, interval) || interval < 1) return false;
  end = position;

  // Events are appended behind those of earlier schemes; f and l bound this scheme's own, so only
  // their amounts are set below.
  const int f = record.tabcnt + 1;
  const std::int64_t start = DayOfYear(m1, d1);
  if (m1 == m2 && d1 > d2) {
    // Starting after its end within the end month: the start alone.
    AddEvent(record, start, 0.0);
  } else {
    // This stop is a day count and hides the text position of the same name. From 20 December
    // (354) to 10 January (10), it becomes 375 in a 365-day year.
    std::int64_t stop = DayOfYear(m2, d2);
    if (stop < start) stop += yearLength_;  // the end lies in the next year
    for (std::int64_t day = start;; day += interval) {
      AddEvent(record, day, 0.0);
      // Comparing the interval with the days left, rather than adding first, keeps a huge interval
      // from overflowing day. The end date itself gets an event only if the steps land on it.
      if (interval > stop - day) break;
    }
  }
  const int l = record.tabcnt;
  // Amounts change linearly by event number: from 1 April to 11 April every 5 days with 10 and 20,
  // the three events get 10, 15 and 20. A lone event gets last, and the loop, which would divide
  // by zero, does not run.
  for (int j = f + 1; j < l; ++j)
    record.amount[j] = first * (l - j) / (l - f) + last * (j - f) / (l - f);
  record.amount[l] = last;
  if (f != l) record.amount[f] = first;
  return true;
}

bool IrrigationSchedule::ParseTimesScheme(const std::string& text, std::size_t with,
                                          std::size_t stop, int m1, int d1, double amount,
                                          IrrigationRecord& record, std::size_t& end) {
  // The count is read directly behind "mm", as in "with 20 mm 3 times every 10".
  const std::size_t mm = FindWord(text, "mm", with, stop);
  if (mm == std::string::npos) return false;
  std::size_t position = AfterKeyword(text, mm, 2);
  int repeats = 0;
  // A count below one would store no event; one beyond the days of a year
  // irrigates some day twice in the year the schedule repeats.
  if (!ReadInt(text, position, repeats) || repeats < 1) return false;
  if (repeats > yearLength_) {
    log_ << "FATAL: " << repeats << " times is more than the " << yearLength_
         << " days of a year the schedule repeats"
         << "[end-entry]";
    return false;
  }
  const std::size_t every = FindWord(text, "every", position, stop);
  if (every == std::string::npos) return false;
  position = AfterKeyword(text, every, 5);
  long long interval = 0;
  if (!ReadLong(text, position, interval) || interval < 1) return false;
  end = position;

  // Only the remainder matters for the day of the year, and reducing it first keeps the sum below
  // from overflowing. Starting on day 354 of 365 with step 10, the events fall on days 354, 364
  // and 9.
  const std::int64_t step = interval % yearLength_;
  std::int64_t day = DayOfYear(m1, d1);
  for (int k = 0; k < repeats; ++k) {
    AddEvent(record, day, amount);
    day = (day - 1 + step) % yearLength_ + 1;
  }
  return true;
}
