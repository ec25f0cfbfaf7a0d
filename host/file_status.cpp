/*
 * Reports whether a path exists and the size of a regular file, through stat, which follows links.
 */
#include "host/file_status.h"

#include <sys/stat.h>

namespace orvl {

bool fileExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

long long sizeOf(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? static_cast<long long>(st.st_size) : -1;
}

}  // namespace orvl
