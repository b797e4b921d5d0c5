// A write that does not reach its file stops the run with 18 naming the
// file, for every kind of output: each case writes through a name that
// leads to /dev/full, which takes no byte (a full disk). A file that cannot
// be opened stops it with the code of its kind, naming it. The codes are
// those of the table of docs/outputs.md.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "framework/grid_registry.h"
#include "framework/modelobject.h"
#include "framework/state_file.h"
#include "framework/zonalstatistic.h"
#include "groundwater/control_point.h"
#include "model_object_builder.h"
#include "routing/channel_table.h"
#include "routing/level_volume_table.h"
#include "routing/result_file.h"
#include "routing/wq_table_file.h"
#include "soil_dump_column.h"
#include "test_support.h"
#include "unsatzon/control_point_output.h"
#include "unsatzon/point_buffer.h"
#include "unsatzon/richards_iteration.h"

namespace {

using kalmo_test::CapturedLog;
using kalmo_test::TempDir;

// The columns of the table of codes.
constexpr int kCreated = 1, kAppended = 2, kWritten = 3;

struct Output {
  const char* kind;
  const char* name;
  // Whether it replaces an earlier version of the file.
  bool replaces;
  std::function<void(DiagnosticsLog&, modelobject&, const std::string& path)> write;
  // Its row in the table of codes ("" for one the table leaves out), and
  // whether the case creates the file or appends to it.
  const char* documented = "";
  int opening = kCreated;
};

const ModelDate kDay{12, 3, 1, 2020};

// A daily table of one zone written to path.
struct StatisticsTable {
  std::vector<ZoneRecord> zones{{}, {0, 0, 5, 1.0, 0}};
  std::string name;
  int failure = -1;
  std::unique_ptr<zonalstatistic> table;
  StatisticsTable(DiagnosticsLog& log, const std::string& path) : name(path) {
    table = std::make_unique<zonalstatistic>(failure, &log, nullptr, 0, nullptr, 0, 0, zones.data(),
                                             1, 2001, 4, name, nullptr, 0, std::vector<int>{0});
  }
};

const std::vector<Output>& Outputs() {
  static const std::vector<Output> outputs = {
      {"reservoir and abstraction rows", "reservoir_1.txt", false,
       [](DiagnosticsLog& log, modelobject&, const std::string& path) {
         const std::vector<double> line = {2020, 1, 3, 12, 4.5};
         AppendResultLines(log, path, line, 1, line.size(), 1);
       },
       "reservoir and abstraction result files", kAppended},
      {"soil point file", "point_theta.txt", false,
       [](DiagnosticsLog& log, modelobject&, const std::string& path) {
         PointBuffer buffer(path, 3, 1, 2, 48);
         buffer.Append(kDay)[1] = 0.25;
         buffer.Flush(log);
       },
       "point files of the unsaturated zone", kAppended},
      {"soil point file head", "point_theta.txt", false,
       [](DiagnosticsLog& log, modelobject&, const std::string& path) {
         CreatePointFile(log, path, "YY\tMM\tDD\tHH\ttheta[20][25][1]\t\n",
                         "error opening file for soil theta (single point)",
                         "the Theta-file of [unsatzon_model]");
       },
       "point files of the unsaturated zone", kCreated},
      {"solute point file head", "chl_point.txt", false,
       [](DiagnosticsLog& log, modelobject&, const std::string& path) {
         CreateSolutePointFile(log, path, "YY\tMM\tDD\tHH\tchl[20][25][1]\t\n", "chl");
       },
       "solute point files of the unsaturated zone", kCreated},
      {"solute point file rows", "chl_point.txt", false,
       [](DiagnosticsLog& log, modelobject&, const std::string& path) {
         PointBuffer buffer(path, 2, 1, 1, 40);
         buffer.Append(kDay)[1] = 2.5;
         buffer.Flush(log);
       },
       "solute point files of the unsaturated zone", kAppended},
      {"statistics table head", "qd.stat", false,
       [](DiagnosticsLog& log, modelobject&, const std::string& path) {
         StatisticsTable(log, path).table->WriteHeader("qd", "unsatzon_model", nullptr, 0);
       },
       "statistics tables", kCreated},
      {"statistics table rows", "qd.stat", false,
       [](DiagnosticsLog& log, modelobject&, const std::string& path) {
         StatisticsTable t(log, path);
         t.table->BeginStep();
         t.table->AddCellValue(1, 1, 1, 2.5, 1);
         t.table->EndStep(2020, 1, 3, 12, 0);
         t.table->FlushRows();
       },
       "statistics tables", kAppended},
      {"groundwater point file head", "gw_point.txt", false,
       [](DiagnosticsLog& log, modelobject&, const std::string& path) {
         ControlPointBuffer(path, 2).CreateFile(log, 3, 4);
       },
       "point file of groundwater flow", kCreated},
      {"groundwater point file rows", "gw_point.txt", false,
       [](DiagnosticsLog& log, modelobject&, const std::string& path) {
         ControlPointBuffer buffer(path, 1);
         buffer.Begin(kDay);
         buffer.Append(log);
       },
       "point file of groundwater flow", kAppended},
      {"channel table", "wq_table.001", false,
       [](DiagnosticsLog& log, modelobject&, const std::string& path) {
         ChannelLine line;
         line.Km = 1;
         line.Kf = 3;
         line.Bm = 8;
         line.Bf = 60;
         line.Tm = 0.4;
         line.Mm = 30;
         line.Mf = 15;
         line.L = 5000;
         line.Ac = 150;
         line.I = 0.002;
         ChannelParameters c = ChannelParameters::FromLine(line, TableSettings{1, 2000, 20, 4});
         const WqTable table = BuildWqTable(c, 60, 0, log);
         WriteWqTableFile(log, path, "title\n", c, table);
       }},
      {"lake table", "W_V_Table_07.dat", false,
       [](DiagnosticsLog& log, modelobject&, const std::string& path) {
         const std::string folder = path.substr(0, path.rfind('/') + 1);
         LevelVolumeTable().Write(log, 7, &folder);
       },
       "lake tables (`W_V_Table_NN.dat`)"},
      {"ASCII grid", "grid.asc", true,
       [](DiagnosticsLog&, modelobject& o, const std::string& path) {
         Grid g = o.matrix(1, o.nrows, 1, o.ncols, o.nrows);
         o.WriteGridAsIs(path, g, true, true);
       },
       "grids and stacks"},
      {"binary grid", "grid.bin", true,
       [](DiagnosticsLog&, modelobject& o, const std::string& path) {
         Grid g = o.matrix(1, o.nrows, 1, o.ncols, o.nrows);
         o.WriteGridMasked(path, g, false, true);
       },
       "grids and stacks"},
      {"ASCII stack", "temper.stack", true,
       [](DiagnosticsLog&, modelobject& o, const std::string& path) {
         Stack s = o.Alloc3DMatrix(1, o.nrows, 1, o.ncols, 200, o.nrows);
         o.WriteStack(path, s, 200, true, true);
       },
       "grids and stacks"},
      {"binary stack", "theta.stack", true,
       [](DiagnosticsLog&, modelobject& o, const std::string& path) {
         Stack s = o.Alloc3DMatrix(1, o.nrows, 1, o.ncols, 3, o.nrows);
         o.WriteStack(path, s, 3, false, true);
       },
       "grids and stacks"},
      {"state block", "unsatzon_state.txt_0", true,
       [](DiagnosticsLog& log, modelobject&, const std::string& path) {
         state_file::BlockFile block(log, path, false, "error writing ");
         std::fputs("[unsatzon_model]\n", block.Stream());
         block.Close();
       },
       "state files"},
      {"soil column dump", "MPI_0_heat(4)_dump_row_120_col_57_substep_2_2017030506.dmp", false,
       [](DiagnosticsLog& log, modelobject&, const std::string& path) {
         const kalmo_test::DumpColumn d;
         soil_dump::WriteBinaryDump(log, path, d.state, d.snapshot);
       },
       "dump files"},
      {"soil column dump as text", "MPI_0_heat(4)_dump_row_120_col_57_substep_2_2017030506.dmp_asc",
       false,
       [](DiagnosticsLog& log, modelobject&, const std::string& path) {
         const kalmo_test::DumpColumn d;
         soil_dump::WriteTextDump(log, path, d.state, d.snapshot);
       },
       "dump files"},
  };
  return outputs;
}

// A model object in a scratch working directory, where the file of the
// name leads to /dev/full, which takes no byte (a full disk).
struct FullDisk {
  CapturedLog captured;
  TempDir dir;
  kalmo_test::InDirectory here{dir.path()};
  GridRegistry registry;
  std::unique_ptr<kalmo_test::ClockedModelObject> o = kalmo_test::ModelObjectBuilder(captured.log())
                                                          .Registry(registry.data())
                                                          .Size(100, 100)
                                                          .Corner(0, 0)
                                                          .CellSize(25)
                                                          .Build();
  std::string path;
  explicit FullDisk(const std::string& name) : path(dir.file(name)) {
    EXPECT_EQ(symlink("/dev/full", path.c_str()), 0);
  }
};

TEST(OutputWriteErrors, EveryKindOfOutputStopsWith18NamingTheFileOnAFullDisk) {
  for (const Output& output : Outputs()) {
    SCOPED_TRACE(output.kind);
    FullDisk f(output.name);
    CapturedLog& captured = f.captured;
    EXPECT_EQ(kalmo_test::ThrownCode([&] { output.write(captured.log(), *f.o, f.path); }), 18)
        << captured.console();
    EXPECT_NE(captured.console().find(output.name), std::string::npos) << captured.console();
    if (*output.documented) {
      EXPECT_EQ(kalmo_test::DocumentedOutputCode(output.documented, kWritten), 18);
    }
  }
}

// Each case's file name is taken by a folder, so that the file cannot be
// opened: the code is the one the table gives for its kind, and the entry
// names the file. A point file said which file it could not make, but not
// its name.
TEST(OutputWriteErrors, AnOutputThatCannotBeOpenedStopsWithTheCodeOfItsKind) {
  std::set<std::string> checked;
  for (const Output& output : Outputs()) {
    if (!*output.documented) continue;
    SCOPED_TRACE(output.kind);
    CapturedLog captured;
    TempDir dir;
    kalmo_test::InDirectory here{dir.path()};
    GridRegistry registry;
    std::unique_ptr<modelobject> o =
        kalmo_test::ModelObjectBuilder(captured.log()).Registry(registry.data()).Size(4, 3).Build();
    const std::string path = dir.file(output.name);
    // A file to append to exists; its name then leads to a folder.
    if (output.opening == kAppended) output.write(captured.log(), *o, path);
    std::filesystem::remove(path);
    std::filesystem::create_directory(path);
    const int documented = kalmo_test::DocumentedOutputCode(output.documented, output.opening);
    EXPECT_GT(documented, 0);
    EXPECT_EQ(kalmo_test::ThrownCode([&] { output.write(captured.log(), *o, path); }), documented)
        << captured.console();
    EXPECT_NE(captured.console().find(output.name), std::string::npos) << captured.console();
    checked.insert(output.documented);
  }
  // The special output and the external coupling's files are checked by
  // their own suites.
  for (const std::string& kind : kalmo_test::DocumentedOutputKinds()) {
    if (kind.find("special output") == std::string::npos &&
        kind.find("external coupling") == std::string::npos) {
      EXPECT_TRUE(checked.count(kind)) << kind;
    }
  }
}

}  // namespace

// The disk fills in the middle of a row (a limit of the file's size, as
// `ulimit -f` sets it, stands for the disk): the table and the point file
// keep the rows before it whole, and the run stops with 18. Before, the
// file ended inside the row.
TEST(OutputWriteErrors, RowsReachTheFileWholeOrNotAtAllOnAFullDisk) {
  struct Rows {
    const char* kind;
    // Appends the rows of the hours given, one flush.
    std::function<void(DiagnosticsLog&, const std::string&, int first, int last)> append;
  };
  const std::vector<Rows> writers = {
      {"statistics table",
       [](DiagnosticsLog& log, const std::string& path, int first, int last) {
         StatisticsTable t(log, path);
         for (int hour = first; hour <= last; ++hour) {
           t.table->BeginStep();
           t.table->AddCellValue(1, 1, 1, 2.5, 1);
           t.table->EndStep(2020, 1, 3, hour, 0);
         }
         t.table->FlushRows();
       }},
      {"point file", [](DiagnosticsLog& log, const std::string& path, int first, int last) {
         PointBuffer buffer(path, 4, 1, 3, 56);
         for (int hour = first; hour <= last; ++hour) {
           double* v = buffer.Append(ModelDate{hour, 3, 1, 2020});
           v[1] = 0.25, v[2] = 0.5, v[3] = 0.75;
         }
         buffer.Flush(log);
       }}};
  const auto rows = [](const std::string& text) {
    return std::count(text.begin(), text.end(), '\n');
  };
  for (const Rows& writer : writers) {
    SCOPED_TRACE(writer.kind);
    CapturedLog captured;
    TempDir dir;
    const std::string path = dir.file("rows.txt");
    writer.append(captured.log(), path, 10, 10);
    const std::size_t first = kalmo_test::ReadTextFile(path).size();
    // Room for three rows and half of the fourth of the next flush.
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &limit), 0);
    const rlimit full{first * 9 / 2, limit.rlim_max};
    const auto signal = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &full), 0);
    const int code = kalmo_test::ThrownCode([&] { writer.append(captured.log(), path, 11, 20); });
    setrlimit(RLIMIT_FSIZE, &limit);
    std::signal(SIGXFSZ, signal);
    EXPECT_EQ(code, 18) << captured.console();
    const std::string text = kalmo_test::ReadTextFile(path);
    EXPECT_EQ(text.size(), 4 * first);
    EXPECT_EQ(rows(text), 4);
    EXPECT_EQ(text.back(), '\n');
  }
}

// A file that replaces an earlier version is written beside it and renamed:
// a write that fails half way (its temporary on a full disk) leaves the
// earlier version whole.
TEST(OutputWriteErrors, GridsStacksAndStateFilesKeepTheirEarlierVersionWhenAWriteFails) {
  for (const Output& output : Outputs()) {
    if (!output.replaces) continue;
    SCOPED_TRACE(output.kind);
    CapturedLog captured;
    TempDir dir;
    GridRegistry registry;
    std::unique_ptr<modelobject> o = kalmo_test::ModelObjectBuilder(captured.log())
                                         .Registry(registry.data())
                                         .Size(100, 100)
                                         .Build();
    const std::string path = dir.file(output.name);
    kalmo_test::WriteTextFile(path, "earlier version\n");
    ASSERT_EQ(symlink("/dev/full", (path + ".tmp").c_str()), 0);
    EXPECT_EQ(kalmo_test::ThrownCode([&] { output.write(captured.log(), *o, path); }), 18)
        << captured.console();
    EXPECT_EQ(kalmo_test::ReadTextFile(path), "earlier version\n");
  }
}

// The text log is no result of the run: lines that do not reach it cost a
// WARNING naming the file, and the run goes on.
TEST(OutputWriteErrors, TextLogLinesLostOnAFullDiskCostAWarningNamingTheFile) {
  struct Append {
    const char* kind;
    const char* name;
    std::function<void(DiagnosticsLog&, RegistryHolder&)> write;
  };
  const std::vector<Append> appends = {
      {"a record of the model log", "modell_0.log",
       [](DiagnosticsLog&, RegistryHolder& o) { o.WriteModelLog("filled 3 cells"); }},
      {"a sub-step of many iterations", "modell_0.log",
       [](DiagnosticsLog& log, RegistryHolder&) {
         LogSlowSubStep(log, kIterationLogName, 3, 7, 14, 12, 34, IterationResult{150, 0.25});
       }},
      {"the holes a grid's reading filled", "modell_0.log",
       [](DiagnosticsLog&, RegistryHolder& o) {
         Grid mask = o.matrix(1, o.nrows, 1, o.ncols, o.nrows);
         std::string text = "ncols " + std::to_string(o.ncols) + "\nnrows " +
                            std::to_string(o.nrows) +
                            "\nxllcorner 0\nyllcorner 0\ncellsize 25\nnodata_value -9999\n";
         for (int r = 1; r <= o.nrows; ++r) {
           for (int c = 1; c <= o.ncols; ++c) {
             mask[r][c] = 1;
             text += r == 2 && c == 3 ? "-9999 " : "1 ";
           }
           text += "\n";
         }
         o.RegisterGrid(1, "zones.asc", mask, nullptr, 1, "[zone_grid]", 0, 1, o.nrows);
         kalmo_test::WriteTextFile("holes.asc", text);
         Grid g = nullptr;
         o.ReadGrid("holes.asc", g, 2, true, true, 7.0, false, true, false, false);
         EXPECT_EQ(g[2][3], 7.0);
       }},
  };
  for (const Append& append : appends) {
    SCOPED_TRACE(append.kind);
    FullDisk f(append.name);
    CapturedLog& captured = f.captured;
    EXPECT_EQ(kalmo_test::ThrownCode([&] { append.write(captured.log(), *f.o); }), 0)
        << captured.console();
    EXPECT_NE(captured.console().find(std::string("write error ") + append.name +
                                      ": lines of the text log are lost, the run goes on"),
              std::string::npos)
        << captured.console();
  }
}
