#pragma once
// The stop of every process once all have learnt that a file failed on
// some: the failing process names the file and why, every other the lowest
// failing process and its file, and all stop with 18 together.

#include <string>

class DiagnosticsLog;

// Collective. failed is the file that failed here, empty where none did;
// why says what went wrong with it. Logs "write error <failed> ! (<why>)"
// where it failed, "<others>process <n> could not place <file>" elsewhere.
[[noreturn]] void StopWithFailedFile(DiagnosticsLog& log, const std::string& failed,
                                     const std::string& why, const std::string& others);
