#include "submodel_base/tracer_ini_class.h"

#include <cctype>
#include <cstring>
#include <string>
#include <string_view>

#include "framework/control_file_place.h"
#include "framework/diagnostics_log.h"
#include "framework/entry_counts.h"
#include "framework/error_word.h"
#include "framework/fatal_error.h"
#include "framework/label_watch.h"
#include "framework/number_word.h"
#include "framework/value_check.h"

namespace {

constexpr int kTracerError = error_code::kTracerTable;
constexpr std::size_t kMaxWord = 299;

// The word at text, white space passed over.
std::string_view WordAt(const char* text) {
  while (*text && std::isspace(static_cast<unsigned char>(*text))) ++text;
  std::size_t n = 0;
  while (text[n] && !std::isspace(static_cast<unsigned char>(text[n]))) ++n;
  return std::string_view(text, n);
}

// The keywords of a tracer's line. A word that is one, or one with its '='
// ("soilini=1"), stands for that keyword: where a value or a unit is looked
// for, it tells that none was written.
constexpr std::string_view kKeywords[] = {
    "radioactive", "non_radioactive", "half_time", "evaporating", "non_evaporating", "min_conc",
    "max_conc",    "soilini",         "gwini",     "statcode",    "gridcode",        "path",
    "statext",     "gridext"};

bool IsKeywordWord(std::string_view word) {
  for (const std::string_view k : kKeywords)
    if (word == k || (word.starts_with(k) && word[k.size()] == '=')) return true;
  return false;
}

// Reads tracer keywords from the one line of a tracer, noting each keyword
// it looks for as one of the section's.
class TracerLine {
 public:
  TracerLine(DiagnosticsLog& log, const std::string& line, const ControlFileLine& at, int tracer,
             std::string_view section)
      : log_(log), line_(line), at_(at), i_(tracer), section_(section) {}

  bool Has(const char* keyword) const {
    NoteLabelledRead(section_, keyword);
    return line_.find(keyword) != std::string::npos;
  }

  [[noreturn]] void Fail() const { throw kTracerError; }

  // Text after the '=' that follows the keyword; the keyword must be there.
  // Only blanks may stand between them: a '=' further on belongs to another
  // keyword, whose value would be taken silently.
  const char* AfterEquals(const char* keyword) const {
    std::size_t eq = line_.find(keyword) + std::strlen(keyword);
    while (eq < line_.size() && (line_[eq] == ' ' || line_[eq] == '\t')) ++eq;
    if (eq >= line_.size() || line_[eq] != '=') {
      const std::string kw = keyword;
      if (kw == "max_conc")
        log_ << "FATAL: error reading max_conc for tracer " << i_ << ": no \""
             << "max_conc"
             << " =\" found!" << In() << "[end-entry]";
      else
        log_ << "FATAL: error reading " << kw << " for tracer " << i_ << ": no \"" << kw
             << " =\" found!" << In() << "[end-entry]";
      Fail();
    }
    return line_.c_str() + eq + 1;
  }

  void RequireKeyword(const char* keyword) const {
    if (Has(keyword)) return;
    log_ << "FATAL: error reading parameters for tracer " << i_ << ":\nneed a key word \""
         << keyword << " = xxxx\"" << In() << "[end-entry]";
    Fail();
  }

  // A number after "keyword ... =": an amount or concentration, never
  // negative nor infinite. head: the refusal's first text for a word that
  // is no number.
  double Number(const char* keyword, std::string_view head) const {
    RequireKeyword(keyword);
    const std::string_view word = WordAt(AfterEquals(keyword));
    const double value = NumberWord(keyword, word, head);
    Require(keyword, value, word, ValueCheck::AtLeast(0));
    return value;
  }

  // The word read whole as a number. A word that is none ("x", "0,5",
  // "2mg/l", "inf", a unit or the next keyword where the value stands, or
  // nothing) is refused after head, naming it: by its leading digits, or
  // as 0, it ran the tracer with a value never written.
  double NumberWord(const char* keyword, std::string_view word, std::string_view head) const {
    double value = 0;
    if (!number_word::ParseDecimal(word, value)) RefuseRead(head, keyword, word, "a number");
    return value;
  }

  // Logs head, then where the word stood, the word and what was expected.
  [[noreturn]] void RefuseRead(std::string_view head, std::string_view key, std::string_view word,
                               std::string_view expected,
                               std::string_view kind = "unreadable") const {
    Fatal(log_, kTracerError, head, "\n", kind, " value in ", Place(), ", ", key, ": ",
          word.empty() ? std::string("nothing") : std::string(word), " read, expected ", expected);
  }

  // "error reading soilini for tracer 1" and the end given.
  std::string ReadingHead(std::string_view key, std::string_view end = {}) const {
    return "error reading " + std::string(key) + " for tracer " + std::to_string(i_) +
           std::string(end);
  }

  // "control file basin.ctl, line 223, section [substance_transport], tracer 1".
  std::string Place() const {
    return ControlFileValuePlace(at_, "[substance_transport]") + ", tracer " + std::to_string(i_);
  }
  // The place on a line of its own, for a refusal that has no word to name.
  std::string In() const { return "\nin " + Place(); }

  // A value no tracer can have stops with the table's code, naming the
  // tracer, the keyword and the value as written.
  void Require(const char* keyword, double value, std::string_view text,
               const ValueCheck& check) const {
    RequireValue(
        log_, value, check.WithCode(kTracerError), [&] { return Place(); }, keyword, text);
  }

  // The text right after a "key =" keyword, which must be there.
  const char* AfterKey(const char* key, const char* what) const {
    NoteLabelledRead(section_, what);
    const std::size_t k = line_.find(key);
    if (k == std::string::npos) {
      log_ << "FATAL: error reading " << what << " for tracer " << i_ << ":\nneed a key word \""
           << key << " xxxx\"" << In() << "[end-entry]";
      Fail();
    }
    return line_.c_str() + k + std::strlen(key);
  }

  int Code(const char* key, const char* what) const {
    const std::string_view word = WordAt(AfterKey(key, what));
    int value = 0;
    if (!number_word::ParseInt(word, value))
      RefuseRead(ReadingHead(what, "!"), what, word, "a whole number");
    return value;
  }

  // A word after "key =": the next keyword standing there means the value
  // was left out.
  std::string Word(const char* key, const char* what) const {
    const std::string_view word = WordAt(AfterKey(key, what));
    if (word.empty() || IsKeywordWord(word))
      RefuseRead(ReadingHead(what, "!"), what, word, std::string("the ") + what + " word");
    if (word.size() > kMaxWord)
      RefuseRead(ReadingHead(what, "!"), what, word, "a word of at most 299 characters");
    return std::string(word);
  }

  int index() const { return i_; }
  DiagnosticsLog& log() const { return log_; }
  const std::string& text() const { return line_; }

 private:
  DiagnosticsLog& log_;
  const std::string& line_;
  ControlFileLine at_;
  int i_;
  std::string_view section_;
};

std::string TracerId(const std::string& line) {
  std::size_t p = 0;
  while (p < line.size() && std::isspace(static_cast<unsigned char>(line[p]))) ++p;
  std::string id;
  while (p < line.size() && id.size() < 3 && !std::isspace(static_cast<unsigned char>(line[p])))
    id += line[p++];
  id.resize(3, '_');
  for (char& c : id)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return id;
}

void ReadRadioactivity(const TracerLine& t, int count, TracerRecord& r) {
  if (!t.Has("radioactive")) {
    t.log() << "FATAL: error reading parameters for tracer " << t.index()
            << ":\n need a key word \""
            << "radioactive"
            << "\" or \""
            << "non_radioactive"
            << "\"\n(may be, the number of tracers (" << count << ") is wrong?\n"
            << "in " << t.Place() << "[end-entry]";
    t.Fail();
  }
  if (t.Has("non_radioactive")) {
    r.radioactive = 0;
    r.half_time = -9999;
    return;
  }
  r.radioactive = 1;
  if (!t.Has("half_time")) {
    t.log() << "FATAL: error in tracer_info_table tracer " << t.index() << ": need a \""
            << "half_time"
            << " = xxxx d\" sequence!" << t.In() << "[end-entry]";
    t.Fail();
  }
  const std::string_view word = WordAt(t.AfterEquals("half_time"));
  r.half_time = t.NumberWord("half_time", word, t.ReadingHead("half_time"));
  std::string_view unit = WordAt(word.data() + word.size());
  if (IsKeywordWord(unit)) unit = {};
  const std::string written = std::string(word) + (unit.empty() ? "" : " ") + std::string(unit);
  constexpr std::string_view kExpected = "a number > 0 and its unit d";
  if (unit.empty()) t.RefuseRead(t.ReadingHead("half_time"), "half_time", written, kExpected);
  if (unit != "d")
    t.RefuseRead(t.ReadingHead("half_time", ": no \"d\" for measure found!"), "half_time", written,
                 kExpected);
  if (!(r.half_time > 0))
    t.RefuseRead(
        "error in half_time for tracer " + std::to_string(t.index()) + ": must be greater than 0!",
        "half_time", written, kExpected, "impossible");
  // An infinite half-life is no decay: such a tracer is not radioactive.
  t.Require("half_time", r.half_time, word,
            ValueCheck::Above(0).Expecting("a finite number > 0 (a tracer that does not decay is "
                                           "non_radioactive)"));
}

void ReadEvaporation(const TracerLine& t, int count, TracerRecord& r) {
  if (!t.Has("evaporating")) {
    t.log() << "FATAL: error reading parameters for tracer " << t.index()
            << ":\n need a key word \""
            << "evaporating"
            << "\" or \""
            << "non_evaporating"
            << "\"\n(may be, the number of tracers (" << count << ") is wrong?" << t.In()
            << "[end-entry]";
    t.Fail();
  }
  r.evaporating = t.Has("non_evaporating") ? 0 : 1;
}

// The unit after max_conc is checked and not applied: the number is taken
// as written, in the unit of the tracer's other concentrations.
void ReadMaxConc(const TracerLine& t, TracerRecord& r) {
  t.RequireKeyword("max_conc");
  const std::string_view word = WordAt(t.AfterEquals("max_conc"));
  r.max_conc = t.NumberWord("max_conc", word, t.ReadingHead("max_conc"));
  t.Require("max_conc", r.max_conc, word, ValueCheck::AtLeast(0));
  // A unit is read only where one stands: the next keyword may follow the
  // number at once.
  const std::string_view unit = WordAt(word.data() + word.size());
  if (unit.empty() || IsKeywordWord(unit) || unit == "mg/l") return;
  if (unit == "g/l" || unit == "kg/kg" || unit == "Kg/Kg") {
    t.log() << "WARNING: " << t.Place() << ", max_conc: " << std::string(word) << " "
            << std::string(unit) << " is taken as " << std::string(word)
            << " as written: the unit is checked, not converted, so the value must be given in "
               "the unit of the tracer's concentrations (its input, soilini and gwini), as the "
               "example's mg/l"
            << "[end-entry]";
    return;
  }
  t.RefuseRead(std::string(t.ReadingHead("max_conc")) +
                   ":\nwrong measure (only mg/l, g/l or kg/kg resp. no measure are allowed!)\n"
                   "read here: " +
                   std::string(unit),
               "max_conc", std::string(word) + " " + std::string(unit),
               "a number and one of the units mg/l, g/l, kg/kg, or none");
}

// Tracer lines after the counted ones, up to the next section, would be
// passed over: their tracers would not be followed.
void WarnOfLinesAfterTheCount(DiagnosticsLog& log, ControlFile& controlFile,
                              const TableCount& counted) {
  std::string line, first;
  int firstLine = 0, others = 0;
  for (int at = controlFile.LineOf(controlFile.Tell()); controlFile.ReadLine(line); ++at) {
    if (OpensSection(line)) break;
    if (line.find("radioactive") == std::string::npos ||
        line.find("evaporating") == std::string::npos)
      continue;
    if (firstLine == 0) {
      first = line;
      firstLine = at;
    } else {
      ++others;
    }
  }
  if (firstLine != 0)
    WarnEntriesPassedOver(log, {controlFile.Path(), "[substance_transport]"}, counted, firstLine,
                          first, others);
}

}  // namespace

tracer_ini_class::tracer_ini_class(int& errorWord, const ModelObjectArgs& args, int& countOut,
                                   TracerTable& tableOut)
    : modelobject(args) {
  name = "tracer_ini";
  CatchIntoErrorWord(*this, errorWord, [&] {
    ReadSection();
    countOut = tracerCount;
    tableOut = tracers;
  });
}

void tracer_ini_class::ReadSection() {
  if (!controlFile.Open(controlFilePath))
    FatalOpen(*log, error_code::kControlFileOpen, controlFilePath);
  SeekSection("[substance_transport]", true);
  int count = 0;
  const std::size_t countAt = controlFile.WordStart(controlFile.Tell());
  const int countLine = ValueLineOf(controlFile, countAt);
  ReadParameterLine(controlFile, count, " number of tracers in ");
  if (count > kMaxTracers)
    Fatal(*log, error_code::kTooManyTracers,
          "not more than 9 tracer species are allowed at one time (they need a very "
          "lot of memory!) ",
          ControlFileValuePlace(controlFile, countAt, "[substance_transport]"),
          ", number of tracers: ", count, " read, expected at most ", kMaxTracers);
  TracerTable table;
  if (count > 0) {
    table.resize(static_cast<std::size_t>(count) + 1);
    for (int i = 1; i <= count; ++i) {
      *log << "reading parameters for tracer " << i << " ..."
           << "[end-entry]";
      std::string line;
      const ControlFileLine at{controlFile.Path(), controlFile.LineOf(controlFile.Tell())};
      RefuseKeywordLineAt(controlFile, controlFile.Tell(), "tracer line");
      const bool read = controlFile.ReadLine(line);
      // A count above the lines reads the next section's head as a tracer.
      if (!read || OpensSection(line))
        RefuseShortTable(*log, kTracerError, {controlFile.Path(), "[substance_transport]"},
                         {count, countLine, "tracers"}, i - 1,
                         read ? at.line : ValueLineOf(controlFile, controlFile.Tell()),
                         read ? line : "");
      // The id is checked before the keywords: a repeated id is the error
      // the user must see first, whatever else the line lacks.
      TracerRecord& r = table[static_cast<std::size_t>(i)];
      r.id = TracerId(line);
      for (int k = 1; k < i; ++k) {
        const std::string& earlier = table[static_cast<std::size_t>(k)].id;
        if (earlier != r.id) continue;
        Fatal(*log, error_code::kTracerValue,
              "\n----------- ERROR in substance_transport ---------\n\nsubstance #", i,
              " and substance #", k, " have the same\nfirst 3 chars (lowercase) in its name (",
              r.id, " <-> ", earlier, ")\n\n--------------------------------------------------\n");
      }
      ReadTracer(i, line, at, count, r);
      *log << "done."
           << "[end-entry]";
    }
  }
  if (count > 0) WarnOfLinesAfterTheCount(*log, controlFile, {count, countLine, "tracers"});
  controlFile.Close();
  tracerCount = count > 0 ? count : 0;
  tracers = std::move(table);
}

void tracer_ini_class::ReadTracer(int i, const std::string& line, const ControlFileLine& at,
                                  int count, TracerRecord& r) {
  const TracerLine t(*log, line, at, i, CurrentSection());
  ReadRadioactivity(t, count, r);
  ReadEvaporation(t, count, r);
  r.min_conc = t.Number("min_conc", t.ReadingHead("min_conc"));
  ReadMaxConc(t, r);
  r.soilini = t.Number("soilini", t.ReadingHead("soilini", "!"));
  r.gwini = t.Number("gwini", t.ReadingHead("gwini", "!"));
  r.statcode = t.Code("statcode =", "statcode");
  t.Require("statcode", r.statcode, std::to_string(r.statcode), ValueCheck::StatisticsCode());
  r.gridcode = t.Code("gridcode =", "gridcode");
  t.Require("gridcode", r.gridcode, std::to_string(r.gridcode), ValueCheck::WriteCode());
  r.path = t.Word("path =", "path");
  r.statext = t.Word("statext =", "statext");
  r.gridext = t.Word("gridext =", "gridext");
}

void tracer_ini_class::Cleanup() {
  tracers.clear();
  tracerCount = 0;
  modelobject::Cleanup();
}
