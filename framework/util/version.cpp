#include "framework/util/version.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <vector>

#ifndef TAPIR_VERSION_STRING
#error "TAPIR_VERSION_STRING must name the project version"
#endif

namespace util {

namespace {

// Every program that can ask for a file version carries its own, so the crash
// report of a service names the build that crashed. "used" keeps it through
// optimisation; file_version_string finds it in a file's bytes.
__attribute__((used)) const char version_marker[] = "TAPIR_FILE_VERSION=" TAPIR_VERSION_STRING;

constexpr char marker_prefix[] = "TAPIR_FILE_VERSION=";
constexpr std::size_t prefix_length = sizeof marker_prefix - 1;
// Longest version text taken after the prefix.
constexpr std::size_t max_version_length = 64;
constexpr std::size_t chunk_size = 1 << 20;

// The text after a prefix when it is a version: digits, points, commas and
// blanks up to a terminating zero, with at least one digit. Anything else
// (for instance the prefix constant above, or stray bytes) is not.
bool version_at(const char* begin, const char* end, std::string& version) {
  const char* p = begin;
  bool digit = false;
  while (p < end && *p != '\0') {
    char c = *p;
    if (c >= '0' && c <= '9') {
      digit = true;
    } else if (c != '.' && c != ',' && c != ' ') {
      return false;
    }
    if (static_cast<std::size_t>(p - begin) >= max_version_length) return false;
    ++p;
  }
  if (p == end || !digit) return false;
  version.assign(begin, p);
  return true;
}

bool find_version(std::ifstream& in, std::string& version) {
  // Chunks overlap by the longest possible marker, so a marker that crosses
  // a chunk border is still seen whole.
  const std::size_t overlap = prefix_length + max_version_length + 1;
  std::vector<char> buffer;
  buffer.reserve(chunk_size + overlap);
  std::vector<char> chunk(chunk_size);
  for (;;) {
    in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    std::streamsize got = in.gcount();
    if (got <= 0) return false;
    buffer.insert(buffer.end(), chunk.data(), chunk.data() + got);
    const char* data = buffer.data();
    const char* end = data + buffer.size();
    const char* p = data;
    for (;;) {
      p = std::search(p, end, marker_prefix, marker_prefix + prefix_length);
      if (p == end) break;
      if (version_at(p + prefix_length, end, version)) return true;
      ++p;
    }
    if (buffer.size() > overlap) buffer.erase(buffer.begin(), buffer.end() - overlap);
    if (!in) return false;
  }
}

}  // namespace

std::wstring file_version_string(const std::filesystem::path& module) {
  std::ifstream in(module, std::ios::binary);
  std::string version;
  if (!in || !find_version(in, version)) return L"0.0.0.0";

  std::wstring result;
  for (char c : version) {
    if (c == ' ') continue;
    result.push_back(c == ',' ? L'.' : static_cast<wchar_t>(c));
  }
  return result;
}

}  // namespace util
