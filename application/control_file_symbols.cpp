#include "application/control_file_symbols.h"

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "framework/diagnostics_log.h"
#include "framework/fatal_error.h"
#include "framework/number_word.h"
#include "framework/parallel.h"
#include "framework/text_file.h"

namespace {

bool IsWhite(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// Reads one whole line, whatever its length; its line feed is kept so that
// the copy ends its lines exactly as the control file does.
bool ReadWholeLine(std::istream& in, std::string& line) {
  if (!std::getline(in, line)) return false;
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

// The first four words of a definition: keyword, name, "=", value.
std::vector<std::string> DefinitionWords(const std::string& line) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (words.size() < 4) {
    while (i < line.size() && IsWhite(line[i])) ++i;
    if (i == line.size()) break;
    const std::size_t start = i;
    while (i < line.size() && !IsWhite(line[i])) ++i;
    words.push_back(line.substr(start, i - start));
  }
  words.resize(4);
  return words;
}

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
                                  int count, const std::vector<int>* definedAt) {
  const auto line = [&](int k) {
    return definedAt ? " (line " + std::to_string((*definedAt)[static_cast<std::size_t>(k)]) + ")"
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

}  // namespace

void ControlFileSymbols::CompileOnProcessZero(const std::string& path) {
  compiledName_ = Parallel::Rank() == 0 ? Compile(path) : path + ".$$$";
  Parallel::Barrier();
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
                                            const std::vector<int>* definedAt) const {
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
  if (line.find("$set") != std::string::npos) return line;

  for (std::size_t dollar; (dollar = line.find('$')) != std::string::npos;) {
    std::size_t end = dollar;
    while (end < line.size() && !IsWhite(line[end])) ++end;
    std::string word = line.substr(dollar, end - dollar);
    word = word.substr(0, word.find("//"));
    word = word.substr(0, word.find(';'));
    int k = 1;
    while (k <= count && names[k] != word) ++k;
    if (k > count)
      ThrowSymbolError(*log_, "undefined symbol" + AtLine(lineNumber) + ":\n" +
                                  WithoutLineEnd(line) +
                                  UndefinedSymbolReason(word, names, count, definedAt));
    // A value that holds its own name would be replaced for ever.
    if (values[k].find(names[k]) != std::string::npos)
      ThrowSymbolError(*log_, "symbol " + names[k] + " refers to itself" + AtLine(lineNumber) +
                                  ":\n" + WithoutLineEnd(line));
    line.replace(line.find(names[k]), names[k].size(), values[k]);
    checkLength();
  }
  for (std::size_t join; (join = line.find("//")) != std::string::npos;) line.erase(join, 2);
  return line;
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

std::string ControlFileSymbols::Compile(const std::string& path) const {
  *log_ << "compiling symbols in control file " << path << "[end-entry]";
  const std::string compiled = path + ".$$$";

  std::ifstream in(path, std::ios::binary);
  // A directory opens as a stream of nothing: it is no control file.
  std::error_code error;
  if (!in || std::filesystem::is_directory(path, error)) {
    FatalOpen(*log_, error_code::kControlFileOpen, path);
  }
  text_file::SkipByteOrderMark(in);

  // Pass 1: the definitions, each value expanded with the symbols before it.
  std::vector<std::string> names(1), values(1);
  std::vector<int> definedAt(1);
  std::string line;
  for (int lineNumber = 1; ReadWholeLine(in, line); ++lineNumber) {
    // Cut first, so that a commented-out definition defines nothing.
    CutComment(line);
    if (line.find("$set") == std::string::npos) continue;
    const int k = static_cast<int>(names.size());
    if (k > kMaxSymbols)
      ThrowSymbolError(
          *log_, "more than " + std::to_string(kMaxSymbols) + " symbols" + AtLine(lineNumber));
    const std::vector<std::string> words = DefinitionWords(line);
    auto checkWord = [&](const std::string& word, const char* what) {
      if (word.size() <= kMaxSymbolText) return;
      ThrowSymbolError(*log_, std::string(what) + " of symbol" + AtLine(lineNumber) +
                                  " is longer than " + std::to_string(kMaxSymbolText) +
                                  " characters:\n" + word.substr(0, 100) + " ...");
    };
    checkWord(words[1], "name");
    checkWord(words[3], "value");
    names.push_back(words[1]);
    values.push_back(words[3]);
    definedAt.push_back(lineNumber);
    std::string expanded = values[k];
    ExpandLine(expanded, lineNumber, names, values, k, &definedAt);
    checkWord(expanded, "expanded value");
    values[k] = expanded;
    CheckRedefinition(names, values, definedAt, k);

    if (k == 1 || IsNumericValue(values[k])) continue;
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
  const int count = static_cast<int>(names.size()) - 1;

  in.clear();
  if (!in.seekg(0)) {
    Fatal(*log_, error_code::kControlFileOpen, "error rewinding ", path);
  }
  text_file::SkipByteOrderMark(in);
  std::ofstream out(compiled, std::ios::binary | std::ios::trunc);
  if (!out) {
    FatalOpen(*log_, error_code::kControlFileOpen, compiled);
  }

  // Pass 2: every line expanded; definitions in the first column are left out.
  for (int lineNumber = 1; ReadWholeLine(in, line); ++lineNumber) {
    line.insert(0, 1, ' ');
    ExpandLine(line, lineNumber, names, values, count, &definedAt);
    if (line.size() > 1 && line[1] == '$') continue;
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
