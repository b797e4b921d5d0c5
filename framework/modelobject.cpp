/*
 * Reads labelled values from the control file and stops the run with a located message when one is
 * missing, malformed or out of range. SeekSection places the reader behind a section head and
 * remembers the section; the value readers then consume the section's lines strictly in order.
 * Each takes its value from the start of a line, checks it and passes over the rest as a comment,
 * so the next call begins on the following line. The reader's position and the remembered section
 * are shared state, and the error texts are built from both. A few helpers handle dates, logging,
 * interpolation and paths.
 */
#include "framework/modelobject.h"

#include <cstdio>
#include <ctime>

#include "framework/calendar.h"
#include "framework/closest_names.h"
#include "framework/control_file_place.h"
#include "framework/diagnostics_log.h"
#include "framework/fatal_error.h"
#include "framework/keyed_entries.h"
#include "framework/label_watch.h"
#include "framework/number_word.h"
#include "framework/parallel.h"
#include "framework/section_search.h"
#include "framework/text_log.h"

// The registry may be null, for an object that reaches no grid of the run.
modelobject::modelobject(const ModelObjectArgs& args, GridEntry* registry)
    : domain_(args.domain),
      controlFilePath_(args.controlFilePath),
      files_{args.asciiGrids, args.doubleGrids, args.inputDirectory, args.outputDirectory},
      grids(registry) {
  log = args.log;
  hruSwitch = args.hruSwitch;
  hruList = args.hruList;
  // A process count of zero or less means the caller gave no MPI division, so rank and size are
  // asked of the parallel layer. A count already set is kept together with its process number.
  if (domain_.processCount <= 0) {
    domain_.processNumber = Parallel::Rank();
    domain_.processCount = Parallel::Size();
  }
}

// Process 0 alone writes, so one message from a collective call appears once. A log that cannot be
// opened is passed over without an error.
void modelobject::WriteModelLog(const std::string& text) const {
  if (processNumber != 0) return;
  TextLog f(*log, TextLog::Name(processNumber));
  if (!f.IsOpen()) return;
  const std::time_t now = std::time(nullptr);
  char stamp[64];
  // ctime_r ends its text with a newline, so the message begins on the line below the date, after
  // the colon. It needs at least 26 bytes of buffer.
  ctime_r(&now, stamp);
  f.Print("%s: %s\n", stamp, text.c_str());
  f.Close();
}

// The key is derived from the date here, so both must be set together: comparisons by endDateKey
// would otherwise use the old end. ModelDate takes its parts as hour, day, month, year, the
// reverse of the parameters.
void modelobject::SetEndDate(std::int64_t year, std::int64_t month, std::int64_t day,
                             std::int64_t hour) {
  clock_.endDate = ModelDate{hour, day, month, year};
  clock_.endDateKey = calendar::Key(clock_.endDate);
}

void modelobject::ThrowControlFileError(std::string_view what, std::string_view where) const {
  ThrowControlFileErrorAt(controlFile, controlFile.Tell(), what, where);
}

void modelobject::ThrowControlFileErrorAt(const ControlFile& file, std::size_t position,
                                          std::string_view what, std::string_view where) const {
  // A closed file has no line or word to show, so the message ends before the place is worked out.
  if (!file.IsOpen())
    Fatal(*log, error_code::kControlFile, "error in control file, ", what, "; ", where,
          "not found!");
  Fatal(*log, error_code::kControlFile, "error in control file, ", what, "; ", where,
        "not found!\n", PlaceInControlFile(file, position),
        currentSection.empty() ? "" : " in section ", currentSection);
}

void modelobject::ThrowWriteError(std::string_view file, int code) const {
  Fatal(*log, error_code::kWrite, "write error ", file, " ! (", code, ")");
}

void modelobject::ThrowReadError(std::string_view file, int code) const {
  Fatal(*log, error_code::kRead, "read error ", file, " ! (", code, ")");
}

// Expects the reader to stand where the failed read began, because it reads the word again to show
// it in the log.
void modelobject::ReportUnreadableValue(ControlFile& file, std::string_view description) {
  *log << "--> In ."
       << "\n"
       << "  Next line in Kalmo control file: "
       << "[end-entry]";
  std::string token;
  // Kept before the token is read, so that the error names the unreadable word and not what
  // follows it.
  const std::size_t at = file.Tell();
  file.ReadToken(token);
  if (token.size() > 999) token.resize(999);
  *log << token << "[end-entry]";
  ThrowControlFileErrorAt(file, at, description, name);
}

// Shared body of the single-value readers; scan does the actual reading and returns false when it
// finds no usable value. It returns 1, the number of values read, since every failure throws.
template <typename T, typename Scan>
int modelobject::ReadValueLine(ControlFile& file, T& target, std::string_view description,
                               std::string* rest, Scan scan, const ValueCheck* check) {
  NoteLabelledRead(currentSection, description);
  const std::size_t start = file.WordStart(file.Tell());
  // Must come before the scan, which could otherwise take the first word of a keyword line as the
  // value.
  RefuseKeywordLineAt(file, start, description);
  if (!scan(target)) ReportUnreadableValue(file, description);
  // Must come before the rest of the line is read: the value's end is taken from the file's
  // present position.
  NoteValue(file, start, description, check);
  std::string comment = file.ReadRestOfLine();
  if (rest) *rest = std::move(comment);
  return 1;
}

// Adds to ReadValueLine what applies to numbers alone: a more exact refusal of malformed numbers
// and the warning about split ones. The comment is collected locally because the warning needs it
// even when the caller passes no rest.
template <typename T, typename Read>
int modelobject::ReadNumberLine(ControlFile& file, T& target, std::string_view description,
                                std::string* rest, bool whole, Read read, const ValueCheck* check) {
  const std::size_t start = file.Tell();
  std::string comment;
  ReadValueLine(
      file, target, description, &comment,
      [&](T& v) {
        if (read(v)) return true;
        // Returns only if the word was not meant as a number; the false below then leads to the
        // general report. For "0,5" it throws here, while a word such as "none" gets the general
        // message.
        RequireNumberWord(file, start, description, whole);
        return false;
      },
      check);
  WarnNumberInComment(file, start, comment, description);
  if (rest) *rest = std::move(comment);
  return 1;
}

int modelobject::ReadParameterLine(ControlFile& file, int& target, std::string_view description,
                                   std::string* rest) {
  return ReadNumberLine(file, target, description, rest, true,
                        [&](int& v) { return file.ReadInt(v); });
}

int modelobject::ReadParameterLine(ControlFile& file, std::int64_t& target,
                                   std::string_view description, std::string* rest) {
  return ReadNumberLine(file, target, description, rest, true,
                        [&](std::int64_t& v) { return file.ReadLong(v); });
}

int modelobject::ReadParameterLine(ControlFile& file, double& target, std::string_view description,
                                   std::string* rest) {
  return ReadParameterLine(file, target, description, ValueCheck::Finite(), rest);
}

int modelobject::ReadParameterLine(ControlFile& file, double& target, std::string_view description,
                                   const ValueCheck& check, std::string* rest) {
  const std::size_t start = file.Tell();
  return ReadNumberLine(
      file, target, description, rest, false,
      [&](double& v) {
        // The check runs while the reader still stands right behind the number, so that a refusal
        // can quote exactly the text from start to there.
        if (!file.ReadNumber(v)) return false;
        CheckReadValue(file, start, v, description, check);
        return true;
      },
      &check);
}

int modelobject::ReadParameterLine(ControlFile& file, int& target, std::string_view description,
                                   const ValueCheck& check, std::string* rest) {
  const std::size_t start = file.Tell();
  return ReadNumberLine(
      file, target, description, rest, true,
      [&](int& v) {
        if (!file.ReadInt(v)) return false;
        // The int is widened to double for the check, which is exact for a 32-bit int.
        CheckReadValue(file, start, v, description, check);
        return true;
      },
      &check);
}

void modelobject::NoteValue(const ControlFile& file, std::size_t start,
                            std::string_view description, const ValueCheck* check) const {
  // Skips the work unless a watch is active; the reading itself does not depend on it.
  if (LabelWatchAlive()) NoteLabelledValue(currentSection, description, start, file.Tell(), check);
}

// Before any section has been found, the object's own name in brackets stands in: an object named
// "snow" is reported under "[snow]".
std::string modelobject::ControlFilePlace(const ControlFile& file, std::size_t start) const {
  return ControlFileValuePlace(file, start,
                               currentSection.empty() ? "[" + name + "]" : currentSection);
}

// The reader must stand at the end of the value, since the quoted text runs from start to its
// position.
void modelobject::CheckReadValue(const ControlFile& file, std::size_t start, double value,
                                 std::string_view description, const ValueCheck& check) const {
  if (check.Accepts(value)) return;
  RefuseValue(*log, ControlFilePlace(file, start), description, file.Slice(start, file.Tell()),
              check);
}

void modelobject::RefuseKeywordLineAt(const ControlFile& file, std::size_t start,
                                      std::string_view description) const {
  if (!file.KeywordLineAt(start)) return;
  RefuseKeywordLine(*log, ControlFilePlace(file, file.WordStart(start)), description,
                    file.LineText(start));
}

// Returning does not mean that a number was found: the caller must still raise its own error. It
// notes the label and refuses keyword lines itself, so it also works for callers that have done
// neither.
void modelobject::RequireNumberWord(ControlFile& file, std::size_t start,
                                    std::string_view description, bool whole) {
  NoteLabelledRead(currentSection, description);
  RefuseKeywordLineAt(file, start, description);
  const std::string word = file.WordAt(start);
  if (!number_word::MeantAsNumber(word)) return;
  RefuseWord(*log, error_code::kControlFile, ControlFilePlace(file, start), description, word,
             whole ? number_word::kWholeNumber : number_word::kNumber);
}

void modelobject::WarnNumberInComment(const ControlFile& file, std::size_t start,
                                      std::string_view comment, std::string_view description) {
  // The value stays as read: "20 000" gives 20 with a warning, and the run goes on.
  if (!CommentBeginsWithNumber(comment)) return;
  WarnCommentAfterNumber(*log, ControlFilePlace(file, start), description, file.WordAt(start),
                         comment);
}

// Rejecting a word inside the scan sends it through the same report as a missing one. A word of
// exactly maxLength characters is still accepted.
int modelobject::ReadParameterLine(ControlFile& file, std::string& target,
                                   std::string_view description, std::string* rest,
                                   std::size_t maxLength) {
  return ReadValueLine(file, target, description, rest, [&](std::string& v) {
    const std::size_t start = file.Tell();
    if (!file.ReadToken(v)) return false;
    // A section head read as a value means a line of this section is
    // missing: it is refused where the head stands, not opened as a file.
    if (!IsSectionHeadWord(v) && v.size() <= maxLength) return true;
    file.Seek(start);  // the over-long word or the head is shown by the error entries
    return false;
  });
}

int modelobject::ReadParameterPair(ControlFile& file, double& first, double& second,
                                   std::string_view description, std::string* rest) {
  NoteLabelledRead(currentSection, description);
  const std::size_t start = file.Tell();
  RefuseKeywordLineAt(file, start, description);
  for (double* value : {&first, &second}) {
    // Taken anew for each number, so a malformed second one is named itself and not the first.
    const std::size_t at = file.Tell();
    if (file.ReadNumber(*value)) continue;
    RequireNumberWord(file, at, description, false);
    ThrowControlFileErrorAt(file, file.Tell(), description, name);
  }
  // Both checks run after both reads, so a refusal quotes the text from the first number through
  // the second.
  CheckReadValue(file, start, first, description, ValueCheck::Finite());
  CheckReadValue(file, start, second, description, ValueCheck::Finite());
  NoteValue(file, file.WordStart(start), description);
  std::string comment = file.ReadRestOfLine();
  WarnNumberInComment(file, start, comment, description);
  if (rest) *rest = std::move(comment);
  return 2;
}

// Follows the pair reader for doubles without the finiteness checks, which an int cannot fail.
int modelobject::ReadParameterPair(ControlFile& file, int& first, int& second,
                                   std::string_view description, std::string* rest) {
  NoteLabelledRead(currentSection, description);
  const std::size_t start = file.Tell();
  const std::size_t firstStart = file.WordStart(start);
  RefuseKeywordLineAt(file, start, description);
  for (int* value : {&first, &second}) {
    const std::size_t at = file.Tell();
    if (file.ReadInt(*value)) continue;
    RequireNumberWord(file, at, description, true);
    ThrowControlFileErrorAt(file, file.Tell(), description, name);
  }
  NoteValue(file, firstStart, description);
  std::string comment = file.ReadRestOfLine();
  WarnNumberInComment(file, start, comment, description);
  if (rest) *rest = std::move(comment);
  return 2;
}

int modelobject::ReadParameterPair(ControlFile& file, std::string& first, int& second,
                                   std::string_view description, std::string* rest) {
  NoteLabelledRead(currentSection, description);
  const std::size_t firstStart = file.Tell();
  RefuseKeywordLineAt(file, firstStart, description);
  // The error is placed at firstStart, because the reader may already have moved past the word it
  // rejects.
  if (!file.ReadToken(first) || first.size() > kMaxTextLength || IsSectionHeadWord(first))
    ThrowControlFileErrorAt(file, firstStart, description, name);
  const std::size_t start = file.Tell();
  // The code stands after the name on its line: a code found on a later line
  // is that line's value, taken because this line lost its code or a line
  // before was left out and the next value shifted into the name.
  const int nameLine = file.LineOf(file.WordStart(firstStart));
  if (file.LineOf(file.WordStart(start)) != nameLine)
    Fatal(*log, error_code::kControlFile, "error in control file, ", description, "; ", name,
          "not found!\n", ControlFilePlace(file, firstStart), ", ", KeyOfLabel(description), ": \"",
          file.Slice(file.WordStart(firstStart), start),
          "\" read, expected a file name and its statistics code on one line");
  if (!file.ReadInt(second)) {
    RequireNumberWord(file, start, description, true);
    ThrowControlFileErrorAt(file, start, description, name);
  }
  // start lies behind the name, so a refusal quotes the code alone.
  CheckReadValue(file, start, second, description, ValueCheck::StatisticsCode());
  NoteValue(file, file.WordStart(firstStart), description);
  std::string comment = file.ReadRestOfLine();
  WarnNumberInComment(file, start, comment, description);
  if (rest) *rest = std::move(comment);
  return 2;
}

// currentSection changes only on success. After a failed optional search it still names the
// section found before, so callers must test for 0 before they read values.
int modelobject::SeekSection(std::string_view section, bool fatal) {
  if (!FindSection(*log, controlFile, section)) {
    if (fatal) RefuseMissingSection(section);
    return 0;
  }
  currentSection = section;
  return 1;
}

void modelobject::RefuseMissingSection(std::string_view section) {
  Fatal(*log, error_code::kControlFile, "error in control file, ", section, "; (EOF)not found!\n",
        MissingSectionText(section));
}

std::string modelobject::MissingSectionText(std::string_view section) {
  const std::vector<std::string> heads = SectionHeads(controlFile);
  // The views point into the strings of heads, which must therefore stay alive and unchanged while
  // known is in use.
  const std::vector<std::string_view> known(heads.begin(), heads.end());
  const std::vector<std::string> like = ClosestNames(section, known);
  return UserControlFile(controlFile.Path()) + " has no line that begins with " +
         std::string(section) + (like.empty() ? "" : "; did you mean " + NameList(like) + "?");
}

// Moves the reader of controlFile, and opens it if needed, without changing currentSection; a
// caller that wants to read on must seek its section again. The text is empty when the file cannot
// be opened.
std::string modelobject::SwitchedOffText(std::string_view section) {
  if (!controlFile.IsOpen() && !controlFile.Open(controlFilePath)) return {};
  if (!FindSection(*log, controlFile, section)) return MissingSectionText(section);
  return std::string(section) + " (" +
         FileAndLine({controlFile.Path(), controlFile.LineOf(controlFile.Tell()) - 1}) +
         ") switches it off";
}

// Weights each y by the distance of x from the other point: between (0, 10) and (10, 20), x = 3
// gives 0.3 * 20 + 0.7 * 10 = 13. An x outside the two points is extrapolated, so x = 15 gives 25.
double modelobject::InterpolateLinear(double x1, double y1, double x2, double y2, double x) {
  // Two points at the same x would divide by zero; the first y is returned instead.
  if (x2 == x1) return y1;
  return (x - x1) / (x2 - x1) * y2 + (x2 - x) / (x2 - x1) * y1;
}

// No separator is added: "out/" and "slope.asc" give "out/slope.asc". Without a directory, or with
// a name that starts with '/' or '~', the name stays as it is.
void modelobject::PrefixDirectory(const std::string* directory, std::string& fileName) {
  if (!directory || fileName.starts_with('/') || fileName.starts_with('~')) return;
  fileName = *directory + fileName;
}

void modelobject::Cleanup() {
  *log << "DEBUG: deleting module " << name << "[end-entry]";
  // The public controlFilePath is a reference to this string and reads empty from here on, so
  // anything that opens the file by its path must run earlier.
  controlFilePath_.clear();
}
