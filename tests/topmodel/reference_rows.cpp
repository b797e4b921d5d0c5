/*
 * Turns the Markdown tables of the control file's reference into rows, and the texts of their
 * columns into facts a test can check. ReadReferenceRows sorts the pages and hands them to
 * ReadPage, which cuts table lines with Cells and makes one row for each name RowNames finds.
 * ParseRowFacts then takes a single row and sends its range, default and refusal columns to a
 * parser each. The parsers accept a text only when it fits a fixed wording as a whole. A malformed
 * table row fails the running test, an unknown range becomes prose, and an unknown refusal is
 * reported through the error string.
 */
#include "reference_rows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>

#include "test_support.h"

namespace kalmo_test {

namespace {

// Blank text must return early: substr with npos as its start would throw.
std::string Trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The cells of a table line "| a | b | c |"; a '|' inside backticks is text.
std::vector<std::string> Cells(const std::string& line) {
  // Starts after the opening bar and stores a cell when its closing bar comes, so text behind the
  // last bar is dropped. A line without a closing bar thus comes out one cell short and fails the
  // count in ReadPage. The backticks stay in the cell because RowNames and ParseWords look for
  // them.
  std::vector<std::string> cells;
  std::string cell;
  bool quoted = false;
  for (std::size_t i = 1; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '`') quoted = !quoted;
    if (c == '|' && !quoted) {
      cells.push_back(Trimmed(cell));
      cell.clear();
      continue;
    }
    cell += c;
  }
  return cells;
}

// Compared as a whole line, so tables with any other head are passed over.
constexpr const char* kHeader =
    "| line or key | type | unit | range or choices | default | meaning | refused with |";

// Walks the page line by line, keeping the open entry, the form and whether a table is open. Rows
// read while no entry is open wait in shared and are appended for every entry after the whole page
// is read, behind the page's own rows. A page without entries therefore yields no rows.
void ReadPage(const std::filesystem::path& page, std::vector<ReferenceRow>& rows) {
  std::ifstream in(page);
  std::vector<ReferenceRow> shared;
  std::vector<std::string> entries;
  std::string entry;
  ReferenceRow::Form form = ReferenceRow::kAny;
  bool inTable = false;
  int number = 0;
  for (std::string line; std::getline(in, line);) {
    ++number;
    if (line.starts_with("## ")) {
      const std::string head = line.substr(3);
      // The brackets stay part of the name; a heading without them closes the entry, so the rows
      // below it count as shared.
      entry = head.starts_with('[') && head.ends_with(']') ? head : "";
      if (!entry.empty()) entries.push_back(entry);
      form = ReferenceRow::kAny;
      inTable = false;
      continue;
    }
    if (line.starts_with("### ")) {
      // Searching for "lock" finds both "Block" and "block".
      form = line.find("one-line") != std::string::npos ? ReferenceRow::kOneLine
             : line.find("lock") != std::string::npos   ? ReferenceRow::kBlock
                                                        : ReferenceRow::kAny;
      continue;
    }
    if (line == kHeader) {
      inTable = true;
      continue;
    }
    if (!line.starts_with('|')) {
      inTable = false;
      continue;
    }
    if (!inTable || line.starts_with("|---")) continue;
    const std::vector<std::string> cells = Cells(line);
    // Reading goes on after the failure, so one run names all the bad rows of the pages.
    if (cells.size() != 7) {
      ADD_FAILURE() << page.filename().string() << ":" << number << ": a row of " << cells.size()
                    << " cells, not 7";
      continue;
    }
    ReferenceRow row;
    row.page = page.filename().string();
    row.line = number;
    row.section = entry;
    row.form = form;
    row.type = cells[1];
    row.unit = cells[2];
    row.range = cells[3];
    row.deflt = cells[4];
    row.meaning = cells[5];
    row.refused = cells[6];
    std::vector<std::string> names = RowNames(cells[0]);
    row.labelled = !names.empty();
    // A cell without backticks still gives one row, labelled with its plain text, which is not
    // normalised.
    if (names.empty()) names.push_back(cells[0]);
    for (const std::string& name : names) {
      row.label = row.labelled ? NormalisedLabel(name) : name;
      (entry.empty() ? shared : rows).push_back(row);
    }
  }
  for (const std::string& e : entries)
    for (ReferenceRow row : shared) {
      // The loop copies the row, so setting the section leaves the shared one unchanged for the
      // next entry.
      row.section = e;
      rows.push_back(row);
    }
}

// "−" as the pages may write a minus.
std::string AsciiMinus(const std::string& text) {
  // The minus sign U+2212 takes several bytes in UTF-8, so it is compared and skipped as a string,
  // while other bytes are copied singly. The regexes and strtod know just the ASCII '-'. The en
  // dash is a different character and stays as it is.
  static const std::string minus = "\u2212";
  std::string ascii;
  for (std::size_t at = 0; at < text.size();) {
    if (text.compare(at, minus.size(), minus) == 0) {
      ascii += '-';
      at += minus.size();
    } else {
      ascii += text[at++];
    }
  }
  return ascii;
}

bool ParseNumber(const std::string& text, double& value) {
  // The match comes before strtod because strtod alone would also take "inf", "nan", hex numbers
  // and a number with text behind it.
  static const std::regex number(R"([-+]?(\d+(\.\d*)?|\.\d+)([eE][-+]?\d+)?)");
  if (!std::regex_match(text, number)) return false;
  value = std::strtod(text.c_str(), nullptr);
  return true;
}

bool ParseInterval(const std::string& text, RangeFacts& r) {
  // The inner groups do not capture, so a number adds exactly one group and value(1) and value(2)
  // are the two bounds.
  static const std::string n = R"(([-+]?(?:\d+(?:\.\d*)?|\.\d+)(?:[eE][-+]?\d+)?))";
  static const std::regex between(n + " to " + n);
  static const std::regex belowTop(n + " to below " + n);
  static const std::regex aboveAtMost("above " + n + ", at most " + n);
  static const std::regex aboveBelow("above " + n + ", below " + n);
  static const std::regex orMore(n + " or more");
  static const std::regex above("above " + n);
  static const std::regex atMost("at most " + n);
  static const std::regex below("below " + n);
  std::smatch m;
  const auto value = [&](int i) { return std::strtod(m[i].str().c_str(), nullptr); };
  // Each pattern must match the whole text, so "above 0, at most 1" cannot end up as plain "above
  // 0". A one-sided form leaves the other bound unset, and a failed match leaves r untouched for
  // the next parser.
  if (std::regex_match(text, m, between)) {
    r.low = Bound{value(1), false};
    r.high = Bound{value(2), false};
  } else if (std::regex_match(text, m, belowTop)) {
    r.low = Bound{value(1), false};
    r.high = Bound{value(2), true};
  } else if (std::regex_match(text, m, aboveAtMost)) {
    r.low = Bound{value(1), true};
    r.high = Bound{value(2), false};
  } else if (std::regex_match(text, m, aboveBelow)) {
    r.low = Bound{value(1), true};
    r.high = Bound{value(2), true};
  } else if (std::regex_match(text, m, orMore)) {
    r.low = Bound{value(1), false};
  } else if (std::regex_match(text, m, above)) {
    r.low = Bound{value(1), true};
  } else if (std::regex_match(text, m, atMost)) {
    r.high = Bound{value(1), false};
  } else if (std::regex_match(text, m, below)) {
    r.high = Bound{value(1), true};
  } else {
    return false;
  }
  r.kind = RangeFacts::kInterval;
  return true;
}

// Text without the separator, even empty text, comes back as one piece. The separator must not be
// empty, or start would never advance.
std::vector<std::string> Split(const std::string& text, const std::string& by) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  for (std::size_t at; (at = text.find(by, start)) != std::string::npos; start = at + by.size())
    pieces.push_back(text.substr(start, at - start));
  pieces.push_back(text.substr(start));
  return pieces;
}

// "0 off, 1 on", "1, 2, 11, 12", "0 off, any other on"; the words after a
// number say what it does.
bool ParseChoices(const std::string& text, RangeFacts& r) {
  // The lookahead keeps range wording from passing as a choice with a note: "0 to ten" is refused
  // here instead of being read as the choice 0.
  static const std::regex choice(R"(([-+]?\d+(?:\.\d+)?)( (?!to |or )[a-z][a-z ]*)?)");
  // Accepted just as the last item and after at least one number: "0 off, any other on" gives the
  // choice 0 and othersAccepted.
  static const std::regex other(R"((any other|other)( .*)?)");
  const std::vector<std::string> items = Split(text, ", ");
  // Filled separately and copied to r once all items fit, so a list that fails halfway leaves
  // nothing behind for ParseWords.
  RangeFacts facts;
  facts.kind = RangeFacts::kChoices;
  for (std::size_t i = 0; i < items.size(); ++i) {
    std::smatch m;
    if (std::regex_match(items[i], m, choice)) {
      facts.choices.push_back(std::strtod(m[1].str().c_str(), nullptr));
    } else if (i + 1 == items.size() && i > 0 && std::regex_match(items[i], other)) {
      facts.othersAccepted = true;
    } else {
      return false;
    }
  }
  r = facts;
  return true;
}

// A single item that is not one word in backticks refuses the whole list; the words are stored
// without their backticks.
bool ParseWords(const std::string& text, RangeFacts& r) {
  static const std::regex word(R"(`([^`]+)`)");
  RangeFacts facts;
  facts.kind = RangeFacts::kWords;
  for (const std::string& item : Split(text, ", ")) {
    std::smatch m;
    if (!std::regex_match(item, m, word)) return false;
    facts.words.push_back(m[1]);
  }
  r = facts;
  return true;
}

// Tries the fixed phrases first, then intervals, choices and words, and the first fit wins. A lone
// number such as "5" becomes a list with one choice. Text that fits nothing is kProse, which is
// not an error.
RangeFacts ParseRange(const std::string& cell) {
  RangeFacts r;
  const std::string text = AsciiMinus(cell);
  // A lone minus sign has already become '-' here, so it also means no range.
  if (text == "–" || text == "-") return r;
  if (text == "a write code") {
    r.kind = RangeFacts::kWriteCode;
    return r;
  }
  if (text == "a statistics code") {
    r.kind = RangeFacts::kStatCode;
    return r;
  }
  static const std::regex notValue(R"(not ([-+]?\d+(\.\d+)?))");
  static const std::regex length(R"(at most (\d+) characters)");
  std::smatch m;
  if (std::regex_match(text, m, notValue)) {
    r.kind = RangeFacts::kNot;
    r.excluded = std::strtod(m[1].str().c_str(), nullptr);
    return r;
  }
  if (std::regex_match(text, m, length)) {
    r.kind = RangeFacts::kLength;
    r.length = std::stoul(m[1]);
    return r;
  }
  if (ParseInterval(text, r) || ParseChoices(text, r) || ParseWords(text, r)) return r;
  r.kind = RangeFacts::kProse;
  return r;
}

// A dash keeps required set; any other text means the value may be left out. Leading numbers are
// collected word by word, with a trailing comma removed, until a word is not a number.
bool ParseDefault(const std::string& cell, DefaultFacts& d) {
  const std::string text = AsciiMinus(cell);
  d = {};
  if (text == "–" || text == "-") return true;
  d.required = false;
  std::vector<double> values;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find(' ', at);
    if (end == std::string::npos) end = text.size();
    std::string word = text.substr(at, end - at);
    if (word.ends_with(',')) word.pop_back();
    double v = 0;
    if (!ParseNumber(word, v)) break;
    values.push_back(v);
    // After the last word this lies one past the end of the text, hence the test with >= below,
    // which also protects the access to text[at].
    at = end + 1;
  }
  // Numbers followed by anything but a note in parentheses tell the default
  // in words ("1 − 1/Par_n").
  if (at >= text.size() || text[at] == '(') d.values = values;
  return true;
}

// While kind is kNever, code 0 means that nothing is decided yet and -1 that the first clause was
// a dash. "17, impossible; 33" gives code 17, the entry kImpossible and the codes 17 and 33. "–;
// 17 for a word" stays kNever and just lists 17 in codes.
bool ParseRefusal(const std::string& cell, RefusalFacts& f) {
  f = {};
  if (cell == "–" || cell == "-") return true;
  bool first = true;
  for (const std::string& clause : Split(cell, "; ")) {
    const bool never = first && (clause == "–" || clause == "-");
    first = false;
    if (never) {
      f.kind = RefusalFacts::kNever;
      f.code = -1;
      continue;
    }
    if (clause.starts_with("WARNING")) {
      f.warns = true;
      // A warning after a code sets warns but leaves the kind at kCode.
      if (f.kind == RefusalFacts::kNever) f.kind = RefusalFacts::kWarning;
      continue;
    }
    static const std::regex code(R"((\d+)([,: ].*)?)");
    std::smatch m;
    if (!std::regex_match(clause, m, code)) {
      // The first clause has to be a code, a dash or a WARNING; later clauses in other words are
      // skipped.
      if (f.kind == RefusalFacts::kNever && f.code == 0) return false;
      continue;
    }
    const int c = std::stoi(m[1]);
    if (f.kind == RefusalFacts::kNever && f.code == 0) {
      f.kind = RefusalFacts::kCode;
      f.code = c;
      const std::string gist = m[2];
      if (gist.starts_with(", impossible")) f.entry = RefusalFacts::kImpossible;
      if (gist.starts_with(", unreadable")) f.entry = RefusalFacts::kUnreadable;
    }
    f.codes.push_back(c);
  }
  return f.kind != RefusalFacts::kNever || f.code == -1;
}

}  // namespace

std::string NormalisedLabel(std::string label) {
  label.erase(0, label.find_first_not_of(" \t"));
  // Repeats because one ending can hide another: "Name for :" loses the colon in the first pass,
  // then the blank and " for" in the second, and the third finds nothing more to remove.
  for (bool changed = true; changed;) {
    const std::size_t size = label.size();
    while (!label.empty() && (label.back() == ' ' || label.back() == '\t')) label.pop_back();
    if (label.ends_with(':')) label.pop_back();
    if (label.ends_with(" for")) label.resize(label.size() - 4);
    changed = label.size() != size;
  }
  return label;
}

std::vector<std::string> RowNames(const std::string& cell) {
  static const std::regex name("`([^`]*)`( to `([^`]*)`)?");
  // The lazy prefix leaves all the trailing digits to the second group, so "SU_PAR10" splits into
  // "SU_PAR" and "10".
  static const std::regex numbered("(.*?)([0-9]+)");
  std::vector<std::string> names;
  for (auto it = std::sregex_iterator(cell.begin(), cell.end(), name); it != std::sregex_iterator();
       ++it) {
    // These must be named strings, as the matches a and b point into them.
    const std::string first = (*it)[1], last = (*it)[3];
    std::smatch a, b;
    // A pair is expanded when both names end in digits and share the same prefix; otherwise the
    // two names stand for themselves.
    if (!(*it)[2].matched || !std::regex_match(first, a, numbered) ||
        !std::regex_match(last, b, numbered) || a[1] != b[1]) {
      names.push_back(first);
      if ((*it)[2].matched) names.push_back(last);
      continue;
    }
    const std::size_t width = a[2].length();
    for (int k = std::stoi(a[2]); k <= std::stoi(b[2]); ++k) {
      std::string number = std::to_string(k);
      // Pads to the width of the first number: from "00" on, 7 becomes "07". A number that is
      // already wider is not cut.
      number.insert(0, width > number.size() ? width - number.size() : 0, '0');
      names.push_back(a[1].str() + number);
    }
  }
  return names;
}

std::vector<ReferenceRow> ReadReferenceRows() {
  std::vector<std::filesystem::path> pages;
  for (const auto& page : std::filesystem::directory_iterator(SourcePath("docs/reference")))
    if (page.path().extension() == ".md") pages.push_back(page.path());
  // The directory gives its files in no fixed order; sorting keeps the rows in the same order on
  // each run.
  std::sort(pages.begin(), pages.end());
  std::vector<ReferenceRow> rows;
  for (const auto& page : pages) ReadPage(page, rows);
  return rows;
}

// The facts are returned even when error is set, and the refusal column is the one that can set
// it. Types that mention a digit count as integers too.
RowFacts ParseRowFacts(const ReferenceRow& row, std::string& error) {
  RowFacts facts;
  error.clear();
  facts.range = ParseRange(row.range);
  facts.integer =
      row.type.find("integer") != std::string::npos || row.type.find("digit") != std::string::npos;
  ParseDefault(row.deflt, facts.deflt);
  if (!ParseRefusal(row.refused, facts.refusal))
    error = "\"refused with\" begins with no code, \"–\" or \"WARNING\": " + row.refused;
  return facts;
}

std::string NumberText(double value) {
  char text[32];
  // Whole numbers are written out, since the shortest form below would turn 200 into "2e+02".
  if (value == std::trunc(value) && std::fabs(value) < 1e15) {
    std::snprintf(text, sizeof text, "%.0f", value);
    return text;
  }
  // Adds digits until the text reads back as the same double: 0.1 is done after one digit, and 17
  // are enough for any finite double. The longest result has 24 characters, which fits the buffer.
  for (int digits = 1; digits <= 17; ++digits) {
    std::snprintf(text, sizeof text, "%.*g", digits, value);
    if (std::strtod(text, nullptr) == value) break;
  }
  return text;
}

}  // namespace kalmo_test
