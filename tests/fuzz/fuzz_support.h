// What the fuzz targets share: a private folder for the files they read, the
// file calls whose reads return at most a given number of bytes, and a check
// that stops the run (libFuzzer keeps the input) when a property fails.
#pragma once
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "host/durable.h"

namespace fuzz {

// Fails the run with `what` when `ok` is false.
inline void check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "property failed: %s\n", what);
  std::abort();
}

// A folder of this process, made once (in /dev/shm when there is one) and
// removed when the process exits.
inline const std::string& folder() {
  static const std::string dir = [] {
    std::string t = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : (getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp");
    t += "/orvane-fuzz-XXXXXX";
    if (!mkdtemp(t.data())) std::abort();
    return t;
  }();
  static const bool removed = std::atexit([] {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }) == 0;
  (void)removed;
  return dir;
}

inline void writeFile(const std::string& path, const uint8_t* data, size_t size) {
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data),
                                                                static_cast<std::streamsize>(size));
}

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Reads of 1 to 4,093 bytes, as the first two bytes of an input choose; the
// input then starts after them.
inline size_t readCap(const uint8_t*& data, size_t& size) {
  if (size < 2) return 4093;
  const size_t cap = 1 + (static_cast<size_t>(data[0]) << 8 | data[1]) % 4093;
  data += 2;
  size -= 2;
  return cap;
}

inline orvl::durable::FsCalls cappedReads(size_t cap) {
  orvl::durable::FsCalls fs = orvl::durable::realFs();
  fs.read = [cap, real = fs.read](int fd, void* buf, size_t n) { return real(fd, buf, n < cap ? n : cap); };
  return fs;
}

}  // namespace fuzz
