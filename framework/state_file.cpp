#include "framework/state_file.h"

#include <cmath>
#include <cstring>

namespace state_file {

void PrintExact(std::FILE* file, double value, const char* separator) {
  std::fprintf(file, "%.17g%s", value, separator);
}

bool StoredValueDiffers(double stored, double current) {
  if (stored == 0) return current != 0;
  return std::fabs((stored - current) / stored) > 1e-5;
}

bool SeekLineContaining(std::FILE* file, const char* text) {
  char line[1201];
  while (std::fgets(line, sizeof line, file))
    if (std::strstr(line, text)) return true;
  return false;
}

void SkipLine(std::FILE* file) {
  int c = 0;
  while ((c = std::fgetc(file)) != EOF && c != '\n') {
  }
}

bool ReadNumber(std::FILE* file, double& value) {
  double v = 0;
  if (std::fscanf(file, "%lf", &v) != 1 || !std::isfinite(v)) return false;
  value = v;
  return true;
}

bool ReadInteger(std::FILE* file, int& value) { return std::fscanf(file, "%d", &value) == 1; }

}  // namespace state_file
