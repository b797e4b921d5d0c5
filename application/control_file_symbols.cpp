#include "application/control_file_symbols.h"

#include <fstream>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/broadcast_text.h"
#include "framework/diagnostics_log.h"
#include "framework/fatal_error.h"
#include "framework/input_file.h"
#include "framework/memory_room.h"
#include "framework/number_word.h"
#include "framework/parallel.h"
#include "framework/symbol_words.h"
#include "framework/text_file.h"

namespace {

// Reads line lineNumber whole; its line feed is kept so that the copy ends
// its lines exactly as the control file does. A line longer than any real
// one is refused.
bool ReadWholeLine(std::istream& in, std::string& line, DiagnosticsLog& log,
                   const std::string& path, int lineNumber) {
  const text_file::LineRead read = text_file::ReadLine(in, line);
  if (read == text_file::LineRead::kTooLong)
    Fatal(log, error_code::kControlFile, "error in control file ", path, ": ",
          input_file::LineTooLong(lineNumber));
  if (read == text_file::LineRead::kEnd) return false;
  if (!in.eof()) line += '\n';
  return true;
}

// Everything from the first '#' on is a comment; the line ends before it.
// A blank or tab just before the '#' goes with it, so that "value #note"
// keeps "value" exactly and "value#note" keeps every character of the value.
void CutComment(std::string& line) {
  const std::size_t p = line.find('#');
  if (p == std::string::npos) return;
  const bool whiteBefore = p > 0 && (line[p - 1] == ' ' || line[p - 1] == '\t');
  line.resize(whiteBefore ? p - 1 : p);
  line += '\n';
}

std::size_t TextLength(const std::string& line) {
  return !line.empty() && line.back() == '\n' ? line.size() - 1 : line.size();
}

std::string WithoutLineEnd(const std::string& line) { return line.substr(0, TextLength(line)); }

// Values that stand for numbers may repeat without a warning.
bool IsNumericValue(const std::string& value) {
  for (const char* text : {"inf", "nan", "INF", "NAN", "Inf", "Nan"})
    if (value.find(text) != std::string::npos) return true;
  double number = 0;
  return number_word::ParseDecimal(value, number);
}

[[noreturn]] void ThrowSymbolError(DiagnosticsLog& log, const std::string& what) {
  Fatal(log, error_code::kControlFile,
        "\n-----------------------------------------------------------",
        "\npossible error in control file!\n", what,
        "\n\n-----------------------------------------------------------\n");
}

std::string AtLine(int lineNumber) { return " at line " + std::to_string(lineNumber); }

// Why a word that no definition names is no symbol, where a definition
// resembles it: a name with its "=" and value glued on ("$set $time=60"
// defines "$time=60"), or a symbol with text glued after it
// ("$met/temperature.txt" is one word, no "$met" followed by a path).
std::string UndefinedSymbolReason(const std::string& word, const std::vector<std::string>& names,
                                  int count, const ControlFileSymbols::SymbolLines* lines) {
  const auto line = [&](int k) {
    return lines ? " (line " + std::to_string(lines->definedAt[static_cast<std::size_t>(k)]) + ")"
                 : std::string();
  };
  for (int k = 1; k <= count; ++k) {
    const std::string& name = names[static_cast<std::size_t>(k)];
    if (!name.starts_with(word + "=")) continue;
    return "\nno symbol " + word + " is defined: the definition" + line(k) +
           " defines the symbol \"" + name +
           "\", as the keyword, the name, \"=\" and the value are words of their own; write "
           "\"$set " +
           word + " = " + name.substr(word.size() + 1) + "\"";
  }
  int longest = 0;
  for (int k = 1; k <= count; ++k) {
    const std::string& name = names[static_cast<std::size_t>(k)];
    if (name.size() > 1 && word.starts_with(name) &&
        (longest == 0 || name.size() > names[static_cast<std::size_t>(longest)].size()))
      longest = k;
  }
  if (longest == 0) return {};
  const std::string& name = names[static_cast<std::size_t>(longest)];
  return "\n\"" + word +
         "\" is read as one symbol, which no $set defines: a symbol runs to the "
         "next blank, tab, \"//\" or \";\". To join the symbol " +
         name + line(longest) + " to the text after it, write \"//\" between them: " + name + "//" +
         word.substr(name.size()) + " (\"//\" is removed)";
}

using Definitions = std::vector<ControlFileSymbols::Definition>;

// The first definition of name, which serves every use; none: -1.
int FirstDefinition(const Definitions& written, std::string_view name) {
  for (std::size_t k = 0; k < written.size(); ++k)
    if (written[k].name == name) return static_cast<int>(k);
  return -1;
}

// A way from definition from through the symbols each value uses to a value
// that uses target: the definitions passed, from first; empty when none.
std::vector<int> WayTo(const Definitions& written, int from, std::string_view target,
                       std::vector<bool>& seen) {
  seen[static_cast<std::size_t>(from)] = true;
  for (const std::string_view used :
       symbol_words::UsedIn(written[static_cast<std::size_t>(from)].value)) {
    if (used == target) return {from};
    const int next = FirstDefinition(written, used);
    if (next < 0 || seen[static_cast<std::size_t>(next)]) continue;
    std::vector<int> way = WayTo(written, next, target, seen);
    if (way.empty()) continue;
    way.insert(way.begin(), from);
    return way;
  }
  return {};
}

// "1, 2 and 3"
std::string Enumerated(const std::vector<std::string>& items) {
  std::string text;
  for (std::size_t k = 0; k < items.size(); ++k)
    text += (k == 0 ? "" : k + 1 == items.size() ? " and " : ", ") + items[k];
  return text;
}

// Why a word of the value of definition own, which no earlier line
// defines, is refused where a later line defines it: the symbols that name
// each other in a circle back to own, whose values would never end, or the
// use before the definition.
struct LaterDefinition {
  bool found = false;
  bool circle = false;
  std::string reason;
};
LaterDefinition LaterDefinitionOf(const std::string& word, int own, const Definitions& written) {
  const int later = FirstDefinition(written, word);
  if (later < 0) return {};
  std::vector<bool> seen(written.size(), false);
  const ControlFileSymbols::Definition& defining = written[static_cast<std::size_t>(own)];
  const std::vector<int> way = WayTo(written, later, defining.name, seen);
  if (way.empty())
    return {true, false,
            "\nthe symbol " + word + " is defined only at line " +
                std::to_string(written[static_cast<std::size_t>(later)].line) +
                ", after its use: a value may use only the symbols defined on the lines before it"};
  std::vector<int> circle{own};
  circle.insert(circle.end(), way.begin(), way.end());
  std::vector<std::string> lines, values;
  for (const int k : circle) {
    const ControlFileSymbols::Definition& d = written[static_cast<std::size_t>(k)];
    lines.push_back(std::to_string(d.line));
    values.push_back(d.name + " (line " + std::to_string(d.line) + ") is " + d.value);
  }
  return {true, true,
          "\nthe symbols of lines " + Enumerated(lines) + " name each other in a circle: " +
              Enumerated(values) + ", so that their values would never end"};
}

}  // namespace

void ControlFileSymbols::CompileOnProcessZero(const std::string& path) {
  // Every process learns whether process 0 could write the copy and read it
  // back, so that none goes on alone to read a copy that is not whole.
  int failure = 0;
  std::string text;
  compiledName_ = path + ".$$$";
  if (Parallel::Rank() == 0) {
    try {
      compiledName_ = NamingMemoryUse("the control file " + path, [&] { return Compile(path); });
      ControlFile copy;
      if (!copy.Open(compiledName_)) FatalOpen(*log_, error_code::kControlFileOpen, compiledName_);
      text = copy.Text();
    } catch (int code) {
      failure = code;
    }
  }
  int code = failure;
  Parallel::AllReduceMax(&code, 1);
  if (failure != 0) throw failure;
  if (code != 0)
    Fatal(*log_, code, "process 0 could not expand the control file ", path, " into ",
          compiledName_);
  // Every process reads the copy as process 0 wrote it, not as its own view
  // of the disk shows it (a node's stale cache, a later run's copy, a folder
  // it cannot read).
  try {
    kept_.Keep(compiledName_, BroadcastText(text, 0));
  } catch (const std::bad_alloc&) {
    throw AllocationNeed("the control file " + compiledName_, text.size());
  }
}

std::string ControlFileSymbols::TakeCompiledName() {
  std::string name = std::move(compiledName_);
  compiledName_.clear();
  compiledName_.shrink_to_fit();
  return name;
}

std::string& ControlFileSymbols::ExpandLine(std::string& line, int lineNumber,
                                            const std::vector<std::string>& names,
                                            const std::vector<std::string>& values, int count,
                                            const SymbolLines* lines) const {
  // The blank put in front of a line does not count.
  auto checkLength = [&] {
    if (TextLength(line) <= kMaxExpandedLine + 1) return;
    ThrowSymbolError(*log_, "line " + std::to_string(lineNumber) + " is longer than " +
                                std::to_string(kMaxExpandedLine) +
                                " characters after expansion:\n" +
                                WithoutLineEnd(line).substr(0, 100) + " ...");
  };
  CutComment(line);
  checkLength();
  if (symbol_words::IsDefinition(line)) return line;

  for (std::size_t dollar; (dollar = line.find('$')) != std::string::npos;) {
    const std::string word(symbol_words::UsedAt(line, dollar));
    int k = 1;
    while (k <= count && names[k] != word) ++k;
    if (k > count) RefuseUndefined(line, lineNumber, word, names, count, lines);
    // A value that holds its own name would be replaced for ever.
    if (values[k].find(names[k]) != std::string::npos)
      ThrowSymbolError(*log_, "symbol " + names[k] + " refers to itself" + AtLine(lineNumber) +
                                  ":\n" + WithoutLineEnd(line));
    line.replace(dollar, names[k].size(), values[k]);
    checkLength();
  }
  for (std::size_t join; (join = line.find("//")) != std::string::npos;) line.erase(join, 2);
  return line;
}

void ControlFileSymbols::RefuseUndefined(const std::string& line, int lineNumber,
                                         const std::string& word,
                                         const std::vector<std::string>& names, int count,
                                         const SymbolLines* lines) const {
  // While the value of definition count is expanded, the symbols of later
  // lines are not known yet: one of them used here is named with its line.
  LaterDefinition later;
  const bool expandingValue =
      lines && count > 0 && lines->written.size() >= static_cast<std::size_t>(count) &&
      lines->written[static_cast<std::size_t>(count - 1)].line == lineNumber;
  if (expandingValue) later = LaterDefinitionOf(word, count - 1, lines->written);
  if (later.circle)
    ThrowSymbolError(*log_, "symbols naming each other" + AtLine(lineNumber) + ":\n" +
                                WithoutLineEnd(line) + later.reason);
  ThrowSymbolError(
      *log_, "undefined symbol" + AtLine(lineNumber) + ":\n" + WithoutLineEnd(line) +
                 (later.found ? later.reason : UndefinedSymbolReason(word, names, count, lines)));
}

// A symbol stands for one value in the whole file, wherever it is used: the
// first definition served every reference, so a later one with another value
// (a value changed further down, a block pasted from another file) changed
// nothing without a word. The same value again is harmless and only told.
void ControlFileSymbols::CheckRedefinition(const std::vector<std::string>& names,
                                           const std::vector<std::string>& values,
                                           const std::vector<int>& definedAt, int k) const {
  for (int j = 1; j < k; ++j) {
    if (names[j] != names[k]) continue;
    const std::string both = "symbol " + names[k] + " is defined at line " +
                             std::to_string(definedAt[j]) + " with the value " + values[j] +
                             " and again at line " + std::to_string(definedAt[k]) + " with ";
    if (values[j] != values[k])
      ThrowSymbolError(*log_, both + "the value " + values[k] +
                                  ": a symbol holds one value in the whole file; remove or "
                                  "rename one of the definitions");
    *log_ << "WARNING: " << both << "the same value; the first definition is used"
          << "[end-entry]";
    return;
  }
}

std::vector<ControlFileSymbols::Definition> ControlFileSymbols::ReadDefinitions(
    std::istream& in, const std::string& path) const {
  std::vector<Definition> written;
  std::string line;
  for (int lineNumber = 1; ReadWholeLine(in, line, *log_, path, lineNumber); ++lineNumber) {
    // Cut first, so that a commented-out definition defines nothing.
    CutComment(line);
    if (!symbol_words::IsDefinition(line)) continue;
    if (written.size() >= static_cast<std::size_t>(kMaxSymbols))
      ThrowSymbolError(
          *log_, "more than " + std::to_string(kMaxSymbols) + " symbols" + AtLine(lineNumber));
    const auto words = symbol_words::DefinitionWords(line);
    const std::string name(words[1]), value(words[3]);
    auto checkWord = [&](const std::string& word, const char* what) {
      if (word.size() <= kMaxSymbolText) return;
      ThrowSymbolError(*log_, std::string(what) + " of symbol" + AtLine(lineNumber) +
                                  " is longer than " + std::to_string(kMaxSymbolText) +
                                  " characters:\n" + word.substr(0, 100) + " ...");
    };
    checkWord(name, "name");
    checkWord(value, "value");
    // Without a value every use of the symbol would vanish from its line
    // ("$set $a 5" gave $a nothing). A name with "=" glued on is named
    // where the symbol is used, with the definition meant.
    if (value.empty() && name.find('=') == std::string::npos)
      ThrowSymbolError(*log_, "the definition" + AtLine(lineNumber) +
                                  (name.empty() ? " names no symbol"
                                                : " gives the symbol " + name + " no value") +
                                  ":\n" + WithoutLineEnd(line) +
                                  "\na definition is four words: $set, the name, \"=\" and the "
                                  "value, as in \"$set $time = 60\"");
    written.push_back({name, value, lineNumber});
  }
  return written;
}

void ControlFileSymbols::NoteSameValues(const std::vector<std::string>& names,
                                        const std::vector<std::string>& values, int k) const {
  if (k == 1 || IsNumericValue(values[k])) return;
  for (int j = 1; j < k; ++j) {
    if (values[j] != values[k] || names[j] == names[k]) continue;
    *log_ << "INFO: \n------------------------ WARNING --------------------------"
          << "\npossible error in control file!\n"
          << "content of symbol " << names[j] << " is the same as symbol " << names[k]
          << ", \n (which is: " << values[k] << ").\n"
          << "this may lead to collusions!"
          << "\n-----------------------------------------------------------\n"
          << "[end-entry]";
  }
}

std::string ControlFileSymbols::Compile(const std::string& path) const {
  *log_ << "compiling symbols in control file " << path << "[end-entry]";
  const std::string compiled = path + ".$$$";

  // A directory opens as a stream of nothing, a FIFO waits for a writer and
  // a device may never end: none is a control file.
  input_file::RefuseOtherKind(*log_, error_code::kControlFileOpen, path);
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    FatalOpen(*log_, error_code::kControlFileOpen, path);
  }
  // UTF-16 text reads as single letters between NUL bytes: "undefined
  // symbol" at its first '$' said nothing of the cause.
  if (const std::string encoding = text_file::OtherEncodingOf(path); !encoding.empty())
    Fatal(*log_, error_code::kControlFile,
          "error in control file: ", text_file::NotUtf8Text(path, encoding));
  text_file::SkipByteOrderMark(in);

  // Pass 1: the definitions, each value expanded with the symbols before it.
  SymbolLines lines;
  lines.written = ReadDefinitions(in, path);
  lines.definedAt.push_back(0);
  std::vector<std::string> names(1), values(1);
  for (const Definition& d : lines.written) {
    const int k = static_cast<int>(names.size());
    names.push_back(d.name);
    values.push_back(d.value);
    lines.definedAt.push_back(d.line);
    std::string expanded = values[k];
    ExpandLine(expanded, d.line, names, values, k, &lines);
    if (expanded.size() > kMaxSymbolText)
      ThrowSymbolError(*log_, "expanded value of symbol" + AtLine(d.line) + " is longer than " +
                                  std::to_string(kMaxSymbolText) + " characters:\n" +
                                  expanded.substr(0, 100) + " ...");
    values[k] = expanded;
    CheckRedefinition(names, values, lines.definedAt, k);
    NoteSameValues(names, values, k);
  }
  const int count = static_cast<int>(names.size()) - 1;
  std::string line;

  in.clear();
  if (!in.seekg(0)) {
    Fatal(*log_, error_code::kControlFileOpen, "error rewinding ", path);
  }
  text_file::SkipByteOrderMark(in);
  std::ofstream out(compiled, std::ios::binary | std::ios::trunc);
  if (!out) {
    FatalOpen(*log_, error_code::kControlFileOpen, compiled);
  }

  // Pass 2: every line expanded; definitions in the first column are left
  // out, indented ones copied as they stand.
  for (int lineNumber = 1; ReadWholeLine(in, line, *log_, path, lineNumber); ++lineNumber) {
    if (line.starts_with('$') && symbol_words::IsDefinition(line)) continue;
    line.insert(0, 1, ' ');
    ExpandLine(line, lineNumber, names, values, count, &lines);
    out.write(line.data() + 1, static_cast<std::streamsize>(line.size() - 1));
  }

  in.clear();
  in.close();
  if (in.fail()) {
    FatalClose(*log_, error_code::kClose, path);
  }
  // A failed write shows at the latest when the copy is flushed and closed.
  out.close();
  if (out.fail()) {
    FatalClose(*log_, error_code::kClose, compiled);
  }
  return compiled;
}
