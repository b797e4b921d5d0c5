#include "application/output_directories.h"

#include <sys/stat.h>

#include "framework/value_check.h"

void CheckJoinedDirectory(std::string& directory, const char* keyword, DiagnosticsLog& log) {
  if (directory.empty()) return;
  struct stat status {};
  if (stat(directory.c_str(), &status) != 0 || !S_ISDIR(status.st_mode))
    RefuseValue(log, "control file, section [output_interval]", keyword, directory,
                ValueCheck{}.Expecting("an existing directory"));
  if (!directory.ends_with('/')) directory += '/';
}
