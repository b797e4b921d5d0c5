#pragma once
// The "$set" symbols of the control file and its expanded copy "<file>.$$$",
// which process 0 writes once per run and every model object reads.

#include <cstddef>
#include <iosfwd>
#include <string>
#include <vector>

#include "framework/control_file.h"

class DiagnosticsLog;

class ControlFileSymbols {
 public:
  // Longest line of the expanded copy, and longest symbol name or value.
  static constexpr std::size_t kMaxExpandedLine = 1200;
  static constexpr std::size_t kMaxSymbolText = 299;
  static constexpr int kMaxSymbols = 1999;

  explicit ControlFileSymbols(DiagnosticsLog& log) : log_(&log) {}

  // Collective: process 0 compiles the control file into its expanded copy,
  // reads it back and hands its text to every process, where each opening
  // of the copy takes that text for as long as these symbols live; a failure
  // there stops every process with its code.
  void CompileOnProcessZero(const std::string& path);
  // Writes the expanded copy "<path>.$$$" of the control file and returns
  // its name.
  std::string Compile(const std::string& path) const;
  // Where the symbols stand in the file: the line of each symbol of the
  // tables (slot 0 unused), and every definition as written, in the file's
  // order.
  struct Definition {
    std::string name, value;
    int line = 0;
  };
  struct SymbolLines {
    std::vector<int> definedAt;
    std::vector<Definition> written;
  };
  // Expands one line (a blank put in front) in place with the symbols
  // 1..count of the tables (slot 0 unused): cuts the comment, replaces the
  // references, removes the joining marks "//"; a definition is left as it
  // stands. lines, when given, tells the refusal of an undefined symbol
  // where a definition resembles it, or where one stands after its use.
  std::string& ExpandLine(std::string& line, int lineNumber, const std::vector<std::string>& names,
                          const std::vector<std::string>& values, int count,
                          const SymbolLines* lines = nullptr) const;

  // The expanded copy that the set-up reads, empty once handed over.
  const std::string& CompiledName() const { return compiledName_; }
  void UseCompiledCopy(const std::string& name) { compiledName_ = name; }
  // Hands the name over and releases it.
  std::string TakeCompiledName();

 private:
  // Every definition of the file as written, each refused (17) when it
  // names no symbol or gives it no value, or when a name or value is too
  // long.
  std::vector<Definition> ReadDefinitions(std::istream& in, const std::string& path) const;
  // Refuses (17) the word of line, which no symbol 1..count names.
  [[noreturn]] void RefuseUndefined(const std::string& line, int lineNumber,
                                    const std::string& word, const std::vector<std::string>& names,
                                    int count, const SymbolLines* lines) const;
  // Refuses definition k of a symbol defined before with another value
  // (17); the same value again logs a WARNING.
  void CheckRedefinition(const std::vector<std::string>& names,
                         const std::vector<std::string>& values, const std::vector<int>& definedAt,
                         int k) const;
  // The INFO entry for each earlier symbol of the same value as symbol k,
  // unless that value stands for a number.
  void NoteSameValues(const std::vector<std::string>& names, const std::vector<std::string>& values,
                      int k) const;

  DiagnosticsLog* log_;
  std::string compiledName_;
  KeptControlText kept_;
};
