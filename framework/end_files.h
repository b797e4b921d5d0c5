#pragma once
// The files a run leaves at its end (the grids and stacks of its last step
// and of its teardown, and its state files) replace the earlier run's all
// together or not at all, and none before the last step's table rows have
// reached their files. From the last step on, each is written straight to
// its temporary beside its file, as any output is, and waits there: the end
// holds no file in memory. Once the tables hold every row and every
// process's state files are whole, all take their names together, the grids
// and stacks first: the earlier version of each is kept beside it
// (earlier_version.h) until every new one has taken its name, and put back
// where one cannot. A failure on any process leaves the earlier end whole
// and no new temporary. Main thread only; one at a time.

#include <string>
#include <vector>

#include "framework/earlier_version.h"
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
  // The run's while its end files wait for their names, else null.
  static EndFiles* Holding();
  // From here on, a closed temporary that would replace its file waits.
  void Hold();

  // A closed, whole temporary of this process waits for its name; durable
  // (a state file): flushed to the disk with its name. Written again, it
  // waits once.
  void Add(const ReplacedFile& file, bool durable);
  // The temporary of a file written together that another process renames:
  // removed with this process's own where this process alone fails.
  void Share(const ReplacedFile& file);
  // Where a file written at the end can be read before it takes its name.
  std::string ReadablePath(const std::string& path) const;
  // Collective. Every waiting temporary takes its name, the grids and
  // stacks on every process before any state file. Where one cannot, on any
  // process, every file that took its name gets its earlier version back,
  // every new temporary is removed, and every process stops with 18, the
  // failing one naming the file.
  void Place(DiagnosticsLog& log);
  // Every waiting temporary is removed; the earlier files stay.
  void Discard();

 private:
  struct Held {
    ReplacedFile file;
    bool durable;
    // This process renames it.
    bool renames;
  };

  // The file that could not take its name, and why.
  struct Failure {
    std::string path, why;
  };
  // The files of one kind from the one at from on take their names (the
  // state files each with its folder flushed to the disk, the others with
  // theirs once all have); where one cannot, failure says so. Returns the
  // end of those that took them.
  static std::size_t TakeNames(const std::vector<Held>& files, std::size_t from, bool durable,
                               Failure& failure);
  // Every file before placed gets its earlier version back, the others'
  // temporaries are removed; what could not be put back, else that every
  // file keeps its earlier version.
  static std::string PutBack(DiagnosticsLog& log, const std::vector<Held>& files,
                             std::vector<EarlierVersion>& earlier, std::size_t placed,
                             bool failedElsewhere);

  // Place, its failures agreed on by every process.
  void PlaceAll(DiagnosticsLog& log);
  // Collective: where a process failed with code (0: none did), every
  // process removes its temporaries and stops with it.
  void StopIfFailedAnywhere(DiagnosticsLog& log, int code);

  static EndFiles* current_;
  bool holding_ = false;
  std::vector<Held> waiting_;
};
