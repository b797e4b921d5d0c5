#pragma once
// The required grids the sub-models of one run did not find while they were
// set up. A module that misses a grid stops its own set-up there, but the
// run goes on building the others, so that the set-up check names every
// missing grid of the run in one entry instead of one per run.

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

struct MissingGrid {
  std::string module;
  // The names the module would take, the first present serving, joined
  // by '|' as in a declaration.
  std::string names;
  // Missed after another module's set-up had stopped: a grid a stopped
  // module would have provided is missing only for that reason.
  bool afterStop = false;
};

class MissingGrids {
 public:
  void Add(std::string_view module, std::initializer_list<std::string_view> names) {
    MissingGrid m{std::string(module), {}, stopped_};
    for (std::string_view n : names) {
      if (!m.names.empty()) m.names += '|';
      m.names += n;
    }
    list_.push_back(std::move(m));
  }
  const std::vector<MissingGrid>& List() const { return list_; }
  std::size_t Count() const { return list_.size(); }
  // From the first module that stopped at a missing grid on, the set-up
  // builds the remaining modules only to look for further missing grids.
  void Stop() { stopped_ = true; }
  bool Stopped() const { return stopped_; }
  // Once the set-up has checked the couplings, a grid missed later (in a
  // step) stops the run with the look-up's own message.
  void EndSetUp() { recording_ = false; }
  bool Recording() const { return recording_; }

 private:
  std::vector<MissingGrid> list_;
  bool stopped_ = false;
  bool recording_ = true;
};
