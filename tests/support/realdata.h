// Where the shared real apt.dat data is: the folder named by ORVL_REALDATA when
// that is set, otherwise ../shared/realdata beside the source tree. Empty when
// the folder is not there; the tests that use it then skip.
#pragma once
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace testutil {

inline std::string realDataDir() {
  const char* env = std::getenv("ORVL_REALDATA");
  const std::string dir = env && *env ? std::string(env) : std::string(ORVL_SOURCE_DIR) + "/../shared/realdata";
  std::error_code ec;
  return std::filesystem::is_directory(dir, ec) ? dir : "";
}

// Airport blocks of an apt.dat file as the rewrite forms them: rows split at
// "\n" without one trailing "\r", a block from a 1/16/17 row to the next one
// or to "99".
inline std::vector<std::vector<std::string>> aptDatBlocks(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::vector<std::vector<std::string>> blocks;
  bool open = false;
  std::string line;
  while (std::getline(f, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::string code = line.substr(0, line.find(' '));
    if (code == "1" || code == "16" || code == "17") {
      blocks.emplace_back();
      open = true;
    } else if (code == "99") {
      open = false;
    }
    if (open) blocks.back().push_back(line);
  }
  return blocks;
}

}  // namespace testutil
