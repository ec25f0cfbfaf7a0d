/*
 * Turns the scenery pack list into apt.dat paths. candidates reads each "SCENERY_PACK " line,
 * strips trailing slashes and spaces, maps the global airports token to the global file, and
 * builds every other path either as given or under the root. Both aptDatFilesInOrder versions keep
 * the candidates that exist and append the global file when the list never placed it; the version
 * with err reports failures through existsOrErr. aptDatBackupsInOrder instead keeps the paths
 * whose file is gone but whose backup remains.
 */
#include "scenery/pack_order.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>

#include "scenery/files.h"
#include "host/file_status.h"
#include "host/text.h"

namespace ftgdb {

namespace {

const char* const kGlobalAirports = "Global Scenery/Global Airports/Earth nav data/apt.dat";
const char* const kPackList = "Custom Scenery/scenery_packs.ini";
const char* const kPackAptDat = "/Earth nav data/apt.dat";
const std::string kPackPrefix = "SCENERY_PACK ";

// One candidate apt.dat path per usable line of the pack list, in line order.
std::vector<std::string> candidates(const std::string& root, std::string* err = nullptr) {
  std::vector<std::string> out;
  std::ifstream f(root + kPackList, std::ios::binary);
  if (!f) {
    // An error is set only when the list exists but cannot be opened; a missing list is not an
    // error and gives no candidates.
    if (err && errno != ENOENT && orvl::fileExists(root + kPackList))
      *err = "could not read " + root + kPackList + " (" + std::strerror(errno) + ")";
    return out;
  }
  std::string line;
  while (std::getline(f, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.compare(0, kPackPrefix.size(), kPackPrefix) != 0) continue;
    std::string rest = line.substr(kPackPrefix.size());
    while (!rest.empty() && (rest.back() == '/' || rest.back() == ' ')) rest.pop_back();
    if (rest.empty()) continue;
    if (rest == "*GLOBAL_AIRPORTS*") {
      out.push_back(root + kGlobalAirports);
      continue;
    }
    std::replace(rest.begin(), rest.end(), '\\', '/');
    // A colon, as in a drive letter, or a leading slash marks an absolute path, which is used as
    // is. Example: "Custom Scenery/KSEA/" is trimmed and becomes root + "Custom Scenery/KSEA/Earth
    // nav data/apt.dat".
    bool absolute = rest.find(':') != std::string::npos || rest[0] == '/';
    out.push_back((absolute ? rest : root + rest) + kPackAptDat);
  }
  if (err && f.bad()) *err = "could not read " + root + kPackList;
  return out;
}

// Whether `path` exists; an error other than "not there" goes to `err`.
bool existsOrErr(const std::string& path, std::string& err) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) return true;
  // Only the first error is kept, so err names the earliest path that failed.
  if (errno != ENOENT && errno != ENOTDIR && err.empty())
    err = "could not query " + path + " (" + std::strerror(errno) + ")";
  return false;
}

}  // namespace

std::vector<std::string> aptDatFilesInOrder(const std::string& root) {
  std::vector<std::string> out;
  for (const auto& c : candidates(root))
    if (orvl::fileExists(c)) out.push_back(c);
  const std::string global = root + kGlobalAirports;
  if (!orvl::listed(out, global) && orvl::fileExists(global)) out.push_back(global);
  return out;
}

std::vector<std::string> aptDatFilesInOrder(const std::string& root, std::string& err) {
  err.clear();
  std::vector<std::string> out;
  for (const auto& c : candidates(root, &err))
    if (existsOrErr(c, err)) out.push_back(c);
  const std::string global = root + kGlobalAirports;
  if (!orvl::listed(out, global) && existsOrErr(global, err)) out.push_back(global);
  return out;
}

std::vector<std::string> aptDatBackupsInOrder(const std::string& root) {
  std::vector<std::string> out;
  auto consider = [&](const std::string& c) {
    if (orvl::fileExists(c + ".orvane-orig") && !orvl::fileExists(c) && !orvl::listed(out, c)) out.push_back(c);
  };
  for (const auto& c : candidates(root)) consider(c);
  consider(root + kGlobalAirports);
  return out;
}

}  // namespace ftgdb
