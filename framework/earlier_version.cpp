#include "framework/earlier_version.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

namespace {

bool WriteAll(int fd, const char* data, ssize_t bytes) {
  while (bytes > 0) {
    const ssize_t put = write(fd, data, static_cast<std::size_t>(bytes));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    data += put;
    bytes -= put;
  }
  return true;
}

// A copy of from at to, with its permissions; false when it cannot be made
// whole (the part made is removed).
bool Copy(const std::string& from, const std::string& to) {
  const int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  struct stat status {};
  const mode_t mode = fstat(in, &status) == 0 ? status.st_mode & 07777 : 0644;
  const int out = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (out < 0) {
    const int why = errno;
    close(in);
    errno = why;
    return false;
  }
  // Outside the heap: a run's end may find no more memory.
  static char buffer[1 << 16];
  bool ok = true;
  for (ssize_t got; ok && (got = read(in, buffer, sizeof buffer)) != 0;) {
    if (got < 0 && errno == EINTR) continue;
    ok = got > 0 && WriteAll(out, buffer, got);
  }
  const int why = errno;
  ok = close(out) == 0 && ok;
  close(in);
  if (!ok) {
    unlink(to.c_str());
    errno = why;
  }
  return ok;
}

}  // namespace

EarlierVersion::EarlierVersion(std::string target)
    : target_(std::move(target)), aside_(target_ + ".earlier") {}

bool EarlierVersion::Keep() {
  struct stat status {};
  existed_ = lstat(target_.c_str(), &status) == 0;
  if (!existed_) return errno == ENOENT;
  // A version left aside by a run that ended halfway is not this one.
  if (unlink(aside_.c_str()) != 0 && errno != ENOENT) return false;
  kept_ = link(target_.c_str(), aside_.c_str()) == 0 || Copy(target_, aside_);
  return kept_;
}

bool EarlierVersion::PutBack() {
  if (!existed_) return unlink(target_.c_str()) == 0 || errno == ENOENT;
  if (!kept_) return true;
  stays_ = std::rename(aside_.c_str(), target_.c_str()) != 0;
  kept_ = stays_;
  return !stays_;
}

void EarlierVersion::Drop() {
  if (kept_ && !stays_) unlink(aside_.c_str());
  kept_ = false;
}
