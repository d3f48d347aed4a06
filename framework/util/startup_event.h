#pragma once

#include <string>

namespace util {

// Signals a named start-up event that another program created and waits on.
// "Global\name" is the POSIX named semaphore "/name". The semaphore is never
// created here: when it exists it is posted once and closed (true); when it
// does not, nothing happens (false).
bool set_startup_event(const std::wstring& name);

}  // namespace util
