/*
 * Agrees on the lowest failing rank by a minimum over all processes, spreads that rank's file
 * name, then ends each process through Fatal.
 */
#include "framework/agreed_stop.h"

#include "framework/broadcast_text.h"
#include "framework/error_codes.h"
#include "framework/fatal_error.h"
#include "framework/parallel.h"

void StopWithFailedFile(DiagnosticsLog& log, const std::string& failed, const std::string& why,
                        const std::string& others) {
  // Size() exceeds every rank, so a process without a failure cannot win the minimum.
  double first = failed.empty() ? Parallel::Size() : Parallel::Rank();
  Parallel::AllReduceMin(&first, 1);
  const std::string named = BroadcastText(failed, static_cast<int>(first));
  if (!failed.empty()) Fatal(log, error_code::kWrite, "write error ", failed, " ! (", why, ")");
  Fatal(log, error_code::kWrite, others, "process ", static_cast<int>(first), " could not place ",
        named);
}
