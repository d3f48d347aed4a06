#pragma once

namespace util {

// Installs the process's crash-report writer: on SIGSEGV, SIGBUS, SIGFPE,
// SIGILL or SIGABRT, and on std::terminate, it writes a text report (signal,
// faulting address, backtrace of the crashing thread) to
//   <exe_dir>Dump/<base name>[<file version>]-YYYYMMDDhhmmss.dmp
// and lets the process die with the signal's default action. The folder and
// the fixed parts of the name are taken here, once; call it early in main.
void install_crash_report();

}  // namespace util
