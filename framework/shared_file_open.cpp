/*
 * Wraps a collective file open so that a shortage of memory on any process stops them all with one
 * shared message, while other failures return false to the caller.
 */
#include "framework/shared_file_open.h"

#include "framework/broadcast_text.h"
#include "framework/collective_section.h"
#include "framework/error_codes.h"
#include "framework/fatal_error.h"
#include "framework/memory_room.h"

bool OpenSharedFile(DiagnosticsLog& log, Parallel::SharedFile& file, const std::string& path,
                    Parallel::SharedFile::Mode mode, const std::string& name) {
  if (file.Open(path, mode)) return true;
  // Every process learnt of the failure in the open.
  collective_section::Agree();
  if (!file.ShortOfMemoryAnywhere()) return false;
  // The lowest process without room speaks for all.
  const int processes = Parallel::Size();
  // A process with room enters the process count, which no rank reaches: of 4 processes with 1 and
  // 3 short, the minimum of 4, 1, 4, 3 is 1.
  double first = file.ShortOfMemory() ? Parallel::Rank() : processes;
  Parallel::AllReduceMin(&first, 1);
  std::string text;
  if (file.ShortOfMemory())
    text = AllocationShortfall("the run", "the buffers the MPI library takes to open " + name,
                               Parallel::SharedFile::OpenMemory());
  const int rank = first < processes ? static_cast<int>(first) : 0;
  Fatal(log, error_code::kNoMemory, "memory allocation error of process ", rank, ": ",
        BroadcastText(text, rank), ": ", kMemoryRemedies);
}
