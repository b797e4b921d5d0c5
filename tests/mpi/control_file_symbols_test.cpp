#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "application/defltuzr.h"
#include "framework/broadcast_text.h"
#include "framework/grid_registry.h"
#include "framework/parallel.h"
#include "test_support.h"

constexpr const char* kControlFile =
    "$set $step = 24\n$set $input = meteo/\n"
    "[output_interval]\n$step # hours\n1\n0\n60\n"
    "InitialStateDirectory = $input//\n\n"
    "[output_list]\n1\n4\n[coordinates]\n47\n8\n15\n0\n"
    "[meteo_data_count]\n1\n[meteo_names]\ntemperature\n";

namespace {

// The control file written by process 0 into a folder of its own, and a
// reader of it on every process that has compiled it.
struct CompiledControlFile {
  CompiledControlFile()
      : dir(root ? std::make_unique<kalmo_test::TempDir>() : nullptr),
        path(BroadcastText(root ? Written(*dir) : "", 0)),
        reader(errorWord, &captured.log(), path, nullptr, 0, defaultini::kRichardsVariant,
               registry.data()) {
    reader.CompileControlFile();
  }
  static std::string Written(const kalmo_test::TempDir& dir) {
    kalmo_test::WriteTextFile(dir.file("run.ctl"), kControlFile);
    return dir.file("run.ctl");
  }

  const bool root = Parallel::Rank() == 0;
  std::unique_ptr<kalmo_test::TempDir> dir;
  std::string path;
  kalmo_test::CapturedLog captured;
  GridRegistry registry;
  int errorWord = 0;
  defaultini reader;
};

}  // namespace

TEST(ControlFileSymbols, ProcessZeroCompilesEveryProcessReadsTheCopy) {
  CompiledControlFile compiled;
  const bool root = compiled.root;
  const std::string& path = compiled.path;
  defaultini& reader = compiled.reader;
  EXPECT_EQ(reader.CompiledName(), path + ".$$$");
  EXPECT_EQ(reader.controlFilePath, path + ".$$$");
  EXPECT_EQ(compiled.captured.console().find("compiling symbols") != std::string::npos, root);

  reader.ReadOutputSettings(reader.controlFilePath);
  EXPECT_EQ(reader.Output().outputInterval, 24);
  EXPECT_EQ(reader.Output().minToIntEnd.minutes, 60);
  ASSERT_NE(reader.inputDirectory, nullptr);
  EXPECT_EQ(*reader.inputDirectory, "meteo/");
  EXPECT_EQ(reader.Output().meteoNames.at(1), "temperature");
  // Process 0 removes the directory only after every process has read.
  Parallel::Barrier();
}

// Process 0 reads the copy it wrote once and hands its text to every
// process: what the disk shows a process afterwards (here: another run's copy
// written over it, as a second job in the same folder would) changes nothing
// of the run. Before, each process read the copy from the disk for itself,
// and a process could run another control file than the others.
TEST(ControlFileSymbols, EveryProcessRunsTheCopyAsProcessZeroReadIt) {
  CompiledControlFile compiled;
  defaultini& reader = compiled.reader;
  if (compiled.root) kalmo_test::WriteTextFile(compiled.path + ".$$$", "[output_interval]\n6\n");
  Parallel::Barrier();
  reader.ReadOutputSettings(reader.controlFilePath);
  EXPECT_EQ(reader.Output().outputInterval, 24);
  EXPECT_EQ(reader.Output().meteoNames.at(1), "temperature");
  Parallel::Barrier();
}
