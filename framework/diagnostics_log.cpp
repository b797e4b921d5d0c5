/*
 * Sends every insertion on process 0 to the console and, escaped, into an XML line element of the
 * file. A level prefix opens an element and a text with the end marker closes it; entryStart_,
 * suppressed_ and currentLevel_ carry that state from one insertion to the next. The level limit
 * holds back entries from the file alone, not from the console. A thread with an active Capture
 * has its insertions stored until Replay sends them down the same path. Other processes write no
 * file or console text and pass only FATAL texts and warnings of their own to the error stream.
 * Finish belongs at the end, because it closes the file and settles the exit code.
 */
#include "framework/diagnostics_log.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <sstream>

#include "framework/parallel.h"

namespace {

constexpr const char* kEndEntry = "[end-entry]";
// Must equal the length of kEndEntry. Closing texts lose this many characters from their end
// wherever the marker was found, so the marker has to come last in a text.
constexpr std::size_t kEndEntryLength = 11;
constexpr const char* kDefaultName = "Kalmo_Diag.xml";

struct Prefix {
  const char* text;
  int level;
};
// The blank after the colon is part of each prefix, so "ERROR:x" has no level. No prefix begins
// with another one, so their order does not matter.
constexpr Prefix kPrefixes[] = {{"FATAL: ", kFatal}, {"ERROR: ", kError}, {"WARNING: ", kWarning},
                                {"INFO: ", kInfo},   {"DEBUG: ", kDebug}, {"SKIP: ", kSkip}};

// The level of a prefix at the very start of the text, or -1.
int PrefixLevel(const std::string& text, std::size_t* length) {
  for (const Prefix& p : kPrefixes) {
    const std::string prefix = p.text;
    // A text shorter than the prefix compares unequal, so no length check is needed. Without a
    // match, length stays untouched.
    if (text.compare(0, prefix.size(), prefix) == 0) {
      *length = prefix.size();
      return p.level;
    }
  }
  return -1;
}

std::string TimeStamp() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char buffer[80];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  return buffer;
}

// Length of the valid UTF-8 sequence at position i, or 0.
std::size_t Utf8SequenceLength(const std::string& s, std::size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  std::size_t n = 0;
  if (c < 0x80) return 1;
  // C0 and C1 could only begin overlong forms and F5 upwards lies beyond Unicode, so these lead
  // bytes give 0, as does a continuation byte standing alone.
  if (c >= 0xC2 && c <= 0xDF)
    n = 2;
  else if (c >= 0xE0 && c <= 0xEF)
    n = 3;
  else if (c >= 0xF0 && c <= 0xF4)
    n = 4;
  else
    return 0;
  // A sequence cut off by the end of the text is broken: a final E2 82 announces three bytes, has
  // two, and gives 0.
  if (i + n > s.size()) return 0;
  for (std::size_t k = 1; k < n; ++k)
    if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 0;
  return n;
}

// The innermost active capture of this thread. Each one remembers its predecessor in previous_, so
// nested captures form a stack.
thread_local DiagnosticsLog::Capture* threadCapture = nullptr;

}  // namespace

DiagnosticsLog::Capture::Capture(DiagnosticsLog& log, bool active)
    : log_(log), active_(active), previous_(threadCapture) {
  if (active_) threadCapture = this;
}

DiagnosticsLog::Capture::~Capture() {
  // Captures have to end on the thread that made them and in reverse order, as scoped objects do;
  // otherwise threadCapture would point at one already gone.
  if (active_) threadCapture = previous_;
}

// Swapping with the emptied list moves the insertions without copying them and leaves other empty,
// ready to collect again.
void DiagnosticsLog::Capture::TakeOver(Capture& other) {
  insertions_.clear();
  insertions_.swap(other.insertions_);
}

void DiagnosticsLog::Capture::Replay() {
  std::vector<Insertion> kept;
  kept.swap(insertions_);
  // Written by this thread directly, not into a capture of its own.
  Capture* active = threadCapture;
  threadCapture = nullptr;
  {
    // Held over the whole block, so that no entry of another thread that takes the guard lands
    // between the replayed ones.
    EntryGuard hold(log_);
    for (const Insertion& i : kept) {
      // Numbers and widths were kept as values, not as formatted text, so the streams format them
      // here just as in a direct write.
      switch (i.kind) {
        case Insertion::kText:
          log_.AppendText(i.text.c_str());
          break;
        case Insertion::kString:
          log_.AppendString(i.text);
          break;
        case Insertion::kLong:
          log_.AppendLong(i.integer);
          break;
        case Insertion::kDouble:
          log_.AppendDouble(i.real);
          break;
        case Insertion::kWidth:
          log_.SetWidth(static_cast<int>(i.integer));
          break;
      }
    }
  }
  threadCapture = active;
}

DiagnosticsLog::Capture* DiagnosticsLog::ActiveCapture() {
  // A capture made for another log does not hold back insertions into this one.
  return threadCapture && &threadCapture->log_ == this ? threadCapture : nullptr;
}

DiagnosticsLog::DiagnosticsLog(const std::string& fileName, int maximumLevel)
    : DiagnosticsLog(fileName, maximumLevel, std::cout, Parallel::Rank(), Parallel::Size(),
                     Parallel::Enabled()) {}

DiagnosticsLog::DiagnosticsLog(const std::string& fileName, int maximumLevel, std::ostream& console,
                               int processNumber, int processCount, bool mpiNaming,
                               std::ostream& errors)
    : processNumber_(processNumber),
      processCount_(processCount),
      console_(console),
      consoleIsStdout_(&console == &std::cout),
      errors_(errors),
      fileName_(FileNameFor(fileName, processNumber, mpiNaming)),
      maximumLevel_(maximumLevel) {
  // On other processes file_ is never opened, which keeps FileWritable false there.
  if (processNumber_ == 0) Open();
  // A file that does not take even its head ends the program before the
  // run starts.
  CheckFileAndConsole();
}

void DiagnosticsLog::CheckFile() {
  // The failure is said once but thrown at every call, so a caller that catches the first throw
  // meets it again at the next check.
  if (FileFailed()) {
    SayWriteError(fileName_, fileFailureSaid_);
    throw error_code::kWrite;
  }
}

void DiagnosticsLog::CheckFileAndConsole() {
  CheckFile();
  if (processNumber_ == 0 && ConsoleFailed()) {
    SayWriteError(ConsoleName(), consoleFailureSaid_);
    throw error_code::kWrite;
  }
}

void DiagnosticsLog::CheckFileTogether() {
  int failure = 0;
  try {
    CheckFileAndConsole();
  } catch (int code) {
    // The failure is held as a number until the exchange is done, because a throw before it would
    // leave the other processes waiting. With 18 on process 0 and 0 elsewhere, the maximum makes
    // all of them throw 18.
    failure = code;
  }
  Parallel::AllReduceMax(&failure, 1);
  if (failure != 0) throw failure;
}

bool DiagnosticsLog::ConsoleFailed() {
  // Any other stream is judged by its state alone, without a flush.
  if (!consoleIsStdout_) return processNumber_ == 0 && !console_.good();
  // A failed flush of a line leaves the stream good: the C library's error
  // flag keeps it, and those of the printf lines too.
  console_.flush();
  return std::fflush(stdout) != 0 || std::ferror(stdout) != 0;
}

bool DiagnosticsLog::ConsoleCloseFails() const {
  if (!consoleIsStdout_) return false;
  // Closing a duplicate brings out the file system's error while standard output itself stays
  // open. A failed dup or an interrupted close says nothing about lost writes and does not count.
  const int copy = dup(STDOUT_FILENO);
  return copy >= 0 && close(copy) != 0 && errno != EINTR;
}

std::string DiagnosticsLog::ConsoleName() const {
  if (!consoleIsStdout_) return "the console";
  char target[4096];
  const ssize_t length = readlink("/proc/self/fd/1", target, sizeof target - 1);
  // Pipes and sockets have targets such as "pipe:[123]", which name no file, so only an absolute
  // path is shown. readlink adds no terminating zero, hence the explicit length.
  if (length > 0 && target[0] == '/')
    return "standard output (" + std::string(target, static_cast<std::size_t>(length)) + ")";
  return "standard output";
}

void DiagnosticsLog::SayWriteError(const std::string& name, bool& said) {
  if (said) return;
  said = true;
  {
    EntryGuard hold(*this);
    *this << "FATAL: write error " << name << " !"
          << "[end-entry]";
  }
  // On other processes the FATAL entry above has already gone to the error stream through
  // EndFatalText. Only process 0 with a failed console still has to write it there.
  if (processNumber_ != 0 || !ConsoleFailed()) return;
  const std::string line = RankPrefix() + "FATAL: write error " + name + " !\n";
  errors_.write(line.data(), static_cast<std::streamsize>(line.size())) << std::flush;
}

void DiagnosticsLog::WarnOnAnyProcess(const std::string& text) {
  if (processNumber_ == 0) {
    EntryGuard hold(*this);
    *this << "WARNING: " << text << "[end-entry]";
    return;
  }
  // Inserted as an ordinary entry the warning would be lost here, since only FATAL texts are kept
  // on these processes.
  const std::string line = RankPrefix() + "WARNING: " + text + "\n";
  errors_.write(line.data(), static_cast<std::streamsize>(line.size())) << std::flush;
}

int DiagnosticsLog::Finish(int code) {
  // A FATAL entry left open, by a throw for instance, still waits in fatalText_ on processes other
  // than 0.
  EndFatalText();
  // The console first, while the file can still name it.
  const bool consoleFailed = ConsoleFailed() || ConsoleCloseFails();
  if (consoleFailed) SayWriteError(ConsoleName(), consoleFailureSaid_);
  const bool fileFailed = !FinishFile();
  if (fileFailed) SayWriteError(fileName_, fileFailureSaid_);
  // An earlier error keeps its code: with a full disk, 0 becomes 18 but 7 stays 7. The file is
  // closed by now, so the exitcode entry below can reach the console alone.
  if (code != 0 || !(consoleFailed || fileFailed)) return code;
  *this << "exitcode " << error_code::kWrite << "[end-entry]";
  return error_code::kWrite;
}

std::string DiagnosticsLog::FileNameFor(const std::string& given, int processNumber,
                                        bool mpiNaming) {
  const std::string name = given.empty() ? kDefaultName : given;
  if (!mpiNaming) return name;
  // Only a '.' of the last path component starts the extension, so a name
  // such as ./diag keeps its directory.
  const std::size_t slash = name.rfind('/');
  std::size_t dot = name.rfind('.');
  if (dot != std::string::npos && slash != std::string::npos && dot < slash)
    dot = std::string::npos;
  // Whatever the extension was, it becomes ".xml": for process 3, "diag.log" gives "diag_3.xml".
  // In "out.d/diag" the dot at 3 lies before the slash at 5, so the whole name is kept and
  // "out.d/diag_3.xml" results.
  return name.substr(0, dot) + "_" + std::to_string(processNumber) + ".xml";
}

std::string DiagnosticsLog::RankPrefix() const {
  std::ostringstream s;
  s << "(mpi-rank " << std::setw(2) << processNumber_ << ") ";
  return s.str();
}

void DiagnosticsLog::Open() {
  file_.open(fileName_, std::ios::out | std::ios::trunc);
  if (!file_.is_open()) {
    file_.clear();
    console_ << RankPrefix() << "\n ----- Warning -----\n error opening diagnostics output file "
             << fileName_ << "\n"
             << std::flush;
    console_ << RankPrefix()
             << "\nusing default name Kalmo_Diag.xml in actual working directory\n"
                " -------------------\n\n"
             << "\n"
             << std::flush;
    // fileName_ changes too, so that later write errors name the file really in use.
    fileName_ = kDefaultName;
    file_.open(fileName_, std::ios::out | std::ios::trunc);
    if (!file_.is_open()) {
      console_ << RankPrefix() << "Error opening diagnostics output file " << fileName_ << "\n"
               << std::flush;
      throw kOpenFailure;
    }
  }
  // The root element opened here stays open until FinishFile ends it; a killed process leaves the
  // file without that end.
  file_ << "<?xml version='1.0' encoding='UTF-8'?>\n"
        << "<Diag version=\"1.2\" xmlns=\"http://www.wldelft.nl/fews/PI\" \n"
        << "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" \n"
        << "xsi:schemaLocation=\"http://www.wldelft.nl/fews/PI "
           "http://fews.wldelft.nl/schemas/version1.0/pi-schemas/pi_diag.xsd\">\n";
  WriteStartLine("Kalmo start at ");
}

// Writes a complete element past the level limit, so the start and finish lines appear whatever
// maximumLevel_ is. No other element may be open at this point.
void DiagnosticsLog::WriteStartLine(const char* what) {
  file_ << "\t<line level=\"3\" description= \"" << what << TimeStamp() << "\"/>\n";
  file_.flush();
}

// After Finish both calls find nothing left to do. Without it they still complete the file, but a
// failed write goes unreported.
DiagnosticsLog::~DiagnosticsLog() {
  EndFatalText();
  FinishFile();
}

bool DiagnosticsLog::FinishFile() {
  // A second call returns the first one's result. Processes without a file count as successful,
  // since fileLost_ stays false there.
  if (processNumber_ != 0 || !file_.is_open()) return !fileLost_;
  if (file_.good()) {
    CloseOpenElement();
    WriteStartLine("Kalmo finished at ");
    file_ << "</Diag>\n";
  }
  // The close writes what the buffer still holds, and reports a write that
  // a file system made only then.
  file_.close();
  // Closing does not clear the stream's state, so this also catches a write that failed earlier.
  fileLost_ = file_.fail();
  return !fileLost_;
}

void DiagnosticsLog::CloseOpenElement() {
  // An element is open only if its entry has begun and was not suppressed. Callers must therefore
  // call this before they change entryStart_ or suppressed_ for the next entry.
  if (!entryStart_ && !suppressed_ && FileWritable()) {
    file_ << "\"/>\n";
    file_.flush();
  }
}

// Works in one pass over the input, so the '&' of an escape just added is not escaped again; text
// that is already escaped would be. A broken byte costs one '?' and the scan resumes at the next
// byte. At the end a run of five '-' loses one per round until two are left.
std::string DiagnosticsLog::EscapeXml(const std::string& text) {
  std::string out;
  out.reserve(text.size() + 16);
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t n = Utf8SequenceLength(text, i);
    const char c = text[i];
    if (n > 1) {
      out.append(text, i, n);
      i += n;
      continue;
    }
    ++i;
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '\n':
        out += ';';
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '\'':
        out += "&apos;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\t':
        out += c;
        break;
      default:
        // Control characters and broken UTF-8 have no place in an XML file.
        if (n == 0 || static_cast<unsigned char>(c) < 0x20)
          out += '?';
        else
          out += c;
    }
  }
  // Every run of three or more '-' shrinks to "--".
  for (std::size_t p = out.find("---"); p != std::string::npos; p = out.find("---", p))
    out.erase(p, 1);
  return out;
}

// Moves the entry state on before anything is written, and must run for every insertion. A null
// text stands for a number or a width, which can carry no prefix but may still begin an entry.
void DiagnosticsLog::ProcessXmlText(const std::string* text) {
  std::string rest = text ? *text : std::string();
  std::size_t prefixLength = 0;
  const int level = text ? PrefixLevel(rest, &prefixLength) : -1;
  if (level >= kFatal && level <= kDebug) {
    currentLevel_ = level;
    CloseOpenElement();
    entryStart_ = true;
    rest.erase(0, prefixLength);
  } else if (level == kSkip) {
    // Close a written element first, so the file stays well-formed.
    CloseOpenElement();
    currentLevel_ = kSkip;
    entryStart_ = true;
    rest.erase(0, prefixLength);
  } else if (entryStart_) {
    // An entry that begins without a prefix counts as DEBUG: with a maximum level of 3 it shows on
    // the console but not in the file.
    currentLevel_ = kDebug;
  }
  // kSkip is 5, above kDebug, so SKIP entries stay out of the file for any maximum level up to 4.
  suppressed_ = currentLevel_ > maximumLevel_;
  if (entryStart_) {
    if (FileWritable() && !suppressed_)
      file_ << "\t<line level=\"" << currentLevel_ << "\" description= \"";
    entryStart_ = false;
  }
  rest = EscapeXml(rest);
  // Escaping leaves the marker as it is, so its 11 characters are still the last ones and give way
  // to the end of the element.
  if (rest.find(kEndEntry) != std::string::npos) {
    rest.erase(rest.size() >= kEndEntryLength ? rest.size() - kEndEntryLength : 0);
    rest += "\"/>";
  }
  lastXmlText_ = rest;
}

DiagnosticsLog& DiagnosticsLog::AppendText(const char* text) {
  // Stored with prefix and marker untouched; both take effect at the replay.
  if (Capture* c = ActiveCapture()) {
    c->insertions_.push_back({Capture::Insertion::kText, text});
    return *this;
  }
  std::string copy = text;
  const bool ends = copy.find(kEndEntry) != std::string::npos;
  if (ends) copy.erase(copy.size() >= kEndEntryLength ? copy.size() - kEndEntryLength : 0);
  std::size_t prefixLength = 0;
  if (PrefixLevel(copy, &prefixLength) >= 0) copy.erase(0, prefixLength);
  if (processNumber_ == 0 && !copy.empty()) console_ << copy;
  const std::string inserted = text;
  ProcessXmlText(&inserted);
  if (FileWritable() && !suppressed_) file_ << lastXmlText_;
  // Has to follow ProcessXmlText, which sets the level asked about here. The prefix is already cut
  // from copy, and EndFatalText puts "FATAL: " back.
  if (KeepsFatalText()) fatalText_ += copy;
  if (ends) {
    EndFatalText();
    if (processNumber_ == 0) {
      console_ << "\n" << std::flush;
      // Written ahead for the next entry, so that no insertion has to find out whether it is the
      // first on its line.
      console_ << RankPrefix();
      if (!suppressed_ && FileWritable()) {
        file_ << "\n";
        file_.flush();
      }
    }
    // The next insertion starts a new entry and, unless it has a prefix, does not inherit this
    // one's level.
    entryStart_ = true;
    suppressed_ = false;
  }
  return *this;
}

DiagnosticsLog& DiagnosticsLog::AppendString(const std::string& text) {
  if (Capture* c = ActiveCapture()) {
    c->insertions_.push_back({Capture::Insertion::kString, text});
    return *this;
  }
  if (processNumber_ == 0) console_ << text;
  ProcessXmlText(&text);
  if (KeepsFatalText()) fatalText_ += text;
  // Strings keep their prefix and never end an entry, but are escaped like
  // texts so that file names with '&' or '<' cannot break the file.
  if (FileWritable() && !suppressed_) file_ << EscapeXml(text);
  return *this;
}

template <typename T>
DiagnosticsLog& DiagnosticsLog::AppendNumber(T value) {
  if (processNumber_ == 0) console_ << value;
  ProcessXmlValue();
  // Digits, signs, exponents, "inf" and "nan" need no escaping, so the value goes straight to the
  // stream.
  if (FileWritable() && !suppressed_) file_ << value;
  if (KeepsFatalText()) {
    // A stream of its own gives default formatting; widths set before do not reach the FATAL text.
    std::ostringstream s;
    s << value;
    fatalText_ += s.str();
  }
  return *this;
}

void DiagnosticsLog::EndFatalText() {
  // fatalText_ is never filled on process 0, so there this does nothing.
  if (fatalText_.empty()) return;
  // One write: the launcher merges the processes' error streams write by
  // write, and the unbuffered stream would write each piece on its own.
  const std::string line = RankPrefix() + "FATAL: " + fatalText_ + "\n";
  errors_.write(line.data(), static_cast<std::streamsize>(line.size())) << std::flush;
  fatalText_.clear();
}

DiagnosticsLog& DiagnosticsLog::AppendInt(int value) {
  // Captures have no kind for int; the widened value prints the same digits at replay.
  if (ActiveCapture()) return AppendLong(value);
  return AppendNumber(value);
}

DiagnosticsLog& DiagnosticsLog::AppendLong(std::int64_t value) {
  if (Capture* c = ActiveCapture()) {
    c->insertions_.push_back({Capture::Insertion::kLong, {}, value});
    return *this;
  }
  return AppendNumber(value);
}

DiagnosticsLog& DiagnosticsLog::AppendDouble(double value) {
  if (Capture* c = ActiveCapture()) {
    c->insertions_.push_back({Capture::Insertion::kDouble, {}, 0, value});
    return *this;
  }
  return AppendNumber(value);
}

DiagnosticsLog& DiagnosticsLog::SetWidth(int width) {
  if (Capture* c = ActiveCapture()) {
    c->insertions_.push_back({Capture::Insertion::kWidth, {}, width});
    return *this;
  }
  if (processNumber_ == 0) console_ << std::setw(width);
  ProcessXmlValue();
  // The width applies to the next thing written to the stream only. ProcessXmlValue has to open
  // the element first, or the opening text would use the width up.
  if (FileWritable() && !suppressed_) file_ << std::setw(width);
  return *this;
}

DiagnosticsLog& DiagnosticsLog::operator<<(decltype(std::setw(0)) width) {
  // The standard manipulator keeps its width private; apply it to a probe.
  std::ostringstream probe;
  probe << width;
  return SetWidth(static_cast<int>(probe.width()));
}
