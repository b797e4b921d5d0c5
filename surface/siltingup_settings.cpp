#include "surface/siltingup_settings.h"

#include <algorithm>
#include <cctype>
#include <string_view>

#include "framework/error_codes.h"
#include "framework/fatal_error.h"
#include "framework/keyed_entries.h"
#include "framework/label_watch.h"
#include "framework/modelobject.h"
#include "framework/number_word.h"
#include "framework/value_check.h"
#include "framework/value_meaning.h"
#include "submodel_base/control_file_place.h"
#include "submodel_base/subbasin_table.h"

namespace {

constexpr std::string_view kSdispPrompt = "name of the statistics for silting disposition SDISP ";
constexpr std::string_view kKeyword = "SiltingUpExpressions";

bool IsWhite(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool Blank(std::string_view s) {
  for (char c : s)
    if (!IsWhite(c)) return false;
  return true;
}

// The method line holds an integer and nothing else but a comment after
// blanks; a line such as "2020sdisp.stat 1024" is the SDISP statistics line.
bool MethodLine(std::string_view line, int& method) {
  return number_word::ParseInt(number_word::FirstWord(line), method);
}

void ReadMethodAndSdisp(modelobject& reader, SiltingUpSettings& s) {
  ControlFile& f = reader.controlFile;
  const std::size_t start = f.Tell();
  std::string line;
  if (f.ReadLine(line) && MethodLine(line, s.method)) {
    NoteLabelledValue(reader.CurrentSection(), "method", f.WordStart(start),
                      f.WordStart(start) + std::to_string(s.method).size());
    if (s.method < 1 || s.method > 3)
      WarnValueMeaning(*reader.log, "method", reader.name, s.method, "1, 2 or 3", "works as 1");
    reader.ReadParameterPair(f, s.sdispStatistics.file, s.sdispStatistics.code, kSdispPrompt);
    return;
  }
  f.Seek(start);
  s.method = 1;
  NoteDefaultTaken("method", s.method);
  reader.ReadParameterPair(f, s.sdispStatistics.file, s.sdispStatistics.code, kSdispPrompt);
}

void ReadOutputs(modelobject& reader, SiltingUpSettings& s) {
  ControlFile& f = reader.controlFile;
  reader.ReadParameterPair(
      f, s.qdsuStatistics.file, s.qdsuStatistics.code,
      "name of the statistics for direct runoff from silting up model (QDSU) ");
  static constexpr std::string_view kNames[] = {"silting-up-disposition", "RAINPAUSE", "EKIN",
                                                "TSBB", "QDSU"};
  for (int g = 0; g < kSiltingUpGrids; ++g) {
    const std::string what(kNames[g]);
    reader.ReadParameterLine(f, s.outputs[static_cast<std::size_t>(g)].file,
                             "name of the " + what + "-grid, ");
    reader.ReadParameterLine(f, s.outputs[static_cast<std::size_t>(g)].code,
                             "Writegrid for " + what + "-grid, ", ValueCheck::WriteCode());
  }
}

// The codes line of the table in the rules every soil model's table keeps:
// the smallest code first, rising codes; a subbasin not listed takes the
// value of the one before it.
std::vector<double> ReadMinRainPause(modelobject& reader, const SubbasinIndex& z) {
  SubbasinTable table(reader, z, reader.name, SmallestCode::kListedFirst);
  return table.ReadRow(
      "RainPause", ValueCheck::Finite().WithCode(error_code::kSubbasinTable),
      [](double v, int) { return v; }, false, " (minimum rainpause)", "a number of days");
}

void ReadMethod2Parameters(modelobject& reader, SiltingUpSettings& s) {
  static constexpr std::string_view kPrompts[] = {
      "parameter A for method 2 (I_0) ",   "parameter B for method 2 (I_inf) ",
      "parameter C for method 2 (I_inf) ", "parameter D for method 2 (I_inf) ",
      "parameter E for method 2 (C_v) ",   "parameter F for method 2 (C_v) ",
      "parameter G for method 2 (C_v) ",   "parameter H for method 2 (C_v) "};
  // A (I_0), B (the factor of I_inf) and E (the factor of C_v) below 0 give
  // a capacity below 0, and the direct runoff of a dry step the water the
  // soil then lacks; C, D, F, G and H are exponents.
  constexpr std::size_t kA = 0, kB = 1, kE = 4;
  for (std::size_t k = 0; k < s.par.size(); ++k) {
    if (k == kA || k == kB || k == kE)
      reader.ReadParameterLine(reader.controlFile, s.par[k], kPrompts[k], ValueCheck::AtLeast(0));
    else
      reader.ReadParameterLine(reader.controlFile, s.par[k], kPrompts[k]);
  }
}

// The statements of a block body: cut at every ";", white space removed,
// the text after the last ";" dropped. starts gets where each begins in the
// body (an empty one at its ";").
std::vector<std::string> SplitStatements(std::string_view body, std::vector<std::size_t>& starts) {
  std::vector<std::string> statements;
  std::string current;
  std::size_t start = 0;
  for (std::size_t i = 0; i < body.size(); ++i) {
    const char c = body[i];
    if (c == ';') {
      statements.push_back(current);
      starts.push_back(current.empty() ? i : start);
      current.clear();
    } else if (!IsWhite(c)) {
      if (current.empty()) start = i;
      current += c;
    }
  }
  return statements;
}

bool IsSectionHead(std::string_view line) {
  const std::size_t first = line.find_first_not_of(" \t");
  return first != std::string_view::npos && line[first] == '[' &&
         line.find(']', first) != std::string_view::npos;
}

// Lines up to "}" after a head line, which starts at headAt; false when the
// body holds no ";". places gets the file, line and section of each
// statement, for the refusals of a statement in a step.
bool ReadBlock(modelobject& reader, std::string text, std::size_t headAt,
               std::vector<std::string>& statements, std::vector<std::string>& places) {
  ControlFile& f = reader.controlFile;
  const auto facts = [&](std::size_t at, std::string_view read, const char* expected) {
    return ValueFacts(f, at, reader.CurrentSection(), kKeyword, read, expected);
  };
  // Where each line of text starts in the file.
  std::vector<std::size_t> lineStarts{headAt};
  std::string line = text;
  for (std::size_t at = f.Tell();
       text.find('{') == std::string::npos && Blank(line) && f.ReadLine(line); at = f.Tell()) {
    text += line + "\n";
    lineStarts.push_back(at);
  }
  const std::size_t open = text.find('{');
  if (open == std::string::npos)
    Fatal(*reader.log, error_code::kSiltingUpOpeningBracket,
          "error looking for opening bracket \"{\" after \"SiltingUpExpressions\" in control "
          "file \"",
          UserControlFile(f.Path()), "\"",
          facts(headAt, LineAt(f, headAt), "\"{\" on its line or after blank lines"));
  while (text.find('}', open) == std::string::npos) {
    const std::size_t lineAt = f.Tell();
    if (!f.ReadLine(line))
      Fatal(*reader.log, error_code::kSiltingUpClosingBracket,
            "error looking for closing bracket \"}\" after \"SiltingUpExpressions\" in control "
            "file \"",
            UserControlFile(f.Path()), "\"",
            facts(headAt, LineAt(f, headAt),
                  "a \"}\" that closes the block before the end of the file"));
    // A section head inside the block means its "}" is missing: the block
    // would swallow the control file up to some later "}".
    if (IsSectionHead(line))
      Fatal(*reader.log, error_code::kSiltingUpClosingBracket,
            "error looking for closing bracket \"}\" after \"SiltingUpExpressions\" in control "
            "file \"",
            UserControlFile(f.Path()), "\": the block reaches the section head \"", line,
            "\" without it",
            facts(lineAt, line, "a \"}\" that closes the block before the next section"));
    text += line + "\n";
    lineStarts.push_back(lineAt);
  }
  const std::string_view body =
      std::string_view(text).substr(open + 1, text.find('}', open) - open - 1);
  if (body.find(';') == std::string_view::npos) return false;
  std::vector<std::size_t> starts;
  statements = SplitStatements(body, starts);
  places.clear();
  for (const std::size_t start : starts) {
    const auto row = std::count(text.begin(),
                                text.begin() + static_cast<std::ptrdiff_t>(open + 1 + start), '\n');
    places.push_back(LineInControlFile(f, lineStarts[static_cast<std::size_t>(row)]) + ", " +
                     reader.CurrentSection());
  }
  return true;
}

}  // namespace

std::vector<std::string> ReadSiltingUpExpressions(modelobject& reader,
                                                  std::vector<std::string>& places) {
  ControlFile& f = reader.controlFile;
  std::vector<std::string> statements;
  std::string line;
  // An empty line ends the search.
  std::size_t lineAt = f.Tell();
  while (f.ReadLine(line) && !line.empty() && line != "\r") {
    if (line.rfind(kKeyword, 0) == 0 &&
        ReadBlock(reader, line.substr(kKeyword.size()) + "\n", lineAt, statements, places)) {
      NoteLabelledValue(reader.CurrentSection(), kKeyword, lineAt, f.Tell());
      return statements;
    }
    lineAt = f.Tell();
  }
  Fatal(*reader.log, error_code::kSiltingUpNoExpressions,
        "no SiltingUpExpressios found (at least X, Y and Z must be initialized) in control file "
        "\"",
        UserControlFile(f.Path()), "\"",
        ValueFacts(f, lineAt, reader.CurrentSection(), kKeyword,
                   f.AtEnd() ? "the end of the file" : line,
                   "a line \"SiltingUpExpressions = { ...; }\" before the first empty line, its "
                   "block holding at least one \";\""));
}

SiltingUpSettings ReadSiltingUpSettings(modelobject& reader, const SubbasinIndex& zones) {
  SiltingUpSettings s;
  ReadMethodAndSdisp(reader, s);
  ReadOutputs(reader, s);
  s.minRainPause = ReadMinRainPause(reader, zones);
  reader.ReadParameterLine(reader.controlFile, s.readGrids,
                           "read control parameter for storage grids for ");
  if (s.method == 2) ReadMethod2Parameters(reader, s);
  if (s.method == 3) s.statements = ReadSiltingUpExpressions(reader, s.statementPlaces);
  return s;
}
