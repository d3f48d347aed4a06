#include "framework/util/text.h"

#include <iconv.h>

#include <cerrno>
#include <cstring>

namespace util {

namespace {

// One iconv descriptor per thread and direction: a descriptor carries the
// state of the conversion in progress, so threads must not share one.
class converter_t {
 public:
  converter_t(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  ~converter_t() {
    if (ok()) iconv_close(cd_);
  }
  converter_t(const converter_t&) = delete;
  converter_t& operator=(const converter_t&) = delete;

  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

  // Converts all of [in, in + size) or nothing: any invalid, incomplete or
  // unrepresentable input fails the whole call.
  bool convert(const char* in, std::size_t size, std::string& out) {
    out.clear();
    if (!ok()) return false;
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);  // fresh state
    char* src = const_cast<char*>(in);
    std::size_t src_left = size;
    char buffer[4096];
    while (src_left > 0) {
      char* dst = buffer;
      std::size_t dst_left = sizeof buffer;
      std::size_t r = iconv(cd_, &src, &src_left, &dst, &dst_left);
      out.append(buffer, dst - buffer);
      if (r == static_cast<std::size_t>(-1)) {
        if (errno == E2BIG) continue;
        out.clear();
        return false;
      }
      // glibc counts characters it could only approximate; those are not
      // exact conversions.
      if (r > 0) {
        out.clear();
        return false;
      }
    }
    char* dst = buffer;
    std::size_t dst_left = sizeof buffer;
    if (iconv(cd_, nullptr, nullptr, &dst, &dst_left) == static_cast<std::size_t>(-1)) {
      out.clear();
      return false;
    }
    out.append(buffer, dst - buffer);
    return true;
  }

 private:
  iconv_t cd_;
};

}  // namespace

std::wstring utf8_to_wide(const std::string& utf8) {
  if (utf8.empty()) return {};
  thread_local converter_t converter("WCHAR_T", "UTF-8");
  std::string bytes;
  if (!converter.convert(utf8.data(), utf8.size(), bytes)) return {};
  std::wstring wide(bytes.size() / sizeof(wchar_t), L'\0');
  std::memcpy(wide.data(), bytes.data(), wide.size() * sizeof(wchar_t));
  return wide;
}

std::string wide_to_gbk(const std::wstring& wide) {
  if (wide.empty()) return {};
  thread_local converter_t converter("CP936", "WCHAR_T");
  std::string gbk;
  if (!converter.convert(reinterpret_cast<const char*>(wide.data()),
                         wide.size() * sizeof(wchar_t), gbk)) {
    return {};
  }
  return gbk;
}

}  // namespace util
