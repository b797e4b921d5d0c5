#pragma once
// The "$set" symbols of the control file and its expanded copy "<file>.$$$",
// which process 0 writes once per run and every model object reads.

#include <cstddef>
#include <string>
#include <vector>

class DiagnosticsLog;

class ControlFileSymbols {
 public:
  // Longest line of the expanded copy, and longest symbol name or value.
  static constexpr std::size_t kMaxExpandedLine = 1200;
  static constexpr std::size_t kMaxSymbolText = 299;
  static constexpr int kMaxSymbols = 1999;

  explicit ControlFileSymbols(DiagnosticsLog& log) : log_(&log) {}

  // Collective: process 0 compiles the control file into its expanded copy,
  // every other process names the copy, and all meet at a barrier.
  void CompileOnProcessZero(const std::string& path);
  // Writes the expanded copy "<path>.$$$" of the control file and returns
  // its name.
  std::string Compile(const std::string& path) const;
  // Expands one line (a blank put in front) in place with the symbols
  // 1..count of the tables (slot 0 unused): cuts the comment, replaces the
  // references, removes the joining marks "//". definedAt, when given, holds
  // the line of each definition, which the refusal of an undefined symbol
  // names where a definition resembles it.
  std::string& ExpandLine(std::string& line, int lineNumber, const std::vector<std::string>& names,
                          const std::vector<std::string>& values, int count,
                          const std::vector<int>* definedAt = nullptr) const;

  // The expanded copy that the set-up reads, empty once handed over.
  const std::string& CompiledName() const { return compiledName_; }
  void UseCompiledCopy(const std::string& name) { compiledName_ = name; }
  // Hands the name over and releases it.
  std::string TakeCompiledName();

 private:
  // Refuses definition k of a symbol defined before with another value
  // (17); the same value again logs a WARNING.
  void CheckRedefinition(const std::vector<std::string>& names,
                         const std::vector<std::string>& values, const std::vector<int>& definedAt,
                         int k) const;

  DiagnosticsLog* log_;
  std::string compiledName_;
};
