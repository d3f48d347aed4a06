/*
 * Opens an existing POSIX named semaphore made from a Windows-style event name and posts it once,
 * so the program waiting on it sees the start-up signal; the name becomes a slash followed by the
 * UTF-8 form of everything after its first backslash.
 */
#include "framework/util/startup_event.h"

#include <fcntl.h>
#include <semaphore.h>

namespace util {

namespace {

// Picks a 1- to 4-byte UTF-8 form by range. For example, U+00E9 is below 0x800, so it becomes
// 0xC0|(0xE9>>6)=0xC3, then 0x80|(0xE9&0x3F)=0xA9.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// "Global\name" (or "Local\name", or a bare "name") -> "/name".
std::string semaphore_name(const std::wstring& name) {
  // Only the first backslash splits the name: "Global\a\b" gives "/a\b".
  std::wstring::size_type slash = name.find(L'\\');
  std::wstring::size_type begin = slash == std::wstring::npos ? 0 : slash + 1;
  std::string result = "/";
  for (std::wstring::size_type i = begin; i < name.size(); ++i) {
    // Each wchar_t is taken as one whole code point.
    append_utf8(result, static_cast<char32_t>(name[i]));
  }
  return result;
}

}  // namespace

bool set_startup_event(const std::wstring& name) {
  // No O_CREAT: the program waiting for us creates the event.
  sem_t* sem = sem_open(semaphore_name(name).c_str(), 0);
  // A missing semaphore, or any other open failure, posts nothing.
  if (sem == SEM_FAILED) return false;
  sem_post(sem);
  // Closing releases only this handle; the semaphore itself stays for its creator.
  sem_close(sem);
  return true;
}

}  // namespace util
