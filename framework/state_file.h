#pragma once
// Shared pieces of the per-process state file's text blocks: every
// floating-point number is printed so that it reads back as the same double,
// and the readers take that form and the older six-digit one alike.

#include <cstdint>
#include <cstdio>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "framework/output_file.h"
#include "framework/value_check.h"

class DiagnosticsLog;

namespace state_file {

// The end of a run's state blocks: each state file is written under a
// temporary name and replaces the previous state once, after its last block
// (Commit), so that a run killed while writing them leaves that state whole.
// One session is open at a time; its blocks are written through BlockFile.
class Session {
 public:
  Session();
  // A temporary that was not committed is removed: the file keeps its state.
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Every temporary whose blocks were all written reaches the disk; one
  // that cannot logs and throws 18 (after the others).
  void Sync(DiagnosticsLog& log);
  // Every file whose blocks were all written takes them; a file whose
  // temporary cannot take its place logs and throws 18.
  void Commit(DiagnosticsLog& log);
  // The files whose blocks were all written go to take (to take their
  // names with others, end_files.h), and the temporaries of the others are
  // removed. Where take fails (memory), every temporary stays the
  // session's, which removes it.
  void HandOver(const std::function<void(const ReplacedFile&)>& take);

 private:
  friend class BlockFile;
  struct File;
  static Session* current_;
  std::list<File> files_;
};

// One block of a state file. Within a session the first block of a file
// starts its temporary (append: after a copy of the file as it stands) and
// later blocks follow it there; a block written outside a session replaces
// the file at once. Close checks every write: a failure logs lead + path and
// throws 18, and the file keeps its previous state.
class BlockFile {
 public:
  BlockFile(DiagnosticsLog& log, const std::string& path, bool append, const char* lead);
  ~BlockFile();
  BlockFile(const BlockFile&) = delete;
  BlockFile& operator=(const BlockFile&) = delete;

  std::FILE* Stream() const { return file_; }
  void Close();

 private:
  [[noreturn]] void Fail();

  DiagnosticsLog& log_;
  std::string path_;
  const char* lead_;
  std::unique_ptr<Session> own_;
  Session::File* entry_ = nullptr;
  std::FILE* file_ = nullptr;
};

// Opens the state file path for reading its blocks: from the file that
// completes the processes' set where a warm start chose its temporary
// (state_set.h). Null when it cannot be opened; what is no regular file (a
// FIFO, a directory) or no UTF-8 text (saved as UTF-16) is refused with 71,
// naming it.
std::FILE* OpenToRead(DiagnosticsLog& log, const std::string& path);
// The refusals of OpenToRead (71), for a reader that opens it otherwise.
void RequireText(DiagnosticsLog& log, const std::string& path);

// The modes of "read control parameter for storage grids", which the
// unsaturated zone hands to routing, surface routing and snow: 0 to 4. Any
// other would start some modules warm and others cold.
inline constexpr ValueCheck kReadModeCheck =
    ValueCheck::Between(0, 4).Expecting("a read mode from 0 to 4");

// "%.17g" and a separator: round-trips every double, -0.0 included.
void PrintExact(std::FILE* file, double value, const char* separator);

// Whether a stored parameter and the current one differ: relatively by
// more than 1e-5, or a stored 0 against anything but 0.
bool StoredValueDiffers(double stored, double current);

// Every state file this program writes ends with its [run_state] block: a
// file of blocks without it was cut short (perhaps just before a block,
// where what follows would otherwise pass for a block the run did not
// write), and an empty one is none. Either stops the run with 71 naming the
// file; else the file is read again from its start. closing names the
// closing block's head.
void RefuseCutShort(DiagnosticsLog& log, std::FILE* file, const std::string& path,
                    const char* closing);
// The empty file alone; the file stands at its start again.
void RefuseEmpty(DiagnosticsLog& log, std::FILE* file, const std::string& path);

// Reads lines of at most 1200 characters until one holds the text; false at
// the end of the file.
bool SeekLineContaining(std::FILE* file, const char* text);

// Skips to the start of the next line.
void SkipLine(std::FILE* file);

// Whether the rest of the line from here is blank (or the file ends); it is
// read. A block read to its counts stands there before its closing empty
// line or at the end of its last line of numbers, else it holds more numbers
// than its counts say and was read shifted.
bool RestOfLineIsBlank(std::FILE* file);

// The next word as a number, an int or a whole number, read whole by the
// number reader (framework/number_word.h); false when it is none, and for a
// number that is not finite, which no state holds. A word that is none is
// left unread, for the refusal that names it.
bool ReadNumber(std::FILE* file, double& value);
bool ReadInteger(std::FILE* file, int& value);
bool ReadWhole(std::FILE* file, std::int64_t& value);
// The next word (at most 64 characters of it), left unread: after a read
// above refused it, whether it was meant as a number ("nan", "0,5"), a
// value that is none, or is a label of a line that holds fewer values.
std::string PeekWord(std::FILE* file);
// A number as PrintExact writes it, nan and inf included: a sum carried
// across a warm start as it stands.
bool ReadWritten(std::FILE* file, double& value);

// Where a reader of the file at path stands, for its refusal: "<path>, line
// 12: "abc" read" or, when nothing but white space follows, "<path> ends
// after line 40". The file is left at the word.
std::string PlaceInFile(std::FILE* file, std::string_view path);

}  // namespace state_file
