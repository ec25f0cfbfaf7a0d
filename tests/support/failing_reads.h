// File calls whose reads fail with EIO once `bytes` bytes were read, as a
// failing disk would; every other call is the real one.
#pragma once
#include <cerrno>
#include <cstdint>
#include <memory>

#include "host/durable.h"

namespace testutil {

inline orvl::durable::FsCalls readsFailAfter(int64_t bytes) {
  orvl::durable::FsCalls fs = orvl::durable::realFs();
  auto done = std::make_shared<int64_t>(0);
  fs.read = [bytes, done, real = fs.read](int fd, void* buf, size_t n) -> long {
    if (*done >= bytes) {
      errno = EIO;
      return -1;
    }
    if (static_cast<int64_t>(n) > bytes - *done) n = static_cast<size_t>(bytes - *done);
    const long r = real(fd, buf, n);
    if (r > 0) *done += r;
    return r;
  };
  return fs;
}

}  // namespace testutil
