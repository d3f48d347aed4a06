#pragma once

namespace util {

// Installs the process's crash-report writer: on SIGSEGV, SIGBUS, SIGFPE,
// SIGILL or SIGABRT, and on std::terminate, it writes a text report (signal,
// faulting address, backtrace of the crashing thread) to
//   <exe_dir>Dump/<base name>[<file version>]-YYYYMMDDhhmmss.dmp
// and lets the process die with the signal's default action. The folder and
// the fixed parts of the name are taken here, once; call it early in main.
void install_crash_report();

// Gives the calling thread an alternate signal stack of its own: the report
// of a stack overflow can only be written on a stack other than the one that
// overflowed, and such a stack belongs to one thread. Every thread the
// framework starts calls it first thing; the stack is freed when the thread
// ends. A thread that has one already (the installing thread) keeps it.
void install_thread_signal_stack();

}  // namespace util
