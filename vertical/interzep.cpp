#include "vertical/interzep.h"

#include "framework/error_word.h"

namespace {

SubModelArgs InterceptionArgs(const SubModelArgs& args) {
  SubModelArgs own = args;
  own.moduleName = interzeptionsmodellklasse::kModuleName;
  return own;
}

}  // namespace

interzeptionsmodellklasse::interzeptionsmodellklasse(int& errorWord, const SubModelArgs& args)
    : teilmodellklasse(InterceptionArgs(args)) {
  WatchFloatingPointErrors();
  CatchIntoErrorWord(*this, errorWord, [this] {
    if (active != 0) RefuseUnavailableModule();
  });
}

void interzeptionsmodellklasse::InitTracers(int& errorWord, int, TracerTable*, StatisticsEntry*,
                                            int) {
  errorWord = 0;
}
