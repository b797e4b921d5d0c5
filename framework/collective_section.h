#pragma once
// A collective section: code in which every process meets the others (grids
// and stacks written or read together, exchanges, reductions, the renames of
// the run's end). A process that left one alone by a failure would leave the
// others waiting for it at their next meeting for ever. So a failure leaves a
// section only as one of two kinds:
// - agreed: every process learnt of it at an agreement (FailedAnywhere) and
//   leaves the section with it, together;
// - alone: any other, in a job of several processes, ends the job at once:
//   the process logs its FATAL entry (exhausted memory named as such),
//   removes the temporaries of the run's end it knows of and aborts every
//   process with the failure's code, through the program's own ending.
// No destructor calls a collective: destructors run while a failure unwinds.

#include <string_view>

class DiagnosticsLog;

namespace collective_section {

// How the program ends the job with a code (its top-level abort, which logs
// the code and aborts every process), and the log a lone failure's entry
// goes to; without them the job is aborted, the entry going to stderr.
using Ending = void (*)(int code);
void SetEnding(DiagnosticsLog* log, Ending ending);

// Every process has learnt of a failure: the sections open now let it pass.
void Agree();
unsigned long Agreements();

// Called where a failure is handled: its code, its FATAL entry logged where
// the code that threw it logged none (exhausted memory, while what and
// object). Throws nothing, so that the failure reaches the agreement after
// its handler even where no memory is left for the entry.
int CodeOfFailure(std::string_view what, std::string_view object = {}) noexcept;

// The failure being handled leaves a section alone unless an agreement came
// since the section began (agreedBefore); alone in a job of several
// processes, it ends the job and does not return.
void LeaveByFailure(std::string_view what, unsigned long agreedBefore);

}  // namespace collective_section

// Runs body as a collective section; what names its work in the entry of a
// failure ("writing output/zones.$rca").
template <typename Body>
decltype(auto) InCollectiveSection(std::string_view what, Body&& body) {
  const unsigned long agreed = collective_section::Agreements();
  try {
    return body();
  } catch (...) {
    collective_section::LeaveByFailure(what, agreed);
    throw;
  }
}
