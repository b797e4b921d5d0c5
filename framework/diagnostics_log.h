#pragma once
// The one log of a process: console text on process 0 and an XML file in the
// Delft-FEWS PI diagnostics format. Entries are chains of insertions closed by
// a text holding "[end-entry]".

#include <cstdint>
#include <fstream>
#include <iomanip>
#include <iosfwd>
#include <iostream>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

#include "framework/error_codes.h"

enum DiagnosticsLevel { kFatal = 0, kError = 1, kWarning = 2, kInfo = 3, kDebug = 4, kSkip = 5 };

class DiagnosticsLog {
 public:
  // Thrown when neither the named nor the fallback file can be opened.
  static constexpr int kOpenFailure = error_code::kDiagnosticsFileOpen;

  DiagnosticsLog(const std::string& fileName, int maximumLevel);
  // For tests: the console streams and the process identity are given.
  DiagnosticsLog(const std::string& fileName, int maximumLevel, std::ostream& console,
                 int processNumber, int processCount, bool mpiNaming,
                 std::ostream& errors = std::cerr);
  ~DiagnosticsLog();
  DiagnosticsLog(const DiagnosticsLog&) = delete;
  DiagnosticsLog& operator=(const DiagnosticsLog&) = delete;

  DiagnosticsLog& AppendText(const char* text);
  DiagnosticsLog& AppendString(const std::string& text);
  DiagnosticsLog& AppendInt(int value);
  DiagnosticsLog& AppendLong(std::int64_t value);
  DiagnosticsLog& AppendDouble(double value);
  DiagnosticsLog& SetWidth(int width);

  DiagnosticsLog& operator<<(const char* text) { return AppendText(text); }
  DiagnosticsLog& operator<<(const std::string& text) { return AppendString(text); }
  DiagnosticsLog& operator<<(double value) { return AppendDouble(value); }
  DiagnosticsLog& operator<<(float value) { return AppendDouble(value); }
  DiagnosticsLog& operator<<(decltype(std::setw(0)) width);
  template <typename T>
  requires std::is_integral_v<T> DiagnosticsLog& operator<<(T value) {
    if constexpr (sizeof(T) <= sizeof(int) && !std::is_same_v<T, unsigned int>)
      return AppendInt(static_cast<int>(value));
    else
      return AppendLong(static_cast<std::int64_t>(value));
  }

  // "(mpi-rank  0) ": what the console shows before each entry.
  std::string RankPrefix() const;
  // The XML file name this process uses for the given option value.
  static std::string FileNameFor(const std::string& given, int processNumber, bool mpiNaming);
  // The XML form of a text: escaped, line feeds as ';', runs of '-' cut to "--".
  static std::string EscapeXml(const std::string& text);

  const std::string& FileName() const { return fileName_; }
  // A write, flush or the close of the file failed (a full disk): every
  // entry since reached the console alone.
  bool FileFailed() const {
    return processNumber_ == 0 && (fileLost_ || (file_.is_open() && !file_.good()));
  }
  // A write or flush of the console failed (standard output redirected to a
  // full disk): its entries since reached the file alone.
  bool ConsoleFailed();
  // Ends the run as every output's failed write does: "FATAL: write error
  // <file> !", said by whichever of the file, the console and the error
  // stream still takes it, and 18 thrown. Nothing when the file took every
  // entry.
  void CheckFile();
  // CheckFile, and the console of process 0 with it. Once the run has
  // started, a console that goes away (the launcher ended) stops nothing:
  // the outputs are kept and the run's end reports it with 18.
  void CheckFileAndConsole();
  // CheckFile on every process together (a collective): where process 0's
  // file or console failed, every process throws 18 with it.
  void CheckFileTogether();
  // The end of the log: the file takes its finish line and is closed, the
  // console is flushed. Where either did not take every entry, the other
  // (or the error stream) names it, and a code of 0 becomes 18, as for any
  // output whose write failed; any other code stands, as the first cause.
  // Returns the code the program ends with. The log writes to the console
  // alone after it.
  int Finish(int code);
  std::ostream& Console() { return console_; }
  // A WARNING of what only this process knows (a file of its own that lost
  // lines): an entry on process 0, on the error stream behind the rank
  // prefix on every other, whose entries reach no file.
  void WarnOnAnyProcess(const std::string& text);

  // Holds the log for one entry at a time. Writers inside parallel regions
  // take it around their entry; it is re-entrant and is released when a throw
  // leaves the entry open.
  class EntryGuard {
   public:
    explicit EntryGuard(DiagnosticsLog& log) : lock_(log.entryMutex_) {}

   private:
    std::unique_lock<std::recursive_mutex> lock_;
  };

  // While alive, the insertions of the calling thread are kept instead of
  // written, so that a cell loop can report its entries in row order
  // whatever the number of threads. Replay writes them as one block.
  class Capture {
   public:
    // An inactive capture only stores what another one hands over.
    explicit Capture(DiagnosticsLog& log, bool active = true);
    ~Capture();
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;
    bool Empty() const { return insertions_.empty(); }
    // Writes the kept insertions to the log and forgets them.
    void Replay();
    // Replaces the kept insertions with those of other.
    void TakeOver(Capture& other);

   private:
    friend class DiagnosticsLog;
    struct Insertion {
      enum Kind { kText, kString, kLong, kDouble, kWidth } kind;
      std::string text;
      std::int64_t integer = 0;
      double real = 0;
    };
    DiagnosticsLog& log_;
    bool active_;
    Capture* previous_;
    std::vector<Insertion> insertions_;
  };

 private:
  // The capture of the calling thread, when it keeps this log's insertions.
  Capture* ActiveCapture();
  void Open();
  // Writes the finish line and closes the file; false where the file lacks
  // an entry or its end.
  bool FinishFile();
  // "standard output (<file>)", or what the console is known by.
  std::string ConsoleName() const;
  // Says once that what was named failed: a FATAL entry, on the error
  // stream too where the console failed.
  void SayWriteError(const std::string& name, bool& said);
  // The close of a copy of standard output's descriptor fails: a file
  // system that writes at the close (NFS) reports the writes it lost.
  bool ConsoleCloseFails() const;
  void ProcessXmlText(const std::string* text);
  void ProcessXmlValue() { ProcessXmlText(nullptr); }
  void CloseOpenElement();
  bool FileWritable() const { return processNumber_ == 0 && file_.is_open() && file_.good(); }
  void WriteStartLine(const char* what);
  template <typename T>
  DiagnosticsLog& AppendNumber(T value);
  // Only process 0 writes the log, but the error that ends a job is often
  // found on another process, whose abort ends process 0 before it could say
  // why: there, the texts of a FATAL entry go to the error stream instead.
  bool KeepsFatalText() const { return processNumber_ != 0 && currentLevel_ == kFatal; }
  void EndFatalText();

  int processNumber_ = 0;
  int processCount_ = 1;
  std::ofstream file_;
  // The file was closed after a failed write or close.
  bool fileLost_ = false;
  std::ostream& console_;
  // The console is the process's standard output, whose writes the C
  // library makes (also those of printf) and whose error flag tells of them.
  bool consoleIsStdout_ = false;
  // A failure already said, which the end does not say again.
  bool fileFailureSaid_ = false;
  bool consoleFailureSaid_ = false;
  std::ostream& errors_;
  std::string fatalText_;
  bool entryStart_ = true;
  bool suppressed_ = false;
  int currentLevel_ = 0;
  std::string lastXmlText_;
  std::string fileName_;
  int maximumLevel_ = kDebug;
  std::recursive_mutex entryMutex_;
};
