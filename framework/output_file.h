#pragma once
// Output files whose every write reaches the disk or stops the run. A file
// that replaces an earlier version (grids, stacks, the state file) is written
// under a temporary name beside it and renamed once whole, so that a run
// killed while writing leaves the earlier version, never a part of the new.

#include <cstdio>
#include <string>

class DiagnosticsLog;

// Where a replacing file is written and how it takes its place.
class ReplacedFile {
 public:
  explicit ReplacedFile(const std::string& path);
  const std::string& Path() const { return path_; }
  // The file that takes the temporary's place (the one a link points to).
  const std::string& Target() const { return target_; }
  // The temporary beside the file (beside the file a link points to), or the
  // file itself when it is no regular file (a device such as /dev/null).
  const std::string& WritePath() const { return writePath_; }
  // The closed temporary becomes the file: flushed to the disk first when
  // durable; false when that fails. Nothing to do when written in place.
  // While the run's end files wait (end_files.h), or else a ReplacementHold
  // is alive, the temporary waits there instead.
  bool Commit(bool durable) const;
  // The same at once, whatever holds.
  bool CommitNow(bool durable) const;
  // Only the rename of the closed temporary to the file, and only the
  // flush of the file's folder to the disk that makes the new name last.
  bool Rename() const;
  bool SyncFolder() const;
  // The folder that holds the file and its temporary.
  std::string Folder() const;
  // The closed temporary reaches the disk; false when it cannot.
  bool SyncTemporary() const;
  // Removes a temporary that is not to become the file.
  void Discard() const;
  // Why the last of the calls above that failed did ("it cannot take the
  // place of its earlier version: Operation not permitted").
  const std::string& Why() const { return why_; }

 private:
  // False, the reason kept.
  bool Failed(const char* what) const;

  std::string path_, target_, writePath_;
  mutable std::string why_;
};

// A closed temporary that could not take its file's place (or reach the
// disk first) is removed, so that the file keeps its earlier version and
// no temporary stays; logs "write error <path> ! (<why>)" and throws 18.
[[noreturn]] void ThrowNotPlaced(DiagnosticsLog& log, const ReplacedFile& file);

// The temporaries of files written together, which process 0 gives their
// names once whole, known to every process: one that ends the job alone
// removes them, since the others end where they wait. Removing one that took
// its name already does nothing.
void NoteTemporaryWrittenTogether(const ReplacedFile& file);
void DiscardTemporariesWrittenTogether();

// One output file of this process. Close checks every write and the close:
// a failure logs "FATAL: write error <path> !" and throws 18. A text file
// keeps whole lines: what a failed write (a full disk) left of a line after
// those the file held is cut off, so that a table ends with a whole row. A
// file still open when the object goes (an error on the way) is closed
// unchecked.
class OutputFile {
 public:
  // Opens path with the mode; whether it opened tells IsOpen, and the caller
  // reports a failure with its own message, naming the file, and the code
  // of its kind.
  OutputFile(DiagnosticsLog& log, std::string path, const char* mode);
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  bool IsOpen() const { return file_ != nullptr; }
  // For a file the user asked for, whose loss weighs no less than a failed
  // write: one that did not open stops the run as a failed write does.
  void RequireOpen() const;
  std::FILE* Stream() const { return file_; }
  const std::string& Path() const { return path_; }
  void Write(const std::string& text);
  void Close();

 private:
  [[noreturn]] void Fail();

  DiagnosticsLog& log_;
  std::string path_;
  std::FILE* file_ = nullptr;
  // A text file: where the lines written here begin.
  bool lines_;
  long long start_ = 0;
};

// Cuts what follows the last line end at or after start off a regular file:
// the part of a line that a failed write left. Nothing when the file holds
// no more than start bytes.
void KeepWholeLines(const std::string& path, long long start);

// How a file that does not open is reported: "FATAL: <lead><path><tail>"
// and its code.
struct OpenFailure {
  int code;
  std::string lead = "error opening ";
  std::string tail = "";
};

// Creates path with its head lines (a table's header, a point or result
// file's first lines) once the run's set-up has passed every check that can
// refuse it (held_outputs.h), which include whether another output writes
// it (writer names this one for the refusal) and whether it can be opened: a
// file that cannot stops the set-up as failure says, and one that does not
// open all the same stops the run so, a write that does not reach it with 18.
void CreateOutputFile(DiagnosticsLog& log, const std::string& path, const std::string& head,
                      const OpenFailure& failure, const std::string& writer);

// The error of a write that did not reach the file: logs and throws 18.
[[noreturn]] void ThrowOutputWriteError(DiagnosticsLog& log, const std::string& path);
