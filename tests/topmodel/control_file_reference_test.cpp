// The users' reference of the control file (docs/reference/*.md) against
// what the readers read and do. Every line and key the set-up reads has its
// row, every section a program knows its entry, and every row is held to
// what the readers do: the range a reader declares is the row's, and each
// edge of the row's range (the value on it and the one just past it), and
// the value left out, runs through the set-up of a control file that reads
// the row with the outcome the row states: taken, refused with its code, or
// taken with a WARNING. A refusal counts only when it names the row (its
// key, or the line its value stands on), and a line read by its place is
// left out too. The test lives here because this binary links both
// programs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "application/known_sections.h"
#include "reference_rows.h"
#include "reference_scenes.h"
#include "test_support.h"

namespace {

using kalmo_test::DefaultFacts;
using kalmo_test::NormalisedLabel;
using kalmo_test::RangeFacts;
using kalmo_test::ReferenceRow;
using kalmo_test::RefusalFacts;
using kalmo_test::RowFacts;
using kalmo_test::SceneBasin;
using kalmo_test::SetUpOutcome;

// The scenes of the reference, set up once for the tests of this binary.
const std::vector<std::unique_ptr<SceneBasin>>& Basins() {
  static const auto* basins = [] {
    auto* made = new std::vector<std::unique_ptr<SceneBasin>>;
    for (const kalmo_test::Scene& scene : kalmo_test::ReferenceScenes())
      made->push_back(std::make_unique<SceneBasin>(scene));
    return made;
  }();
  return *basins;
}

// The entry of the reference a section read belongs to: "[<input name>]"
// for "[temperature]".
std::string KnownName(const std::string& section, const SetUpOutcome& outcome) {
  const KnownSection* known = FindKnownSection(section, outcome.inputNames);
  return known ? std::string(known->name) : "(no known section: " + section + ")";
}

const std::vector<ReferenceRow>& Rows() {
  static const auto* rows = new std::vector<ReferenceRow>(kalmo_test::ReadReferenceRows());
  return *rows;
}

// Where a scene reads a row: the scene, the read, and the words of its
// value in the scene's control file, with the text that removes it.
struct Located {
  const SceneBasin* basin = nullptr;
  LabelledRead read;
  // Whether the shift of the next lines' values into the place of the
  // line left out may end in a later line's default.
  bool shiftMayEndInADefault = false;
  std::size_t valueStart = 0, valueEnd = 0;
  std::size_t cutStart = 0, cutEnd = 0;
};

std::size_t LineStart(const std::string& text, std::size_t at) {
  const std::size_t end = text.rfind('\n', at == 0 ? 0 : at - 1);
  return at == 0 || end == std::string::npos ? 0 : end + 1;
}

std::size_t LineEnd(const std::string& text, std::size_t at) {
  const std::size_t end = text.find('\n', at);
  return end == std::string::npos ? text.size() : end + 1;
}

// The text of a section in a control file: from the line after its head to
// the next head.
std::pair<std::size_t, std::size_t> SectionText(const std::string& text,
                                                const std::string& section) {
  std::size_t from = std::string::npos;
  for (std::size_t at = 0; at < text.size(); at = LineEnd(text, at)) {
    const std::size_t first = text.find_first_not_of(" \t", at);
    if (first == std::string::npos) break;
    const std::size_t word = text.find_first_of(" \t\r\n", first);
    const std::string head = text.substr(first, word - first);
    if (from == std::string::npos) {
      if (head == section) from = LineEnd(text, at);
    } else if (head.starts_with('[')) {
      return {from, at};
    }
  }
  return {from, text.size()};
}

std::string RegexEscaped(const std::string& text) {
  static const std::regex special(R"([.^$|()\[\]{}*+?\\-])");
  return std::regex_replace(text, special, R"(\$&)");
}

// A keyword that stands as a word of its own in the section, the value it
// gives by standing there.
bool LocateWord(std::size_t from, const std::string& body, const std::string& key, Located& at) {
  const std::regex word("(^|[\\s{;(,])(" + RegexEscaped(key) + ")(?=[\\s;{}(),]|$)");
  std::smatch m;
  if (!std::regex_search(body, m, word)) return false;
  at.valueStart = at.cutStart = from + static_cast<std::size_t>(m.position(2));
  at.valueEnd = at.cutEnd = at.valueStart + key.size();
  return true;
}

// A key's entry "key = value" in the section: the value runs to the ';',
// '}', ')' or line end after it, or to the next "name=".
bool LocateKey(const std::string& text, const std::string& section, const std::string& key,
               Located& at) {
  const auto [from, to] = SectionText(text, section);
  if (from == std::string::npos) return false;
  const std::string body = text.substr(from, to - from);
  const std::regex entry("(^|[\\s{;(,])(" + RegexEscaped(key) + ")[ \\t]*=[ \\t]*");
  std::smatch m;
  if (!std::regex_search(body, m, entry)) return LocateWord(from, body, key, at);
  const std::size_t keyStart = from + static_cast<std::size_t>(m.position(2));
  std::size_t valueStart = from + static_cast<std::size_t>(m.position(0) + m.length(0));
  std::size_t end = text.find_first_of(";}\n)", valueStart);
  static const std::regex nextName(R"([ \t]+[^ \t=;]+[ \t]*=)");
  std::smatch n;
  const std::string rest = text.substr(valueStart, end - valueStart);
  if (std::regex_search(rest, n, nextName))
    end = valueStart + static_cast<std::size_t>(n.position(0));
  std::size_t valueEnd = end;
  while (valueEnd > valueStart && (text[valueEnd - 1] == ' ' || text[valueEnd - 1] == '\t'))
    --valueEnd;
  at.valueStart = valueStart;
  at.valueEnd = valueEnd;
  const bool wholeLine = text.find_first_not_of(" \t", LineStart(text, keyStart)) == keyStart &&
                         (end == text.size() || text[end] == '\n');
  if (wholeLine) {
    at.cutStart = LineStart(text, keyStart);
    at.cutEnd = LineEnd(text, keyStart);
  } else {
    at.cutStart = keyStart;
    at.cutEnd = end < text.size() && text[end] == ';' ? end + 1 : end;
  }
  return true;
}

// The entry "key = value;" whose value the read found, to be cut out.
void CutEntry(const std::string& text, Located& at) {
  const std::size_t equals = text.rfind('=', at.valueStart);
  std::size_t key = equals;
  while (key > 0 && (text[key - 1] == ' ' || text[key - 1] == '\t')) --key;
  while (key > 0 && std::string_view(" \t\n{;(,").find(text[key - 1]) == std::string_view::npos)
    --key;
  at.cutStart = key;
  std::size_t end = at.valueEnd;
  while (end < text.size() && (text[end] == ' ' || text[end] == '\t')) ++end;
  at.cutEnd = end < text.size() && text[end] == ';' ? end + 1 : at.valueEnd;
}

// Whether the scene switches the module of the section off: its "flow
// control parameter" reads 0 there. The lines of a module switched off are
// not all checked.
bool SwitchedOff(const SceneBasin& basin, const std::string& section) {
  for (const LabelledRead& read : basin.Baseline().reads)
    if (read.section == section && NormalisedLabel(read.label) == "flow control parameter" &&
        read.valueEnd > read.valueStart)
      return std::strtod(
                 basin.Text().substr(read.valueStart, read.valueEnd - read.valueStart).c_str(),
                 nullptr) == 0;
  return false;
}

// Whether a line of the section read by its place, from the one at index
// on, may be left out: a line left out shifts the next lines' values into
// its place, and the shift may end in that line's default.
bool ShiftMayEndInADefault(const SetUpOutcome& outcome, std::size_t index) {
  const std::vector<LabelledRead>& reads = outcome.reads;
  const std::string section = KnownName(reads[index].section, outcome);
  for (std::size_t i = index; i < reads.size(); ++i) {
    if (reads[i].section != reads[index].section || reads[i].keyed) continue;
    const std::string label = NormalisedLabel(reads[i].label);
    for (const ReferenceRow& row : Rows()) {
      if (row.section != section || row.label != label || row.form == ReferenceRow::kBlock)
        continue;
      std::string error;
      if (!kalmo_test::ParseRowFacts(row, error).deflt.required) return true;
    }
  }
  return false;
}

// Which program's scenes a row is sought in: either, kalmovzo's or
// kalmovco's.
enum class Program { kAny, kRichards, kTopmodel };

// The first scene of the program that reads the row, at the row's place
// among the rows of its name (a label given to several lines names them in
// their order), rather one that switches its module on.
std::optional<Located> Locate(const ReferenceRow& row, int occurrence,
                              Program program = Program::kAny) {
  std::optional<Located> off;
  for (const auto& basin : Basins()) {
    if (program != Program::kAny && basin->scene().topmodel != (program == Program::kTopmodel))
      continue;
    const SetUpOutcome& outcome = basin->Baseline();
    int seen = 0;
    for (std::size_t index = 0; index < outcome.reads.size(); ++index) {
      const LabelledRead& read = outcome.reads[index];
      if (KnownName(read.section, outcome) != row.section ||
          NormalisedLabel(read.label) != row.label ||
          (row.form == ReferenceRow::kOneLine && read.keyed) ||
          (row.form == ReferenceRow::kBlock && !read.keyed) || seen++ != occurrence)
        continue;
      Located at;
      at.basin = basin.get();
      at.read = read;
      at.shiftMayEndInADefault = ShiftMayEndInADefault(outcome, index);
      const std::string& text = basin->Text();
      if (read.valueEnd > read.valueStart && read.keyed) {
        at.valueStart = read.valueStart;
        at.valueEnd = read.valueEnd;
        CutEntry(text, at);
      } else if (read.valueEnd > read.valueStart) {
        at.valueStart = read.valueStart;
        at.valueEnd = read.valueEnd;
        at.cutStart = LineStart(text, read.valueStart);
        at.cutEnd = LineEnd(text, read.valueEnd - 1);
      } else if (!LocateKey(text, read.section, read.label, at)) {
        at.valueStart = at.valueEnd = std::string::npos;
        if (!off) off = at;
        break;
      }
      if (!SwitchedOff(*basin, read.section)) return at;
      if (!off || off->valueStart == std::string::npos) off = at;
      break;
    }
  }
  return off;
}

bool IsNumberWord(const std::string& word) {
  static const std::regex number(R"([-+]?(\d+(\.\d*)?|\.\d+)([eE][-+]?\d+)?)");
  return std::regex_match(word, number);
}

// The numbers of a value's words that a value given replaces: each number
// (only the last for a statistics code, which follows its file's name), or
// the first word where none is a number.
std::vector<std::pair<std::size_t, std::size_t>> ValueSpans(const std::string& words,
                                                            RangeFacts::Kind kind) {
  std::vector<std::pair<std::size_t, std::size_t>> spans;
  for (std::size_t p = 0; p < words.size();) {
    const std::size_t start = words.find_first_not_of(" \t\r\n", p);
    if (start == std::string::npos) break;
    std::size_t end = words.find_first_of(" \t\r\n", start);
    if (end == std::string::npos) end = words.size();
    spans.push_back({start, end});
    p = end;
  }
  std::vector<std::pair<std::size_t, std::size_t>> numbers;
  for (const auto& s : spans)
    if (IsNumberWord(words.substr(s.first, s.second - s.first))) numbers.push_back(s);
  if (kind == RangeFacts::kStatCode && !numbers.empty()) numbers = {numbers.back()};
  if (numbers.empty() && !spans.empty()) numbers = {spans.front()};
  return numbers;
}

// How many numbers of the row's value a case tries one at a time.
std::size_t ValueCount(const Located& at, RangeFacts::Kind kind) {
  const std::string& text = at.basin->Text();
  return ValueSpans(text.substr(at.valueStart, at.valueEnd - at.valueStart), kind).size();
}

// The one number of a rising list an edge replaces and keeps it rising: the
// first for a value at most the first, the last for one at least the last;
// every number (kEveryNumber) where the list does not rise or the value fits
// none.
constexpr std::size_t kEveryNumber = static_cast<std::size_t>(-1);
std::size_t FittingNumber(const Located& at, RangeFacts::Kind kind, const std::string& value) {
  const std::string words = at.basin->Text().substr(at.valueStart, at.valueEnd - at.valueStart);
  const auto spans = ValueSpans(words, kind);
  if (spans.size() < 2 || !IsNumberWord(value)) return kEveryNumber;
  std::vector<double> numbers;
  for (const auto& [start, end] : spans) {
    const std::string word = words.substr(start, end - start);
    if (!IsNumberWord(word)) return kEveryNumber;
    numbers.push_back(std::stod(word));
  }
  if (std::adjacent_find(numbers.begin(), numbers.end(), std::greater_equal<>()) != numbers.end())
    return kEveryNumber;
  const double v = std::stod(value);
  if (v <= numbers.front()) return 0;
  if (v >= numbers.back()) return numbers.size() - 1;
  return kEveryNumber;
}

// The scene's text with the row's value given as value: in the number of
// the value's words at index only, the others keeping the scene's values,
// or in every one (a line linked to it).
std::string WithValue(const Located& at, const std::string& value, RangeFacts::Kind kind,
                      std::string text, std::size_t only) {
  const std::string words = text.substr(at.valueStart, at.valueEnd - at.valueStart);
  const auto numbers = ValueSpans(words, kind);
  std::string edited = words;
  for (std::size_t i = numbers.size(); i-- > 0;)
    if (only == kEveryNumber || only == i)
      edited.replace(numbers[i].first, numbers[i].second - numbers[i].first, value);
  text.replace(at.valueStart, at.valueEnd - at.valueStart, edited);
  return text;
}

// Lines that must give the same value: kalmovco's infiltration model
// takes the step of its soil model.
const std::map<std::string, std::pair<std::string, std::string>>& Linked() {
  static const std::map<std::string, std::pair<std::string, std::string>> linked = {
      {"[soil_model] time interval", {"[infiltration_model]", "Intervall fuer"}},
  };
  return linked;
}

// The scene's text with the row's value, and that of a line linked to it.
std::string EditedValue(const ReferenceRow& row, const Located& at, const std::string& value,
                        RangeFacts::Kind kind, std::size_t only) {
  std::string text = at.basin->Text();
  const auto link = Linked().find(row.section + " " + row.label);
  if (link != Linked().end())
    for (const LabelledRead& read : at.basin->Baseline().reads)
      if (read.section == link->second.first &&
          NormalisedLabel(read.label) == link->second.second && read.valueEnd > read.valueStart &&
          read.valueStart > at.valueEnd) {
        Located other = at;
        other.valueStart = read.valueStart;
        other.valueEnd = read.valueEnd;
        text = WithValue(other, value, kind, text, kEveryNumber);
        break;
      }
  return WithValue(at, value, kind, text, only);
}

std::string Without(const Located& at) {
  std::string text = at.basin->Text();
  text.erase(at.cutStart, at.cutEnd - at.cutStart);
  return text;
}

// The scene's text with a line in place of the row's line(s).
std::string WithLine(const Located& at, const std::string& line) {
  std::string text = at.basin->Text();
  text.replace(at.cutStart, at.cutEnd - at.cutStart, line + "\n");
  return text;
}

// One run a row's facts ask for.
struct Case {
  std::string what;   // "-0.001 (below 0)"
  std::string value;  // empty: the value left out
  bool taken = false;
  bool word = false;  // a word where a number stands
  // A keyword line in place of the whole line: value is that line.
  bool keywordLine = false;
};

// The keyword line a case puts where a line read by its place stands, as a
// line left out puts the keyword line after it there ([output_interval]
// without its min_to_int_end).
constexpr const char* kKeywordLine = "WriteAsciiGrids = 1";

// Words made of a number's parts that are no number: each reader refuses
// them as unreadable, naming the word and that a number was expected. A
// row tries one of them besides "x", in turn.
const std::vector<std::string>& NumberLikeWords() {
  static const std::vector<std::string> words = {"+-1", "++1", "-", ".", "e5", "\u22121"};
  return words;
}

// Whether the read's value is the first word of its line: a line read by
// its place.
bool BeginsItsLine(const std::string& text, const LabelledRead& read) {
  return read.valueEnd > read.valueStart && !read.keyed &&
         text.find_first_not_of(" \t", LineStart(text, read.valueStart)) == read.valueStart;
}

// The cases of every line read by its place: left out, the next lines
// shift into its place; a keyword line in its place is never its value.
std::vector<Case> LineCases(const RowFacts& f) {
  return {{"left out", "", !f.deflt.required},
          {std::string("a keyword line in its place (") + kKeywordLine + ")", kKeywordLine, false,
           false, true}};
}

std::string Step(double bound, bool integer, int direction) {
  if (integer) return kalmo_test::NumberText(bound + direction);
  const double delta = std::max(std::fabs(bound) * 1e-6, 1e-6);
  return kalmo_test::NumberText(bound + direction * delta);
}

// A line read by its place gives its place to the next line's value when
// it is left out (the entry page says so): left out without a default, it
// must stop the set-up naming its label or the next line's, and a word
// where its number stands must be refused.
std::vector<Case> Cases(const RowFacts& f, const ReferenceRow& row, bool placed, bool line) {
  std::vector<Case> cases;
  const RangeFacts& r = f.range;
  switch (r.kind) {
    case RangeFacts::kInterval:
      if (r.low) {
        const std::string at = kalmo_test::NumberText(r.low->value);
        cases.push_back({at + " (the lower bound)", at, !r.low->open});
        const std::string past = Step(r.low->value, f.integer, r.low->open ? 1 : -1);
        cases.push_back(
            {past + (r.low->open ? " (just above the lower bound)" : " (below the range)"), past,
             r.low->open});
      }
      if (r.high) {
        const std::string at = kalmo_test::NumberText(r.high->value);
        cases.push_back({at + " (the upper bound)", at, !r.high->open});
        const std::string past = Step(r.high->value, f.integer, r.high->open ? -1 : 1);
        cases.push_back(
            {past + (r.high->open ? " (just below the upper bound)" : " (above the range)"), past,
             r.high->open});
      }
      break;
    case RangeFacts::kChoices: {
      std::set<double> listed(r.choices.begin(), r.choices.end());
      for (double c : r.choices)
        cases.push_back(
            {kalmo_test::NumberText(c) + " (a choice)", kalmo_test::NumberText(c), true});
      if (r.othersAccepted) break;
      std::set<double> outside;
      for (double c : r.choices)
        for (double n : {c - 1, c + 1})
          if (!listed.contains(n)) outside.insert(n);
      for (double n : outside)
        cases.push_back(
            {kalmo_test::NumberText(n) + " (no choice)", kalmo_test::NumberText(n), false});
      break;
    }
    case RangeFacts::kWords:
      for (const std::string& w : r.words) cases.push_back({w + " (a choice)", w, true});
      cases.push_back({"Other (no choice)", "Other", false});
      break;
    case RangeFacts::kWriteCode:
      cases.push_back({"2388 (the highest digits of a write code)", "2388", true});
      cases.push_back({"9 (no write code)", "9", false});
      cases.push_back({"-3 (no write code)", "-3", false});
      break;
    case RangeFacts::kNot: {
      const std::string at = kalmo_test::NumberText(r.excluded);
      cases.push_back({at + " (the value excluded)", at, false});
      for (int d : {-1, 1}) {
        const std::string next = Step(r.excluded, f.integer, d);
        cases.push_back({next + " (beside the value excluded)", next, true});
      }
      break;
    }
    case RangeFacts::kLength:
      cases.push_back({std::to_string(r.length) + " characters", std::string(r.length, 'a'), true});
      cases.push_back({std::to_string(r.length + 1) + " characters (too long)",
                       std::string(r.length + 1, 'a'), false});
      break;
    case RangeFacts::kStatCode:
      cases.push_back({"6999 (the highest statistics code)", "6999", true});
      cases.push_back({"7001 (no statistics code)", "7001", false});
      break;
    default:
      break;
  }
  const bool numeric = row.type.find("integer") != std::string::npos ||
                       row.type.find("number") != std::string::npos ||
                       row.type.find("code") != std::string::npos;
  cases.push_back({"left out", "", !f.deflt.required});
  if (line) cases.push_back(LineCases(f).back());
  if (placed && numeric && f.deflt.required) {
    cases.push_back({"x (a word for the number)", "x", false, true});
    const std::string& w =
        NumberLikeWords()[static_cast<std::size_t>(row.line) % NumberLikeWords().size()];
    cases.push_back({w + " (a number's parts, no number)", w, false, true});
  }
  return cases;
}

// The key a refusal names for a label: without the " in" or " fuer" that
// joined it to its module's name, nor the section named after it
// ("number of land uses in [landuse_table]"), and an index "[k]" as the
// refusal's "[1]" begins.
std::string KeyOf(std::string label) {
  for (const char* joint : {" in [", " fuer ["})
    if (const std::size_t at = label.find(joint); at != std::string::npos) label.resize(at);
  for (const char* joint : {" in", " fuer"})
    if (label.ends_with(joint)) label.resize(label.size() - std::string(joint).size());
  if (label.ends_with("[k]")) label.resize(label.size() - 2);
  return label;
}

// Whether a refusal names the label, as the row or the refusal gives it.
bool Names(const std::string& fatal, const std::string& label) {
  return !label.empty() &&
         (fatal.find(label) != std::string::npos || fatal.find(KeyOf(label)) != std::string::npos);
}

// The line of the control file the row's value stands on.
int ValueLine(const Located& at) {
  const std::string& text = at.basin->Text();
  return 1 + static_cast<int>(std::count(text.begin(), text.begin() + at.valueStart, '\n'));
}

// Whether a refusal names the row: its key, or the line of the control file
// its value stands on (a line read by its place has no key to name).
bool NamesRow(const SetUpOutcome& run, const ReferenceRow& row, const Located& at) {
  if (Names(run.fatal, row.label)) return true;
  const std::regex line("basin\\.ctl, line " + std::to_string(ValueLine(at)) + "\\b");
  return std::regex_search(run.fatal, line);
}

// A value the row takes may still end the set-up further on, for a reason
// of its own (a count of grids that lists fewer grids than the modules
// need): the reader took it when the run passed, or stopped with another
// refusal than one of the row's value.
bool Taken(const ReferenceRow& row, const RowFacts& f, const SetUpOutcome& run) {
  if (run.code == 0) return true;
  // A block the refusal quotes names every key of it.
  const std::string fatal = run.fatal.substr(0, run.fatal.find('{'));
  const bool named = Names(fatal, row.label);
  const bool refusal = (f.refusal.kind == RefusalFacts::kCode && run.code == f.refusal.code) ||
                       fatal.find("impossible value") != std::string::npos ||
                       fatal.find("unreadable value") != std::string::npos;
  return !(named && refusal);
}

bool SameValues(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](double x, double y) {
           return std::fabs(x - y) <= 1e-12 * std::max(1.0, std::fabs(y));
         });
}

std::string Outcome(const SetUpOutcome& run) {
  if (run.code == 0) return "taken";
  return "refused with " + std::to_string(run.code) + " (" + run.fatal.substr(0, 300) + ")";
}

// Whether a refusal of a value outside the range is the entry the row's
// first clause names: one word for one case.
bool SameEntry(RefusalFacts::Entry entry, const std::string& fatal) {
  const bool impossible = fatal.find("impossible value") != std::string::npos;
  switch (entry) {
    case RefusalFacts::kImpossible:
      return impossible;
    case RefusalFacts::kUnreadable:
      return !impossible;
    default:
      return true;
  }
}

// Whether a refusal names the word read, bare or quoted (the log's FATAL
// texts come as the diagnostics file writes them), and what was expected.
bool NamesWordAndExpected(const std::string& fatal, const std::string& word) {
  for (const std::string& quote : {std::string(), std::string("\""), std::string("&quot;")})
    if (fatal.find(quote + word + quote + " read") != std::string::npos)
      return fatal.find("expected") != std::string::npos;
  return false;
}

// What went wrong with the case's run, empty when it went as the row says.
std::string Judge(const ReferenceRow& row, const RowFacts& f, const Case& c, const Located& at,
                  const SetUpOutcome& run, const SetUpOutcome& baseline) {
  std::ostringstream why;
  const bool absent = c.value.empty();
  const auto listed = [&] {
    return std::find(f.refusal.codes.begin(), f.refusal.codes.end(), run.code) !=
           f.refusal.codes.end();
  };
  if (c.keywordLine) {
    // Refused where it stands, quoting it.
    static const std::regex quoted(RegexEscaped(kKeywordLine));
    const std::regex line("line " + std::to_string(ValueLine(at)) + "\\b");
    if (run.code != 17 || !std::regex_search(run.fatal, quoted) ||
        !std::regex_search(run.fatal, line))
      why << Outcome(run) << ", expected 17 quoting the keyword line and naming its line "
          << ValueLine(at);
    return why.str();
  }
  if (absent && at.read.valueEnd > at.read.valueStart && !at.read.keyed) {
    // A line read by its place left out shifts the next lines' values into
    // its place: no reader can name the line missing, so the one where the
    // shift shows (the values run out, or a section head or a word is read
    // as a value) names the section and the line; the shift is taken only
    // where it may end in a later line's default.
    const std::string& section = at.read.section;
    static const std::regex line(R"(line [0-9]+)");
    if (run.code == 0) {
      if (!at.shiftMayEndInADefault)
        why << "taken, though no line of " << section << " from this one on may be left out";
    } else if (run.code != 17 && !listed()) {
      why << Outcome(run) << ", the row refuses it with " << row.refused;
    } else if (run.fatal.find(section) == std::string::npos ||
               !std::regex_search(run.fatal, line)) {
      why << Outcome(run) << ", a refusal that names not " << section
          << " and the line where the shift showed";
    }
    return why.str();
  }
  if (c.taken) {
    if (!Taken(row, f, run)) {
      why << Outcome(run) << ", the row takes it";
    } else if (absent && !f.deflt.values.empty()) {
      // A key's reader notes the default it takes; a line left out gives
      // its place to the next line's value.
      const bool keyed = at.read.valueEnd == at.read.valueStart;
      bool noted = false;
      for (const DefaultTaken& d : run.defaults) {
        if (NormalisedLabel(d.label) != row.label) continue;
        noted = true;
        if (!SameValues(d.values, f.deflt.values)) {
          why << "the reader took the default";
          for (double v : d.values) why << " " << v;
          why << ", the row gives " << row.deflt;
        }
        break;
      }
      if (!noted && keyed) why << "no reader noted the default it took";
    }
    return why.str();
  }
  if (c.word) {
    // A row that refuses nothing takes the word as the value it says;
    // otherwise a word is refused with 17 unless the row names its code.
    if (f.refusal.kind == RefusalFacts::kNever && f.refusal.codes.empty()
            ? run.code != 0
            : (run.code == 0 || (run.code != 17 && !listed())))
      why << Outcome(run) << ", the row says " << row.refused;
    else if (run.code != 0 && !NamesRow(run, row, at))
      why << Outcome(run) << ", a refusal that names another key than the row's";
    else if (run.code != 0 && c.value != "x" && !NamesWordAndExpected(run.fatal, c.value))
      why << Outcome(run) << ", a refusal that does not name the word and what was expected";
    return why.str();
  }
  // Outside the range, or left out without a default.
  switch (f.refusal.kind) {
    case RefusalFacts::kNever:
      if (!Taken(row, f, run)) why << Outcome(run) << ", the row never refuses it";
      break;
    case RefusalFacts::kWarning:
      if (!Taken(row, f, run))
        why << Outcome(run) << ", the row takes it with a WARNING";
      else if (run.code == 0 && run.warnings <= baseline.warnings)
        why << "taken without a WARNING";
      break;
    case RefusalFacts::kCode:
      if (absent ? !listed() : run.code != f.refusal.code)
        why << Outcome(run) << ", the row refuses it with "
            << (absent ? row.refused : std::to_string(f.refusal.code));
      else if (!NamesRow(run, row, at))
        why << Outcome(run) << ", a refusal that names another key than the row's";
      else if (!absent && !SameEntry(f.refusal.entry, run.fatal))
        why << Outcome(run) << ", the row names the entry \"" << row.refused.substr(0, 16) << "\"";
      break;
  }
  return why.str();
}

// Rows whose range is told in words (it depends on other values, on the
// grids or on several numbers of a line), and the test that holds each.
const std::map<std::string, std::string>& HeldElsewhere() {
  static const std::map<std::string, std::string> held = {
      {"[<input name>] lower replacement for limit-exceeding results in",
       "MeteoInterpolator.SectionErrors"},
      {"[RegionalSuperposition] entityinputgrid", "RegionalSuperposition.Refusals"},
      {"[RegionalSuperposition] regions", "RegionalSuperposition.Refusals"},
      {"[RegionalSuperposition] weights", "RegionalSuperposition.Refusals"},
      {"[multilayer_landuse] code and name", "MultilayerLanduse.UnreadableEntriesAreRefused"},
      {"[multilayer_landuse] Landuse_Layers", "MultilayerLanduse.UnreadableEntriesAreRefused"},
      {"[landuse_table] JulDays (4 values)", "LanduseTable.FixpointDaysThatFallAreRefused"},
      {"[landuse_table] StartVegetationPeriodForBalance",
       "LanduseTable.SharesDaysAndFixpointIndexesOutsideTheirRangesAreRefused"},
      {"[landuse_table] StopVegetationPeriodForBalance",
       "LanduseTable.SharesDaysAndFixpointIndexesOutsideTheirRangesAreRefused"},
      {"[soil_table] layers", "SoilTableReader.BlockValueRules"},
      {"[soil_table] GrainSizeDist", "SoilTableReader.GrainSizeChecks"},
      {"[output_interval] InitialStateDirectory",
       "OutputSettings.DirectoriesNameExistingFoldersAndJoinWithASlash"},
      {"[output_interval] DefaultOutputDirectory",
       "OutputSettings.DirectoriesNameExistingFoldersAndJoinWithASlash"},
      {"[output_list] codes in output-list", "OutputSettings.OutputListMustAscend"},
      {"[special_output] Xcoords", "SpecialOutput.ConstructionErrors"},
      {"[special_output] Ycoords", "SpecialOutput.ConstructionErrors"},
      {"[special_output] Level", "SpecialOutput.ConstructionErrors"},
      {"[SpinUp] identifier class-width spacing", "HydrologicResponseUnits.ErrorsOfTheSection"},
      {"[SiltingUpModel] code", "SiltingUp.BadSubbasinTablesAreRefused"},
      {"[soil_surface_groundwater_substeps] sub step counter",
       "SetUpSteps.SubStepsComeFromTheirSection"},
      {"[unsatzon_model] control_row/column for control point in",
       "UnsaturatedZoneSetup.SwitchesControlPointAndMethodAreChecked"},
      {"[unsatzon_model] code", "UnsaturatedZoneSetup.BadCodesAndValuesStopWith10"},
      // m at 0 or below is refused with 1, above its bound with 10; QBBini's
      // bound follows the step.
      {"[soil_model] m", "TopmodelSoil.ImpossibleSubbasinValuesAndParameterGridsAreRefused"},
      {"[soil_model] QBBini", "TopmodelSoil.ImpossibleSubbasinValuesAndParameterGridsAreRefused"},
      {"[unsatzon_model] minimum dynamic time step in secounds",
       "UnsaturatedZoneSetup.ImpossibleValuesAreRefused"},
      {"[heat_transfer] dTModLongestStep", "UnsaturatedZoneSetup.ImpossibleValuesAreRefused"},
      {"[LayeredSnowProperties] layers", "SoilTableReader.BlockValueRules"},
      {"[SurfaceRoutingModel] minimum sub time step [s] in",
       "SurfaceRoutingSetup.SubStepBoundsAndReadModeOutsideTheirKindStop"},
      {"[SurfaceRoutingModel] maximum sub time step [s] in",
       "SurfaceRoutingSetup.SubStepBoundsAndReadModeOutsideTheirKindStop"},
      {"[groundwater_flow] control_row/column for control point fluxes in",
       "GroundwaterSetup.FailuresReportTheirCodeAndText"},
      {"[soil_model] code", "TopmodelSoil.CodesLinesOutsideTheGroupRuleAreError10"},
      {"[infiltration_model] Intervall fuer", "GreenAmpt.SectionErrors"},
      {"[routing_model] (value line, no label)", "RoutingSetup.RefusesMalformedDescriptions"},
      {"[routing_model] (descriptor line, no label)", "RoutingSetup.RefusesMalformedDescriptions"},
      {"[routing_model] dTmin", "ReservoirRules.SubStepLengthMustFitTheStep"},
      {"[abstraction_rule_reservoir_<n>] (header, no label)", "RuleTables.RefusedSections"},
      {"[abstraction_rule_reservoir_<n>] (row, no label)", "RuleTables.RefusedSections"},
      {"[abstraction_rule_abstraction_<n>] (header, no label)", "RuleTables.RefusedSections"},
      {"[abstraction_rule_abstraction_<n>] (row, no label)", "RuleTables.RefusedSections"},
      {"[radiation_correction] number of splittings", "RadiationCorrection.SectionFaults"},
      {"[evapotranspiration] c0 c1 c2 c3", "PotentialEvapotranspiration.SectionFaults"},
      {"[evapotranspiration] CS[0] CS[1] CS[2] CS[3]", "PotentialEvapotranspiration.SectionFaults"},
      {"[evapotranspiration] day fraction, annual variability",
       "PotentialEvapotranspiration.SectionFaults"},
      {"[ice_firn] firn_levels firn_base deltafirnper100m",
       "WarmStartGlaciers.IceFirnSectionErrors"},
      {"[ice_firn] GMBEvalDay GMBEvalMonth", "WarmStartGlaciers.IceFirnSectionErrors"},
      {"[ice_firn] VAscaling VAexponent numElevBands extraWeightFactorBand0",
       "WarmStartGlaciers.IceFirnSectionErrors"},
      {"[ice_firn] maxSnowPackToCreateGlacier relSizeNewGlacier",
       "WarmStartGlaciers.IceFirnSectionForStaticAndDynamicMethods"},
  };
  return held;
}

std::string Key(const ReferenceRow& row) {
  return row.section + " " + row.label + " " + std::to_string(row.form);
}

// The runs of a row's cases in the scene at.
void RunCases(const ReferenceRow& row, const RowFacts& facts, const Located& at,
              const std::vector<Case>& cases, int& runs, std::ostringstream& failures) {
  const std::size_t count = ValueCount(at, facts.range.kind);
  for (const Case& c : cases) {
    // Each number of a list is tried alone, the others keeping theirs;
    // an edge the row takes goes where it keeps a rising list rising
    // (a falling list is a refusal of its own).
    const std::size_t fits = c.taken ? FittingNumber(at, facts.range.kind, c.value) : kEveryNumber;
    const bool whole = c.value.empty() || c.keywordLine;
    for (std::size_t only = 0; only < (whole ? 1 : count); ++only) {
      if (fits != kEveryNumber && only != fits) continue;
      const std::string text = c.keywordLine ? WithLine(at, c.value)
                               : c.value.empty()
                                   ? Without(at)
                                   : EditedValue(row, at, c.value, facts.range.kind, only);
      const SetUpOutcome run = at.basin->SetUp(text, c.value.empty());
      ++runs;
      const std::string why = Judge(row, facts, c, at, run, at.basin->Baseline());
      if (!why.empty())
        failures << row.Where() << ", " << c.what
                 << (count > 1 && !whole
                         ? " in number " + std::to_string(only + 1) + " of " + std::to_string(count)
                         : "")
                 << " in " << at.basin->scene().name << ": " << why << "\n";
    }
  }
}

// Runs the rows of a page through their cases; the failures, one a line.
// A row without label, or whose range is told in words, is held elsewhere
// but for the cases of a line read by its place, which every such line
// takes.
std::string RunPage(const std::string& page) {
  std::ostringstream failures;
  std::map<std::string, int> occurrences;
  int runs = 0;
  for (const ReferenceRow& row : Rows()) {
    const int occurrence = occurrences[Key(row)]++;
    if (row.page != page) continue;
    std::string error;
    const RowFacts facts = kalmo_test::ParseRowFacts(row, error);
    if (!error.empty()) {
      if (row.labelled) failures << row.Where() << ": " << error << "\n";
      continue;
    }
    const bool linesOnly = !row.labelled || facts.range.kind == RangeFacts::kProse;
    // kalmovco reads the sections it shares with kalmovzo by readers of its
    // own set-up: its scenes hold those rows too, where it reads them with
    // its module on.
    std::vector<Located> places;
    const std::optional<Located> richards = Locate(row, occurrence, Program::kRichards);
    const std::optional<Located> topmodel = Locate(row, occurrence, Program::kTopmodel);
    if (richards) places.push_back(*richards);
    if (topmodel && (!richards || (topmodel->valueStart != std::string::npos &&
                                   !SwitchedOff(*topmodel->basin, topmodel->read.section))))
      places.push_back(*topmodel);
    if (places.empty()) {
      if (!linesOnly) failures << row.Where() << ": no scene reads it\n";
      continue;
    }
    for (const Located& at : places) {
      if (at.valueStart == std::string::npos) {
        if (!linesOnly)
          failures << row.Where() << ": its value is not found in " << at.basin->scene().name
                   << "\n";
        continue;
      }
      const bool placed = at.read.valueEnd > at.read.valueStart;
      // A block is found by its keyword, not by its place.
      const bool line = BeginsItsLine(at.basin->Text(), at.read) && row.type != "block";
      if (linesOnly) {
        if (line) RunCases(row, facts, at, LineCases(facts), runs, failures);
        continue;
      }
      RunCases(row, facts, at, Cases(facts, row, placed, line), runs, failures);
    }
  }
  std::cout << page << ": " << runs << " set-ups\n";
  return failures.str();
}

}  // namespace

TEST(ControlFileReference, NamesEverySectionAndEveryLineTheScenesRead) {
  std::map<std::string, std::set<std::string>> reference;
  for (const ReferenceRow& row : Rows()) reference[row.section].insert(row.label);
  std::ostringstream missing;
  std::ifstream entryPage(kalmo_test::SourcePath("docs/control-file.md"));
  std::stringstream entryText;
  entryText << entryPage.rdbuf();
  for (const KnownSection& s : KnownSections()) {
    const std::string name(s.name);
    if (entryText.str().find("| `" + name + "` |") == std::string::npos)
      missing << "  no row \"| `" << name << "` |\" in the table of docs/control-file.md\n";
  }
  std::set<std::string> sectionsRead;
  for (const auto& basin : Basins()) {
    const SetUpOutcome& outcome = basin->Baseline();
    for (const LabelledRead& r : outcome.reads) {
      const std::string known = KnownName(r.section, outcome);
      sectionsRead.insert(known);
      const auto entry = reference.find(known);
      if (entry == reference.end() || !entry->second.contains(NormalisedLabel(r.label)))
        missing << "  " << known << ": no row `" << NormalisedLabel(r.label) << "` (read in "
                << basin->scene().name << ")\n";
    }
  }
  EXPECT_TRUE(missing.str().empty())
      << "the reference in docs/reference lacks what the readers read:\n"
      << missing.str();
  for (const KnownSection& s : KnownSections())
    EXPECT_TRUE(sectionsRead.contains(std::string(s.name))) << "no scene reads " << s.name;
}

TEST(ControlFileReference, EveryRowIsReadByAScene) {
  std::ostringstream unread;
  std::map<std::string, int> occurrences;
  for (const ReferenceRow& row : Rows()) {
    const int occurrence = occurrences[Key(row)]++;
    // A line without a label, "(value line, no label)", is read by its
    // place too: its reader names it so, for the cases of such lines.
    const bool unlabelledLine = row.label.starts_with('(') && row.label.ends_with("no label)");
    if ((row.labelled || unlabelledLine) && !Locate(row, occurrence))
      unread << "  " << row.Where() << "\n";
  }
  EXPECT_TRUE(unread.str().empty()) << "rows no scene reads:\n" << unread.str();
}

TEST(ControlFileReference, EveryRowStatesItsFactsInTheCanonicalForms) {
  std::ostringstream wrong;
  for (const ReferenceRow& row : Rows()) {
    std::string error;
    const RowFacts facts = kalmo_test::ParseRowFacts(row, error);
    if (!error.empty()) wrong << "  " << row.Where() << ": " << error << "\n";
    if (facts.range.kind == RangeFacts::kProse &&
        !HeldElsewhere().contains(row.section + " " + row.label))
      wrong << "  " << row.Where() << ": range told in words: " << row.range << "\n";
  }
  EXPECT_TRUE(wrong.str().empty()) << wrong.str();
}

// The tests of the source tree, "Suite.Name".
std::set<std::string> TestsOfTheTree() {
  static const std::regex test(R"(\bTEST(?:_F|_P)?\(\s*(\w+)\s*,\s*(\w+)\s*\))");
  std::set<std::string> names;
  for (const auto& entry :
       std::filesystem::recursive_directory_iterator(kalmo_test::SourcePath("tests")))
    if (entry.path().extension() == ".cpp") {
      std::ifstream in(entry.path());
      std::stringstream text;
      text << in.rdbuf();
      const std::string source = text.str();
      for (auto it = std::sregex_iterator(source.begin(), source.end(), test);
           it != std::sregex_iterator(); ++it)
        names.insert((*it)[1].str() + "." + (*it)[2].str());
    }
  return names;
}

// A row whose range is told in words names a test that is there, and the
// list names no row the reference lacks.
TEST(ControlFileReference, RowsHeldElsewhereNameTestsOfTheTree) {
  const std::set<std::string> tests = TestsOfTheTree();
  std::set<std::string> rows;
  for (const ReferenceRow& row : Rows()) rows.insert(row.section + " " + row.label);
  std::ostringstream wrong;
  for (const auto& [row, test] : HeldElsewhere()) {
    if (!tests.contains(test)) wrong << "  " << row << ": no test " << test << "\n";
    if (!rows.contains(row)) wrong << "  " << row << ": no such row\n";
  }
  EXPECT_TRUE(wrong.str().empty()) << wrong.str();
}

// What a reader declares of a value (its check) is what its row states.
TEST(ControlFileReference, RangesTheReadersDeclareAreTheRows) {
  std::ostringstream wrong;
  std::map<std::string, int> occurrences;
  int compared = 0;
  for (const ReferenceRow& row : Rows()) {
    const int occurrence = occurrences[Key(row)]++;
    if (!row.labelled) continue;
    const std::optional<Located> at = Locate(row, occurrence);
    if (!at || !at->read.check) continue;
    std::string error;
    const RowFacts f = kalmo_test::ParseRowFacts(row, error);
    const ValueCheck& c = *at->read.check;
    const bool bounded = std::isfinite(c.low) || std::isfinite(c.high);
    // A reader that reads a number and checks it later declares no bounds
    // where it reads it; a range told in words is held elsewhere.
    if ((!bounded && !c.writeCode) || f.range.kind == RangeFacts::kProse) continue;
    std::string declared;
    if (c.writeCode)
      declared = f.range.kind == RangeFacts::kWriteCode ? "" : "a write code";
    else if (c.expected == ValueCheck::kStatisticsCodeText)
      declared = f.range.kind == RangeFacts::kStatCode ? "" : "a statistics code";
    else if (f.range.kind != RangeFacts::kInterval)
      declared = c.ExpectedText();
    else {
      const auto same = [](const std::optional<kalmo_test::Bound>& b, double v, bool open) {
        // The pages show a bound to ten digits, as the messages do.
        return b ? std::isfinite(v) && std::fabs(b->value - v) <= 1e-9 * std::fabs(v) &&
                       b->open == open
                 : !std::isfinite(v);
      };
      if (!same(f.range.low, c.low, c.lowOpen) || !same(f.range.high, c.high, c.highOpen))
        declared = c.ExpectedText();
    }
    if (declared.empty() && bounded && f.refusal.kind == RefusalFacts::kCode &&
        f.refusal.code != c.code)
      declared = "code " + std::to_string(c.code);
    ++compared;
    if (!declared.empty())
      wrong << "  " << row.Where() << ": the row says " << row.range << ", "
            << row.refused.substr(0, 40) << "; the reader declares " << declared << "\n";
  }
  EXPECT_GT(compared, 50);
  EXPECT_TRUE(wrong.str().empty()) << wrong.str();
}

TEST(ReferenceRowsOfRun, HoldEveryEdgeAndTheValueLeftOut) {
  const std::string failures = RunPage("run.md");
  EXPECT_TRUE(failures.empty()) << failures;
}
TEST(ReferenceRowsOfInputsAndTables, HoldEveryEdgeAndTheValueLeftOut) {
  const std::string failures = RunPage("inputs-and-tables.md");
  EXPECT_TRUE(failures.empty()) << failures;
}
TEST(ReferenceRowsOfVerticalAndSnow, HoldEveryEdgeAndTheValueLeftOut) {
  const std::string failures = RunPage("vertical-and-snow.md");
  EXPECT_TRUE(failures.empty()) << failures;
}
TEST(ReferenceRowsOfSoilAndRouting, HoldEveryEdgeAndTheValueLeftOut) {
  const std::string failures = RunPage("soil-and-routing.md");
  EXPECT_TRUE(failures.empty()) << failures;
}

namespace {

// The values a row of choices calls "on" ("1 on", "any other on"), and
// those it takes as another choice ("other as 1"): each must do what that
// choice does.
struct OnValues {
  std::vector<std::string> on;  // the first is the choice the others must equal
  std::vector<std::string> alike;
};

OnValues OnValuesOf(const RowFacts& f, const ReferenceRow& row) {
  OnValues v;
  if (f.range.kind != RangeFacts::kChoices) return v;
  static const std::regex item(R"(([-+]?\d+(?:\.\d+)?) (.+))");
  static const std::regex others(R"((?:any )?other (?:on|as ([-+]?\d+)))");
  std::set<double> listed(f.range.choices.begin(), f.range.choices.end());
  std::string text = row.range;
  std::string otherAs;
  for (std::size_t start = 0; start <= text.size();) {
    std::size_t end = text.find(", ", start);
    if (end == std::string::npos) end = text.size();
    const std::string piece = text.substr(start, end - start);
    std::smatch m;
    if (std::regex_match(piece, m, item) && m[2] == "on") v.on.push_back(m[1]);
    if (std::regex_match(piece, m, others)) otherAs = m[1].matched ? m[1].str() : "on";
    start = end + 2;
  }
  if (otherAs.empty()) return v;
  // A value no choice lists: above the largest (two, where no choice listed
  // is on).
  const std::string other = kalmo_test::NumberText(*listed.rbegin() + 1);
  if (otherAs == "on") {
    v.on.push_back(other);
    if (v.on.size() < 2) v.on.push_back(kalmo_test::NumberText(*listed.rbegin() + 2));
  } else {
    v.alike = {otherAs, other};
  }
  return v;
}

// The sections and lines a set-up read.
std::set<std::pair<std::string, std::string>> ReadLines(const SetUpOutcome& run) {
  std::set<std::pair<std::string, std::string>> lines;
  for (const LabelledRead& r : run.reads) lines.insert({r.section, NormalisedLabel(r.label)});
  return lines;
}

// Whether two values set up the same: the same outcome, the same lines read.
std::string Differs(const Located& at, const ReferenceRow& row, const RowFacts& f,
                    const std::string& first, const std::string& second) {
  const SetUpOutcome a =
      at.basin->SetUp(EditedValue(row, at, first, f.range.kind, kEveryNumber), true);
  const SetUpOutcome b =
      at.basin->SetUp(EditedValue(row, at, second, f.range.kind, kEveryNumber), true);
  if (a.code != b.code) return first + " " + Outcome(a) + ", but " + second + " " + Outcome(b);
  if (ReadLines(a) != ReadLines(b))
    return first + " and " + second + " read other lines of the control file";
  return {};
}

}  // namespace

// A value the row calls "on" switches on what the row's first "on" does
// (the module or part reads its lines and needs its grids alike), and one
// it takes "as" another choice does what that choice does.
TEST(ControlFileReference, ValuesCalledOnSwitchOn) {
  std::ostringstream wrong;
  std::map<std::string, int> occurrences;
  int compared = 0;
  for (const ReferenceRow& row : Rows()) {
    const int occurrence = occurrences[Key(row)]++;
    if (!row.labelled) continue;
    std::string error;
    const RowFacts f = kalmo_test::ParseRowFacts(row, error);
    const OnValues v = OnValuesOf(f, row);
    if (v.on.size() < 2 && v.alike.empty()) continue;
    const std::optional<Located> at = Locate(row, occurrence);
    if (!at || at->valueStart == std::string::npos || at->read.keyed) continue;
    for (std::size_t k = 1; k < v.on.size(); ++k, ++compared)
      if (const std::string d = Differs(*at, row, f, v.on[0], v.on[k]); !d.empty())
        wrong << "  " << row.Where() << " (" << row.range << ") in " << at->basin->scene().name
              << ": " << d << "\n";
    for (std::size_t k = 1; k < v.alike.size(); ++k, ++compared)
      if (const std::string d = Differs(*at, row, f, v.alike[0], v.alike[k]); !d.empty())
        wrong << "  " << row.Where() << " (" << row.range << ") in " << at->basin->scene().name
              << ": " << d << "\n";
  }
  EXPECT_GT(compared, 0);
  EXPECT_TRUE(wrong.str().empty()) << wrong.str();
}
