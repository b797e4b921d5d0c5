#pragma once
// Control files that between them read every line and key of the users'
// reference: the example basin's, edited to reach what it leaves out (other
// methods, optional sections, other forms of the tables), and the set-up of
// such a file by the program that reads it, in a scratch copy of the basin.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "example_basin_copy.h"
#include "framework/label_watch.h"

namespace kalmo_test {

struct Scene {
  std::string name;
  std::string control;  // the example's control file it starts from
  bool topmodel = false;
  std::function<std::string(std::string)> edit;
  // Further files of the scene: a name in the basin's folder and the text.
  std::vector<std::pair<std::string, std::string>> files = {};
};

// The scenes in the order the reference's rows take them: a row is held in
// the first scene that reads it.
const std::vector<Scene>& ReferenceScenes();

// What the set-up of a control file came to.
struct SetUpOutcome {
  int code = 0;         // 0: the set-up passed; else the code it stopped with
  int warnings = 0;     // WARNING entries of the log
  std::string fatal;    // the FATAL entries' texts
  std::string warning;  // the WARNING entries' texts
  std::string console;
  std::vector<LabelledRead> reads;
  std::vector<DefaultTaken> defaults;
  std::vector<std::string> inputNames;  // of [meteo_names], when it passed
};

// The set-up of the basin's control file by the program of topmodel, in
// the basin's folder; watch notes what the readers read.
SetUpOutcome SetUpControlFile(const ExampleBasinCopy& basin, bool topmodel, bool watch);

// A scene in its own copy of the example basin: its control file as the
// readers read it (the expanded copy, which reads as itself) and what its
// set-up read there.
class SceneBasin {
 public:
  explicit SceneBasin(const Scene& scene);
  SceneBasin(const SceneBasin&) = delete;
  SceneBasin& operator=(const SceneBasin&) = delete;

  const Scene& scene() const { return scene_; }
  // The expanded control file: no symbols, comment lines or "$set" lines.
  const std::string& Text() const { return text_; }
  // The set-up of the scene as it is.
  const SetUpOutcome& Baseline() const { return baseline_; }
  // The set-up of another text of the control file.
  SetUpOutcome SetUp(const std::string& text, bool watch) const;

 private:
  Scene scene_;
  std::unique_ptr<ExampleBasinCopy> basin_;
  std::string text_;
  SetUpOutcome baseline_;
};

}  // namespace kalmo_test
