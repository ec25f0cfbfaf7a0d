// Where the shared real apt.dat data is: the folder named by ORVL_REALDATA when
// that is set, otherwise ../shared/realdata beside the source tree. Empty when
// the folder is not there; the tests that use it then skip.
#pragma once
#include <cstdlib>
#include <filesystem>
#include <string>

namespace testutil {

inline std::string realDataDir() {
  const char* env = std::getenv("ORVL_REALDATA");
  const std::string dir = env && *env ? std::string(env) : std::string(ORVL_SOURCE_DIR) + "/../shared/realdata";
  std::error_code ec;
  return std::filesystem::is_directory(dir, ec) ? dir : "";
}

}  // namespace testutil
