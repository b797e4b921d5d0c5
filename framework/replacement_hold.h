#pragma once
// Files written under a temporary name (grids, stacks) that take their
// places together later. A step's files wait until its end, so that the
// step's last table rows reach their files before any file of the run's end
// replaces its earlier version: a run killed while its last step writes
// leaves the tables, grids and state of the step before, and one killed
// after it the tables of every step. Main thread only; one hold at a time.

#include <string>
#include <vector>

#include "framework/output_file.h"

class DiagnosticsLog;

class ReplacementHold {
 public:
  // From here on a temporary that would replace its file waits.
  ReplacementHold();
  // What still waits (an error left the step) takes its place unchecked, as
  // it would have at once.
  ~ReplacementHold();
  ReplacementHold(const ReplacementHold&) = delete;
  ReplacementHold& operator=(const ReplacementHold&) = delete;

  // The hold of the moment, or none.
  static ReplacementHold* Current() { return current_; }
  // A closed temporary waits for its place; written again, it waits once.
  void Add(const ReplacedFile& file, bool durable);
  // Collective. Every waiting file takes its place, in the order written;
  // where one cannot, on any process, the others still do, its temporary is
  // removed, and every process stops with 18, the failing one logging
  // "write error <path> ! (<why>)".
  void Release(DiagnosticsLog& log);

 private:
  struct Waiting {
    ReplacedFile file;
    bool durable;
  };
  // The first file that could not take its place, else null.
  const ReplacedFile* PlaceAll();

  static ReplacementHold* current_;
  std::vector<Waiting> waiting_;
  // Those that PlaceAll placed, kept for the failure's name.
  std::vector<Waiting> placed_;
};
