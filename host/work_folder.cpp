/*
 * Makes and removes private working folders. The constructor asks mkdtemp for a fresh folder and
 * keeps either its path or an error text. The destructor removes the whole tree, and createFile
 * makes files inside it only when the name is new. sweepWorkFolders clears folders of the same
 * name pattern from a parent folder.
 */
#include "host/work_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace orvl {

WorkFolder::WorkFolder(const std::string& parent) {
  std::string dir = parent;
  // The slash is added only when missing, so "/tmp" and "/tmp/" give the same template; an empty
  // parent leaves the template relative to the working directory.
  if (!dir.empty() && dir.back() != '/') dir += '/';
  std::string tmpl = dir + kWorkPrefix + "XXXXXX";
  // mkdtemp rewrites the six X in place in the string's own buffer, so on success tmpl already
  // holds the created folder's name.
  if (::mkdtemp(tmpl.data()))
    path_ = tmpl;
  else
    error_ = "could not make a private folder in " + dir + ": " + std::system_category().message(errno);
}

WorkFolder::~WorkFolder() {
  if (path_.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);  // removes links, never what they point at
}

bool WorkFolder::createFile(const std::string& name, unsigned mode) const {
  const std::string p = *this / name;
  const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd < 0) return false;
  return ::close(fd) == 0;
}

int sweepWorkFolders(const std::string& parent) {
  DIR* d = ::opendir(parent.c_str());
  if (!d) return 0;
  std::string dir = parent;
  if (!dir.empty() && dir.back() != '/') dir += '/';
  const size_t prefixLen = std::strlen(kWorkPrefix);
  int removed = 0;
  while (dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    // Only names of exactly the prefix plus six characters are taken, the length mkdtemp's
    // template gives, so "orvane-work-abc" or a longer name is skipped.
    if (name.size() != prefixLen + 6 || name.compare(0, prefixLen, kWorkPrefix) != 0) continue;
    struct stat st;
    const std::string p = dir + name;
    // lstat rather than stat, so a link named like a work folder is not followed, and another
    // user's folder is left alone.
    if (::lstat(p.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) continue;
    std::error_code ec;
    std::filesystem::remove_all(p, ec);
    // A folder counts only when remove_all reported no error; a partly removed one is not counted.
    if (!ec) ++removed;
  }
  ::closedir(d);
  return removed;
}

}  // namespace orvl
