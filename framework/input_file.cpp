/*
 * Sorts regular files from whatever else a path can name, and opens only regular ones for reading.
 * RefuseOtherKind builds its entry on NotAFileNote, which words what OtherKind found by stat.
 * OpenRegular asks OtherKind as well, then repeats the test on the descriptor it opened, since the
 * name may point elsewhere by then.
 */
#include "framework/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "framework/fatal_error.h"

namespace input_file {

namespace {

const char* KindOf(mode_t mode) {
  if (S_ISREG(mode)) return "";
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "no regular file";
}

}  // namespace

std::string OtherKind(const std::string& path) {
  struct stat about {};
  // stat follows links, so a link is judged by its target.
  if (stat(path.c_str(), &about) != 0) return {};
  return KindOf(about.st_mode);
}

std::string NotAFileNote(const std::string& path) {
  const std::string kind = OtherKind(path);
  return kind.empty() ? kind : ": it is " + kind + ", not a file to read";
}

void RefuseOtherKind(DiagnosticsLog& log, int code, const std::string& path, std::string_view lead,
                     std::string_view tail) {
  const std::string note = NotAFileNote(path);
  if (!note.empty()) Fatal(log, code, lead, path, tail, note);
}

std::FILE* OpenRegular(const std::string& path, const char* mode) {
  // Looked at first, so that no device is opened at all (opening some has
  // effects of its own); the open itself does not wait for a FIFO's writer.
  if (!OtherKind(path).empty()) {
    // The stat behind OtherKind succeeded and set no errno, so the reason is supplied here for the
    // caller.
    errno = EINVAL;
    return nullptr;
  }
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return nullptr;
  struct stat about {};
  const int flags = fcntl(fd, F_GETFL);
  // fstat looks at the file actually opened, whatever the name means now. O_NONBLOCK served only
  // the open and is cleared before anyone reads.
  if (fstat(fd, &about) != 0 || !S_ISREG(about.st_mode) || flags < 0 ||
      fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    close(fd);
    errno = EINVAL;
    return nullptr;
  }
  // On success the stream owns the descriptor, and fclose closes both. The descriptor is
  // read-only, so mode has to be a reading one.
  std::FILE* file = fdopen(fd, mode);
  if (!file) {
    // close may overwrite errno, so the reason fdopen gave is kept across it.
    const int error = errno;
    close(fd);
    errno = error;
  }
  return file;
}

std::string LineTooLong(long long lineNumber) {
  return "line " + std::to_string(lineNumber) + " is longer than " + std::to_string(kLongestLine) +
         " bytes, longer than any line of a file to read";
}

}  // namespace input_file
