#pragma once
// How a model object writes its grids and stacks, and the directories its
// relative file names lie in: taken at construction, and read-only after it
// but for the object that reads them from the control file during set-up.

#include <string>

struct FileSettings {
  bool asciiGrids = true;
  bool doubleGrids = true;
  // Each ends in '/'; null: names are taken as they are.
  const std::string* inputDirectory = nullptr;
  const std::string* outputDirectory = nullptr;
};
