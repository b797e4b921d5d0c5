#pragma once
// The text log of a process, "modell_<rank>.log" in the working directory,
// where the models append lines for the user to read beside the diagnostics
// log (the TOPMODEL soil model has its own, "modell.log"). Its lines are no
// result of the run: lines that do not reach the file cost a WARNING naming
// it in the diagnostics log, and the run goes on.

#include <cstdio>
#include <string>
#include <string_view>

class DiagnosticsLog;

class TextLog {
 public:
  // "modell_<rank>.log".
  static std::string Name(int rank);
  // Appends text to the file at path, opened and closed for it; a file that
  // cannot be opened costs the same WARNING as a failed write.
  static void Append(DiagnosticsLog& log, const std::string& path, std::string_view text);

  // Opens path for appending; IsOpen tells whether that worked, and the
  // caller says what a log that cannot be opened costs.
  TextLog(DiagnosticsLog& log, std::string path, const char* mode = "a");
  // Closes the file as Close does; on the way out of an error it closes
  // without a word, after the FATAL entry.
  ~TextLog();
  TextLog(const TextLog&) = delete;
  TextLog& operator=(const TextLog&) = delete;

  bool IsOpen() const { return file_ != nullptr; }
  const std::string& Path() const { return path_; }
  void Write(std::string_view text);
  void Print(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // Closes the file; when a line did not reach it, logs the WARNING.
  void Close();

 private:
  void WarnLost() const;

  DiagnosticsLog& log_;
  std::string path_;
  std::FILE* file_ = nullptr;
  int uncaught_ = 0;
};
