#include "submodel_base/tracer_ini_class.h"

#include <cctype>
#include <cstring>
#include <string>
#include <string_view>

#include "framework/control_file_place.h"
#include "framework/diagnostics_log.h"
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
             << " =\" found!"
             << "[end-entry]";
      else
        log_ << "FATAL: error reading " << kw << " for tracer " << i_ << ": no \"" << kw
             << " =\" found!"
             << "[end-entry]";
      Fail();
    }
    return line_.c_str() + eq + 1;
  }

  void RequireKeyword(const char* keyword) const {
    if (Has(keyword)) return;
    log_ << "FATAL: error reading parameters for tracer " << i_ << ":\nneed a key word \""
         << keyword << " = xxxx\""
         << "[end-entry]";
    Fail();
  }

  // A number after "keyword ... =": an amount or concentration, never
  // negative nor infinite.
  double Number(const char* keyword, const char* unreadable) const {
    RequireKeyword(keyword);
    const std::string_view word = WordAt(AfterEquals(keyword));
    double value = 0;
    if (!ReadNumber(keyword, word, value)) {
      log_ << "FATAL: error reading " << keyword << " for tracer " << i_ << unreadable
           << "[end-entry]";
      Fail();
    }
    Require(keyword, value, word, ValueCheck::AtLeast(0));
    return value;
  }

  // The word read whole as a number; false for a word that is no number and
  // none meant as one. A word meant as one ("0,5", "2mg/l", "inf") is
  // refused, naming it.
  bool ReadNumber(const char* keyword, std::string_view word, double& value) const {
    if (number_word::ParseDecimal(word, value)) return true;
    if (!number_word::MeantAsNumber(word)) return false;
    RefuseWord(
        log_, kTracerError,
        ControlFileValuePlace(at_, "[substance_transport]") + ", tracer " + std::to_string(i_),
        keyword, word);
  }

  // A value no tracer can have stops with the table's code, naming the
  // tracer, the keyword and the value as written.
  void Require(const char* keyword, double value, std::string_view text,
               const ValueCheck& check) const {
    RequireValue(
        log_, value, check.WithCode(kTracerError),
        [&] {
          return ControlFileValuePlace(at_, "[substance_transport]") + ", tracer " +
                 std::to_string(i_);
        },
        keyword, text);
  }

  // The text right after a "key =" keyword, which must be there.
  const char* AfterKey(const char* key, const char* what) const {
    NoteLabelledRead(section_, what);
    const std::size_t k = line_.find(key);
    if (k == std::string::npos) {
      log_ << "FATAL: error reading " << what << " for tracer " << i_ << ":\nneed a key word \""
           << key << " xxxx\""
           << "[end-entry]";
      Fail();
    }
    return line_.c_str() + k + std::strlen(key);
  }

  [[noreturn]] void FailValue(const char* what) const {
    log_ << "FATAL: error reading " << what << " for tracer " << i_ << "!"
         << "[end-entry]";
    Fail();
  }

  int Code(const char* key, const char* what) const {
    int value = 0;
    if (!number_word::ParseInt(WordAt(AfterKey(key, what)), value)) FailValue(what);
    return value;
  }

  std::string Word(const char* key, const char* what) const {
    const char* text = AfterKey(key, what);
    while (*text && std::isspace(static_cast<unsigned char>(*text))) ++text;
    std::size_t n = 0;
    while (text[n] && !std::isspace(static_cast<unsigned char>(text[n]))) ++n;
    if (n == 0 || n > kMaxWord) FailValue(what);
    return std::string(text, n);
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
            << "[end-entry]";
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
            << " = xxxx d\" sequence!"
            << "[end-entry]";
    t.Fail();
  }
  const std::string_view word = WordAt(t.AfterEquals("half_time"));
  const std::string_view unit = WordAt(word.data() + word.size());
  if (!t.ReadNumber("half_time", word, r.half_time) || unit.empty()) {
    t.log() << "FATAL: error reading "
            << "half_time"
            << " for tracer " << t.index() << "[end-entry]";
    t.Fail();
  }
  if (unit != "d") {
    t.log() << "FATAL: error reading "
            << "half_time"
            << " for tracer " << t.index() << ": no \"d\" for measure found!"
            << "[end-entry]";
    t.Fail();
  }
  if (!(r.half_time > 0)) {
    t.log() << "FATAL: error in "
            << "half_time"
            << " for tracer " << t.index() << ": must be greater than 0!"
            << "[end-entry]";
    t.Fail();
  }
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
            << "\"\n(may be, the number of tracers (" << count << ") is wrong?"
            << "[end-entry]";
    t.Fail();
  }
  r.evaporating = t.Has("non_evaporating") ? 0 : 1;
}

void ReadMaxConc(const TracerLine& t, TracerRecord& r) {
  t.RequireKeyword("max_conc");
  const std::string_view word = WordAt(t.AfterEquals("max_conc"));
  double value = 0;
  std::string unit = "kg/kg";
  if (t.ReadNumber("max_conc", word, value)) {
    t.Require("max_conc", value, word, ValueCheck::AtLeast(0));
    r.max_conc = value;
    const std::string_view given = WordAt(word.data() + word.size());
    if (!given.empty()) unit = given;
  }
  if (unit != "mg/l" && unit != "g/l" && unit != "kg/kg" && unit != "Kg/Kg") {
    t.log() << "FATAL: error reading max_conc for tracer " << t.index()
            << ":\nwrong measure (only mg/l, g/l or kg/kg resp. no measure are allowed!)\n"
               "read here: "
            << unit << "[end-entry]";
    t.Fail();
  }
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
      if (!controlFile.ReadLine(line))
        FatalRead(*log, kTracerError, "parameters for tracer ", i,
                  ": the control file ends before its line");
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
  controlFile.Close();
  tracerCount = count > 0 ? count : 0;
  tracers = std::move(table);
}

void tracer_ini_class::ReadTracer(int i, const std::string& line, const ControlFileLine& at,
                                  int count, TracerRecord& r) {
  const TracerLine t(*log, line, at, i, CurrentSection());
  ReadRadioactivity(t, count, r);
  ReadEvaporation(t, count, r);
  r.min_conc = t.Number("min_conc", "");
  ReadMaxConc(t, r);
  r.soilini = t.Number("soilini", "!");
  r.gwini = t.Number("gwini", "!");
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
