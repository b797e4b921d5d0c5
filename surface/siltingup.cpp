#include "surface/siltingup.h"

#include "framework/diagnostics_log.h"
#include "framework/error_word.h"

namespace {

SubModelArgs SiltingUpArgs(const SubModelArgs& args) {
  SubModelArgs own = args;
  own.moduleName = siltingupclass::kModuleName;
  return own;
}

}  // namespace

siltingupclass::siltingupclass(int& errorWord, const SubModelArgs& args)
    : teilmodellklasse(SiltingUpArgs(args)) {
  CatchIntoErrorWord(*this, errorWord, [this] {
    if (active == 0) return;
    *log << "file "
         << "siltingup"
         << ", compiled at " << __DATE__ << ", " << __TIME__ << "[end-entry]";
    RefuseUnavailableModule();
  });
}

void siltingupclass::InitTracers(int& errorWord, int, TracerTable*, StatisticsEntry*, int) {
  errorWord = 0;
}
