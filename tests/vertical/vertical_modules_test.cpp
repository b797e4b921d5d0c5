// What the four sub-models of radiation correction, evapotranspiration,
// interception and irrigation share in this version: a switched-off
// module is built and answers without effect, a switched-on irrigation
// insists on the soil's grids, a missing section stops the run, and each
// of them watches for floating-point errors.
#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <memory>
#include <string>

#include "framework/interrupt_signals.h"
#include "submodel_base/lake_settings.h"
#include "vertical/etpetr.h"
#include "vertical/expokorr.h"
#include "vertical/interzep.h"
#include "vertical/irrigate.h"
#include "vertical_module_fixture.h"

namespace {

using kalmo_test::ModuleSettings;

// Lets one loop run the same checks on modules of different classes: the section name serves as
// control-file heading, expected module name and failure label, and the factory hides the
// constructor's differences.
struct Kind {
  const char* section;
  // The application sets up the tracers of this module.
  bool tracers;
  // Hands back the base class pointer, so the tests reach each module through teilmodellklasse;
  // the constructor reports its result through the int reference.
  std::function<std::unique_ptr<teilmodellklasse>(int&, const SubModelArgs&)> make;
};

// The order matters: the irrigation test picks its entry by index 3, so a new entry belongs at the
// end.
const Kind kKinds[] = {
    {"radiation_correction", false,
     [](int& e, const SubModelArgs& a) { return std::make_unique<expokorrklasse>(e, a); }},
    {"evapotranspiration", false,
     [](int& e, const SubModelArgs& a) {
       return std::make_unique<verdunstungsmodellklasse>(e, a);
     }},
    {"interception_model", true,
     [](int& e, const SubModelArgs& a) {
       return std::make_unique<interzeptionsmodellklasse>(e, a);
     }},
    {"irrigation", true,
     [](int& e, const SubModelArgs& a) {
       return std::make_unique<irrigationclass>(e, a, nullptr);
     }},
};

// Every module's section in one control file, each with the same head.
std::string ControlText(const std::string& head, const std::string& left = "") {
  // An unrelated section comes first, so each module has to find its own heading rather than read
  // from the top.
  std::string text = "[other]\n1\n";
  for (const Kind& k : kKinds)
    if (k.section != left) {
      text += '[';
      text += k.section;
      text += "]\n";
      text += head;
    }
  return text;
}

TEST(VerticalModules, SwitchedOffModulesAreBuiltAndStayWithoutEffect) {
  for (const Kind& k : kKinds) {
    ModuleSettings s;
    s.Control(ControlText("0 switch\n60 interval\n"));
    const int freeEntry = s.reader.d->FirstFreeGridEntry();
    // Starts at a value other than 0, so the check below passes only if the constructor itself
    // writes the 0.
    int errorWord = 99;
    auto module = k.make(errorWord, s.args);
    EXPECT_EQ(errorWord, 0) << k.section;
    EXPECT_EQ(module->IsActive(), 0);
    EXPECT_EQ(module->name, k.section);
    EXPECT_FALSE(module->controlFile.IsOpen()) << k.section;

    // No tracer structures, and the step announces nothing.
    if (k.tracers) {
      TracerTable tracers(2);
      // Again a nonzero start: InitTracers must reset it to 0, and tracerCount must stay 0
      // although a table for two tracers is passed.
      errorWord = 5;
      module->InitTracers(errorWord, 1, &tracers, nullptr, 0);
      EXPECT_EQ(errorWord, 0) << k.section;
      EXPECT_EQ(module->tracerCount, 0) << k.section;
    }
    // Taken after construction, so that only output from RunStep can make the comparison fail.
    const std::string before = s.Console();
    module->RunStep(12, 3, 4, 2001);
    EXPECT_EQ(s.Console(), before) << k.section;
    EXPECT_EQ(s.reader.d->FirstFreeGridEntry(), freeEntry) << k.section;

    module->FreeTracers();
    module->Cleanup();
    EXPECT_NE(s.Console().find("deleting module " + std::string(k.section)), std::string::npos);
  }
}

TEST(VerticalModules, SwitchedOnIrrigationNeedsTheSoilGrids) {
  // A negative switch counts as on too: both heads must end in the same error.
  for (const char* head : {"1 switch\n60 interval\n", "-1 switch\n60 interval\n"}) {
    ModuleSettings s;
    s.Control(ControlText(std::string(head) + "gw.txt 0\nsw.txt 0\n"));
    int errorWord = 0;
    auto module = kKinds[3].make(errorWord, s.args);
    // Here the constructor returns with the error in errorWord, whereas a missing section throws
    // its code.
    EXPECT_EQ(errorWord, 33) << head;
    EXPECT_FALSE(module->controlFile.IsOpen());
    EXPECT_NE(s.Console().find("precipitation not found in memory"), std::string::npos)
        << s.Console();
  }
}

TEST(VerticalModules, MissingSectionStopsTheRunWith17) {
  for (const Kind& k : kKinds) {
    ModuleSettings s;
    // Leaves out just the section of the module under test; the other three stay, so the message
    // must name the right one.
    s.Control(ControlText("0\n60\n", k.section));
    int errorWord = 0;
    EXPECT_EQ(kalmo_test::ThrownCode([&] { k.make(errorWord, s.args); }), 17) << k.section;
    EXPECT_NE(s.Console().find("error in control file, [" + std::string(k.section) + "]"),
              std::string::npos)
        << s.Console();
  }
}

TEST(VerticalModules, EveryModuleWatchesForFloatingPointErrors) {
  // Must come before the raise below, since an unhandled SIGFPE would end the test process.
  InstallFloatingPointHandler();
  for (const Kind& k : kKinds) {
    // Clears what the previous round's signal may have left, so each module is tested on its own
    // signal.
    ClearFloatingPointErrorPending();
    ModuleSettings s;
    s.Control(ControlText("0\n60\n"));
    int errorWord = 0;
    auto module = k.make(errorWord, s.args);
    std::raise(SIGFPE);
    module->ReportFloatingPointError(1, 2, 3, 4, 0, 0, 0, 0, 0);
    EXPECT_EQ(module->FloatingPointErrorFlag(), 2) << k.section;
  }
  // The last round raised a signal as well; clearing here keeps it from reaching later tests in
  // the same process.
  ClearFloatingPointErrorPending();
}

}  // namespace
