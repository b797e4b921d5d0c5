#pragma once
// The text file of one channel's water-level/discharge table, written once
// at set-up for the user.

#include <string>

#include "routing/channel_table.h"

class DiagnosticsLog;

// printf formatting into a string of the size it needs.
std::string FormatText(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Writes the title line given, the channel's values and the rows; a file
// that cannot be opened is logged and skipped, a write that does not reach
// it stops the run (18).
void WriteWqTableFile(DiagnosticsLog& log, const std::string& fileName, const std::string& title,
                      const ChannelParameters& channel, const WqTable& table);
