#pragma once
// The files a run leaves at its end (the grids and stacks of its last step
// and its state files) replace the earlier run's all together or not at
// all, and only after the last step's table rows have reached their files.
// While the last step runs, every grid or stack file that replaces an
// earlier version is kept in memory; once the tables hold the step's rows,
// the kept files go to their temporaries, the state files follow, and only
// when every process's temporaries are whole does any file take its name.
// A failure on any process removes every new temporary and leaves the
// earlier files as they were. Main thread only; one at a time.

#include <cstdint>
#include <string>
#include <vector>

#include "framework/output_file.h"

class DiagnosticsLog;

class EndFiles {
 public:
  EndFiles();
  // Temporaries that did not take their names are removed.
  ~EndFiles();
  EndFiles(const EndFiles&) = delete;
  EndFiles& operator=(const EndFiles&) = delete;

  // The run's, else null.
  static EndFiles* Current();
  // The run's while it keeps files in memory, else null.
  static EndFiles* Keeping();
  // From here on, a file that replaces its earlier version is kept.
  void Keep();

  // A whole file of this process (a grid or text stack of process 0).
  void Add(const ReplacedFile& file, std::string bytes);
  // This process's bytes of a file that every process writes at offsets
  // (a binary stack): every process adds the file, process 0 renames it.
  struct Piece {
    std::int64_t offset;
    std::string bytes;
  };
  void AddShare(const ReplacedFile& file, std::vector<Piece> pieces, bool renames);

  // Collective. The kept files go to their temporaries. Where one cannot
  // be written on any process, every temporary is removed and every
  // process stops with 18, naming the file where it failed.
  void WriteTemporaries(DiagnosticsLog& log);
  // Whether temporaries wait for their names.
  bool Waiting() const;
  // Where a file written at the end can be read before it takes its name.
  std::string ReadablePath(const std::string& path) const;
  // Collective. Every waiting temporary takes its name; one that cannot
  // stops the run with 18 after the others.
  void Place(DiagnosticsLog& log);
  // Every waiting temporary is removed; the earlier files stay.
  void Discard();

 private:
  struct Kept {
    ReplacedFile file;
    std::string bytes;
    std::vector<Piece> pieces;
    bool shared = false;
    // This process renames it (and removes its temporary).
    bool renames = true;
    bool written = false;
  };
  bool WriteWhole(Kept& kept) const;
  bool WriteShare(Kept& kept) const;

  static EndFiles* current_;
  bool keeping_ = false;
  std::vector<Kept> kept_;
};
