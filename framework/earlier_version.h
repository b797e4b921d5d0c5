#pragma once
// The earlier version of a file that a new one is to replace, kept beside it
// as "<name>.earlier" while a set of files takes its names, so that it can be
// put back where another file of the set cannot take its name. A second name
// of the same file keeps it at no cost; where the file system gives none (a
// file made immutable, a file system without links) it is copied. Main
// thread only.

#include <string>

class EarlierVersion {
 public:
  // The version that stands at target now, if any, to be kept.
  explicit EarlierVersion(std::string target);

  // Keeps it aside; false when it cannot (errno tells why). A file that
  // does not exist has nothing to keep.
  bool Keep();
  // The kept version back at its name, or the name removed where there was
  // no earlier file; false when that fails, and the kept version then stays
  // aside for good (errno tells why).
  bool PutBack();
  // The kept version is no longer needed (unless it could not be put back).
  void Drop();

  const std::string& Aside() const { return aside_; }

 private:
  std::string target_, aside_;
  bool existed_ = false;
  bool kept_ = false;
  bool stays_ = false;
};
