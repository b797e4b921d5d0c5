// Reading [routing_model]: the values ahead of the descriptions, the first
// pass that counts the elements, and the second pass that parses every
// description into its routingclass.
#include <cctype>
#include <cstring>

#include "framework/control_file_place.h"
#include "framework/diagnostics_log.h"
#include "framework/fatal_error.h"
#include "framework/label_watch.h"
#include "routing/abfluss.h"
#include "routing/description_text.h"
#include "submodel_base/control_file_place.h"

namespace {

constexpr std::size_t kMaxLineLength = 1199;  // with its line end
const char* const kValueLineText =
    "values for min/max specific discharge and/or discharge and time interval splitting   \n"
    "not found in control file";
// The names the reference gives the lines without a label.
const char* const kValueLineLabel = "(value line, no label)";
const char* const kDescriptorLabel = "(descriptor line, no label)";
// TG is left out on purpose: callers test for it separately, because it opens a new description
// while these continue the current one.
const char* const kElementKeywords[] = {"OL", "SUMTRIB", "ZL", "AL", "SP"};

bool Contains(const std::string& text, const char* keyword) {
  return text.find(keyword) != std::string::npos;
}

// Finds a keyword anywhere in the line, in capitals, even inside a longer word. CountDescriptions
// and JoinDescription share this test, so both passes end the descriptions at the same line.
bool HoldsElement(const std::string& line) {
  for (const char* keyword : kElementKeywords)
    if (Contains(line, keyword)) return true;
  return false;
}

const char* const kKeywords[] = {"TG", "OL", "SUMTRIB", "ZL", "AL", "SP"};

// The letters that begin a line's first word.
std::string FirstLetters(const std::string& line) {
  // On a blank line this is npos, which fails the loop's bound at once and leaves the word empty.
  std::size_t i = line.find_first_not_of(" \t");
  std::string word;
  while (i < line.size() && std::isalpha(static_cast<unsigned char>(line[i]))) word += line[i++];
  return word;
}

// Whether a line's first word is an element keyword, exactly or in any case.
bool StartsWithKeyword(const std::string& line, bool anyCase) {
  // Compares the whole first word, unlike HoldsElement: "OL4" yields "OL" and matches, "OLD" does
  // not, and "ol 4" matches only with anyCase.
  std::string word = FirstLetters(line);
  if (anyCase)
    for (char& c : word) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (const char* keyword : kKeywords)
    if (word == keyword) return true;
  return false;
}

// A section head is a line whose first character after blanks is an opening bracket.
bool IsSectionHead(const std::string& line) {
  const std::size_t first = line.find_first_not_of(" \t");
  return first != std::string::npos && line[first] == '[';
}

// The next line and whether a line end closed it within the line limit.
bool ReadFullLine(ControlFile& file, std::string& line, bool& complete) {
  // False means there was nothing left to read; line and complete are then untouched, so the
  // caller has to preset complete.
  if (file.AtEnd()) return false;
  const std::size_t start = file.Tell();
  line = file.ReadRestOfLine();
  const std::size_t taken = file.Tell() - start;
  // If the file goes on after the line, a line end must have closed it. At the end of the file,
  // the last character taken is looked at again to tell a closed line from one cut off; Get then
  // restores the position.
  bool ended = !file.AtEnd();
  if (!ended && taken > 0) {
    file.Seek(file.Tell() - 1);
    ended = file.Peek() == '\n';
    file.Get();
  }
  // The length counts the characters taken from the file, line end included, not the length of the
  // returned string.
  complete = ended && taken <= kMaxLineLength;
  return true;
}

}  // namespace

// The code is checked against its range before Slot is asked. Codes in range that have no slot
// between 1 and nzones are no subbasins of this run.
bool abflussmodellklasse::IsSubbasin(int code) const {
  if (code < 0 || code > maxZoneCode) return false;
  const int slot = Slot(code);
  return slot >= 1 && slot <= nzones;
}

// Reads the values by their place, so the order of the calls is the order of the lines in the
// control file. CountDescriptions relies on the position left at the end.
void abflussmodellklasse::ReadSettings() {
  TableSettings& t = settings.table;
  const std::size_t lineStart = controlFile.Tell();
  RefuseKeywordLineAt(controlFile, lineStart, kValueLineLabel);
  const bool read = controlFile.ReadDouble(t.qSpecMin) && controlFile.ReadDouble(t.qSpecMax) &&
                    controlFile.ReadDouble(t.intervals);
  // Remembered ahead of the last number, so that the warning about a number in the comment can
  // refer to where that value began.
  const std::size_t lastAt = controlFile.Tell();
  if (!read || !controlFile.ReadInt(t.subIntervals))
    Fatal(*log, error_code::kControlFile, kValueLineText, ValueLineFacts(lineStart));
  // The rest is a comment, as on every line read by place.
  NoteLabelledValue(CurrentSection(), kValueLineLabel, controlFile.WordStart(lineStart),
                    controlFile.Tell());
  WarnNumberInComment(controlFile, lastAt, controlFile.ReadRestOfLine(), "number of sub-intervals");
  CheckTableSettings(lineStart);
  ReadParameterPair(controlFile, settings.qstatFile, settings.qstatCode,
                    "name of the Qstatfiles for ");
  ReadParameterLine(controlFile, settings.observedFile, "name of spec.discharge files for ");
  // Taken before the count is read, as reading moves the position on and the refusal below names
  // this line.
  const int countLine = ValueLineOf(controlFile, controlFile.Tell());
  ReadParameterLine(controlFile, settings.descriptorCount, "number column descriptors for");
  // A count of 0 is allowed: ReadDescriptors then reads nothing and no subbasin has an observed
  // column.
  if (settings.descriptorCount < 0)
    RefuseControlValue(*this, "number column descriptors for", name, countLine,
                       "[" + name + "], number column descriptors",
                       std::to_string(settings.descriptorCount), "a count of 0 or more");
  ReadDescriptors();
  ReadParameterLine(controlFile, settings.rSquareOffset,
                    "Zeitoffset fuer Beginn der R-square-Berechnung fuer ");
}

// Logarithms of the table rows and the step mean need positive, ordered
// discharges, at least one interval and one sub-interval.
void abflussmodellklasse::CheckTableSettings(std::size_t lineStart) const {
  // The negated comparisons refuse NaN as well as zero and negative values. Equal smallest and
  // largest discharges pass.
  const TableSettings& t = settings.table;
  if (!(t.qSpecMin > 0) || !(t.qSpecMax > 0) || t.qSpecMax < t.qSpecMin || !(t.intervals > 0) ||
      t.subIntervals < 1)
    Fatal(*log, error_code::kControlFile, kValueLineText, ValueLineFacts(lineStart));
}

// Builds the part of the message that quotes the line as it stands in the file, from its start
// position; reading and range errors share it.
std::string abflussmodellklasse::ValueLineFacts(std::size_t lineStart) const {
  std::string facts = "\n";
  facts.append(LineInControlFile(controlFile, lineStart)).append(", [").append(name);
  return facts.append("]: \"").append(LineAt(controlFile, lineStart)) +
         "\" read, expected the smallest and the largest specific discharge (> 0, the largest "
         "not below the smallest), the number of intervals (> 0) and of sub-intervals (a whole "
         "number >= 1)";
}

// Reads one pair of subbasin code and column per line and enters the column under the subbasin's
// slot, where CompareObserved and PublishObserved look it up.
void abflussmodellklasse::ReadDescriptors() {
  for (int k = 1; k <= settings.descriptorCount; ++k) {
    int code = 0, column = 0;
    const std::size_t at = controlFile.Tell();
    RefuseKeywordLineAt(controlFile, at, "column descriptor " + std::to_string(k));
    const bool read = controlFile.ReadInt(code);
    if (!read || !IsSubbasin(code))
      Fatal(*log, error_code::kControlFile,
            "error reading a subbasin index for column indexing in routing model", "\n",
            LineInControlFile(controlFile, at), ", [", name, "], column descriptor ", k, ": \"",
            read ? std::to_string(code) : controlFile.WordAt(controlFile.Tell()),
            "\" read, expected ", SubbasinCodes());
    // Separate from the line's start, so that an error in the column is reported where the column
    // was expected.
    const std::size_t columnAt = controlFile.Tell();
    if (!controlFile.ReadInt(column))
      Fatal(*log, error_code::kControlFile,
            "error reading a column number for column indexing in routing model", "\n",
            LineInControlFile(controlFile, columnAt), ", [", name, "], column descriptor ", k,
            ": \"", controlFile.WordAt(controlFile.Tell()),
            "\" read after the subbasin code, expected the column of its observed discharge");
    // Two pairs for the same subbasin are not refused; the later one replaces the earlier.
    // PublishObserved passes over a column that is not positive.
    observedColumn[static_cast<std::size_t>(Slot(code))] = column;
    NoteLabelledValue(CurrentSection(), kDescriptorLabel, controlFile.WordStart(at),
                      controlFile.Tell());
    // Each pair stands on its own line, the rest of it a comment: a number
    // there was read as the next pair's code.
    WarnNumberInComment(controlFile, columnAt, controlFile.ReadRestOfLine(),
                        "column descriptor " + std::to_string(k));
  }
}

// First pass: adds up the elements without parsing them, because the arrays are sized from these
// totals before the second pass. It stops at the first line with neither TG nor an element
// keyword, and reaching the end of the file before that is fatal.
void abflussmodellklasse::CountDescriptions() {
  std::string line;
  for (;;) {
    if (!controlFile.ReadLine(line))
      Fatal(*log, error_code::kRoutingDescriptionRead,
            "error reading a routing description from control file! (eof reached).");
    const bool tg = Contains(line, "TG");
    if (!tg && !HoldsElement(line)) {
      CheckEndOfDescriptions(line);
      return;
    }
    // Counts lines that hold TG, not occurrences, so each description must begin on its own line.
    // JoinDescription splits the text by the same rule.
    if (tg) ++descriptionTotal;
    totals.ol += CountPatternOccurrences(*this, line, "OL");
    totals.ampersand += CountPatternOccurrences(*this, line, "&");
    totals.sumtrib += CountPatternOccurrences(*this, line, "SUMTRIB");
    totals.zl += CountPatternOccurrences(*this, line, "ZL");
    totals.al += CountPatternOccurrences(*this, line, "AL");
    totals.sp += CountPatternOccurrences(*this, line, "SP");
  }
}

// The line that ends the descriptions must not be a mistyped element, and
// no element may follow it before the next section: either would silently
// drop elements of the basin.
void abflussmodellklasse::CheckEndOfDescriptions(const std::string& ending) {
  // Tested in any case: a line "ol 4" holds no keyword in capitals and would otherwise pass for
  // the end of the descriptions.
  if (StartsWithKeyword(ending, true))
    Fatal(*log, error_code::kRoutingDescriptionRead, "the line \"", ending,
          "\" ends the routing descriptions but looks like an element with a mistyped keyword "
          "(TG, OL, SUMTRIB, ZL, AL and SP are written in capitals)");
  const std::size_t resume = controlFile.Tell();
  std::string line;
  // Looks ahead to the next section head or the end of the file. Only exact capitals count here,
  // so that ordinary text in the remaining lines is not taken for an element.
  while (controlFile.ReadLine(line) && !IsSectionHead(line)) {
    if (StartsWithKeyword(line, false))
      Fatal(*log, error_code::kRoutingDescriptionRead, "the line \"", ending,
            "\" ends the routing descriptions, but the element \"", line,
            "\" follows it: remove the line or make it the last of the section");
  }
  // The look-ahead must leave no trace: reading goes on right behind the ending line.
  controlFile.Seek(resume);
}

// An "&" adds a tributary but no channel of its own. With 3 OL, 2 "&" and 1 SUMTRIB, the log shows
// 6 tributaries and 4 channels.
void abflussmodellklasse::LogTotals() const {
  DiagnosticsLog& l = *log;
  l << "number inbetween areas (routings)    : " << descriptionTotal << "[end-entry]";
  l << "number tributaries  total      (OL)  : " << totals.ol + totals.ampersand + totals.sumtrib
    << "[end-entry]";
  l << " - flowing into another at the end   : " << totals.ol << "[end-entry]";
  l << " - flowing into another at the start : " << totals.ampersand + totals.sumtrib
    << "[end-entry]";
  l << "so the total of routingchannels is   : " << totals.ol + totals.sumtrib << "[end-entry]";
  l << "number of inflows              (ZL)  : " << totals.zl << "[end-entry]";
  l << "number of abstractions         (AL)  : " << totals.al << "[end-entry]";
  l << "number reservoirs              (SP)  : " << totals.sp << "[end-entry]";
}

// Returns to the section and skips the lines ahead of the first description, one for each
// descriptor and 7 more: 3 descriptors make 10 lines. A line added to or removed from what
// ReadSettings reads has to be matched here.
void abflussmodellklasse::SkipToDescriptions() {
  SeekSection("[routing_model]", true);
  std::string line;
  for (int k = 0; k < settings.descriptorCount + 7; ++k)
    if (!controlFile.ReadLine(line))
      Fatal(*log, error_code::kRoutingDescriptionRead,
            "error searching the second time for routing descriptions\n"
            "the first run was ok., but not the second");
}

// Second pass, from the position SkipToDescriptions leaves. Reading the first line only tells
// whether there is a description at all; JoinDescription goes back to lineStart and reads it
// again.
void abflussmodellklasse::ReadDescriptions() {
  std::size_t lineStart = controlFile.Tell();
  std::string line;
  if (!controlFile.ReadLine(line))
    Fatal(*log, error_code::kRoutingDescriptionRead,
          "rerror reading routing description \n2nd run, (1st run: o.k.)");
  // One entry more than there are ZL elements, so that inflows can be counted from 1. It needs the
  // totals of the first pass.
  inflowUsed.assign(static_cast<std::size_t>(totals.zl) + 1, false);
  bool more = Contains(line, "TG");
  for (int k = 1; more; ++k) {
    *log << "reading routing description " << k << "[end-entry]";
    std::string text;
    // Must be taken before JoinDescription, which moves lineStart on to the line behind the
    // description.
    const int firstLine = controlFile.LineOf(lineStart);
    more = JoinDescription(lineStart, text);
    ParseDescription(text, k, firstLine);
  }
}

// Gathers the TG line and the element lines after it into one text. On return, lineStart is the
// start of the line that stopped it, and the result says whether that line opens another
// description.
bool abflussmodellklasse::JoinDescription(std::size_t& lineStart, std::string& text) {
  controlFile.Seek(lineStart);
  std::string line;
  for (;;) {
    bool complete = false;
    ReadFullLine(controlFile, line, complete);
    // A cut-off line is refused instead of parsed, since elements missing at its end would go
    // unnoticed.
    if (!complete)
      Fatal(*log, error_code::kRoutingLineTooLong, "string is too long (max. ", 1200, " chars):\n",
            line);
    // Each line with its line end: a value at a line's end is no part of a
    // word on the next line ("AF= 1.0" and "OL 4" read no "1.0OL").
    text += line + '\n';
    lineStart = controlFile.Tell();
    // Reads one line ahead to decide whether the description goes on. Some line must therefore
    // follow the last description, or the end of the file is fatal here.
    if (!controlFile.ReadLine(line))
      Fatal(*log, error_code::kRoutingDescriptionRead,
            "unexpected end of control file reached reading routing descriptions");
    if (Contains(line, "TG")) return true;
    if (!HoldsElement(line)) return false;
    // The line belongs to this description, so it is read again by ReadFullLine, which checks its
    // length.
    controlFile.Seek(lineStart);
  }
}
