#pragma once
// What every reader harness shares: a scratch directory for the input file
// and the log, and the rule that a malformed input ends in an orderly way,
// with a FATAL entry and one of the reader's codes, or not at all.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>

#include "framework/diagnostics_log.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace kalmo_fuzz {

// The input written as the named file of the process's scratch directory.
std::string WriteInput(const std::uint8_t* data, std::size_t size, const std::string& name);
std::string ScratchPath(const std::string& name);

// A fresh log for one input, valid until the next input or the end of
// ExpectOrderlyEnd after a thrown code.
DiagnosticsLog& FreshLog();

// Whether the input is a GIF whose logical screen exceeds 2^22 pixels. A few
// bytes declare a screen of up to 65535 x 65535 pixels, which the reader
// decodes pixel by pixel; the harnesses leave such screens out so that a run
// measures the decoder, not the time of one large screen.
bool LargeGifScreen(const std::uint8_t* data, std::size_t size);

// Runs the reading. A thrown code must be one of codes and come after a
// FATAL entry; anything else aborts, which is what the fuzzer reports.
void ExpectOrderlyEnd(const std::function<void()>& reading, std::initializer_list<int> codes);

}  // namespace kalmo_fuzz
