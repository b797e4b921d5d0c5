#pragma once
// A scratch directory made by process 0 that every process of the job uses,
// for files that all processes read or write together.

#include <cstring>
#include <memory>
#include <string>

#include "framework/parallel.h"
#include "test_support.h"

namespace kalmo_test {

class SharedDirectory {
 public:
  SharedDirectory() {
    if (Parallel::Rank() == 0) dir_ = std::make_unique<TempDir>();
    char path[4096] = {};
    if (dir_) std::strncpy(path, dir_->path().c_str(), sizeof path - 1);
    Parallel::Broadcast(path, sizeof path, 0);
    path_ = path;
  }
  // No process may still use the files when process 0 removes them.
  ~SharedDirectory() { Parallel::Barrier(); }
  SharedDirectory(const SharedDirectory&) = delete;
  SharedDirectory& operator=(const SharedDirectory&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::unique_ptr<TempDir> dir_;
  std::string path_;
};

}  // namespace kalmo_test
