#include "update/install.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <system_error>
#include <vector>

#include "host/file_status.h"
#include "host/file_work.h"
#include "host/paths.h"
#include "host/process.h"
#include "scenery/files.h"
#include "scenery/restore.h"
#include "update/package_check.h"
#include "update/plugin_copy.h"
#include "update/request_path.h"

namespace fs = std::filesystem;

namespace orvl {
namespace {

constexpr long long kSmallestPackage = 1024;

// The download and the staging folder of one installation, removed when the
// installation ends, however it ends.
struct Leftovers {
  std::string zip, stage;
  ~Leftovers() {
    std::error_code ec;
    fs::remove(zip, ec);
    fs::remove_all(stage, ec);  // does not follow links inside
  }
};

// A regular file, not reached through a link.
bool isPlainFile(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The version file, replaced; a link standing in its place is replaced too,
// never written through.
void writeVersionFile(const std::string& path, const std::string& v) {
  const std::string part = path + ".orvane-part";
  ::unlink(part.c_str());
  const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return;
  const bool ok = ::write(fd, v.data(), v.size()) == static_cast<ssize_t>(v.size());
  if (::close(fd) == 0 && ok && ::rename(part.c_str(), path.c_str()) == 0) return;
  ::unlink(part.c_str());
}

}  // namespace

bool downloadTo(const std::string& host, int port, const std::string& path,
                const std::string& dest, std::string& err,
                const net::DownloadProgress& progress) {
  if (!net::download(host, port, path, dest, progress, err)) return false;  // err is worded there
  const long long size = sizeOf(dest);
  if (size <= 0) {
    std::remove(dest.c_str());
    err = "download failed: " + host + path;
    return false;
  }
  if (size < kSmallestPackage) {
    std::remove(dest.c_str());
    err = "the download was only " + std::to_string(size) + " bytes - that is not a plugin";
    return false;
  }
  return true;
}

bool extractZip(const std::string& archive, const std::string& destDir, std::string& err) {
  // On Debian /usr/bin/tar is GNU tar, which cannot read ZIP: it exits non-zero
  // and the next try runs. bsdtar (libarchive) and unzip read it.
  const std::vector<std::vector<std::string>> tries = {
      {"/usr/bin/tar", "-xf", archive, "-C", destDir},
      {"tar", "-xf", archive, "-C", destDir},
      {"unzip", "-o", "-q", archive, "-d", destDir},
  };
  for (const auto& args : tries) {
    int code = -1;
    if (runQuiet(args, code) && code == 0) return true;
  }
  err = "the download could not be unpacked - this system has no tar that reads a zip, and no unzip";
  return false;
}

bool installPlugin(const std::string& root, const std::string& pluginDir, const std::string& host,
                   int port, const Release& release, const LogFn& log, std::string& err,
                   const net::DownloadProgress& progress, const Trust& trust,
                   const PackageLimits& limits) {
  const std::string& v = release.version;
  // The label becomes part of file names below: refused before anything else.
  if (!safeVersionLabel(v)) {
    err = "the plugin release from " + host + " has a version label that cannot name a file";
    return false;
  }
  if (simRunning(root)) {
    err = "X-Plane is running - close it first (the plugin file is locked while the sim is up)";
    return false;
  }
  if (suppressionState(pluginDir).suppressed) {
    err = "the scenery is still suppressed - restore it before changing the plugin";
    return false;
  }

  const std::string zipName = "Orvane-" + v + ".zip";
  const std::string zip = tempDir() + zipName;
  const std::string stage = tempDir() + "Orvane-" + v + "-stage";
  const std::string package = stage + "/Orvane";
  std::string path;
  if (!releaseRequestPath(release.url, path)) {
    err = std::string("the published download is not on ") + kDefaultHost;
    return false;
  }

  say(log, "Downloading " + v + "...");
  if (!downloadTo(host, port, path, zip, err, progress)) return false;
  // From here every failure removes the download and the staging folder.
  Leftovers leftovers{zip, stage};
  if (!trust.publicKey.empty()) {
    const SigCheck sig = checkRelease(trust.publicKey, kPluginProduct, v, zip, release.signature);
    if (sig != SigCheck::Ok) {
      err = signatureRefusal(sig, "the plugin package", v, host);
      return false;
    }
  }
  if (!checkPackage(zip, zipName, limits, err)) return false;

  // A staging folder left by an earlier run must not lend its files to this
  // package: start it empty.
  std::error_code ec;
  fs::remove_all(stage, ec);
  fs::create_directories(stage, ec);  // a failure shows when unpacking
  say(log, "Unpacking...");
  if (!extractZip(zip, stage, err)) return false;
  // The unpacker may read the archive otherwise than the check did.
  if (!onlyPlainEntries(stage, err)) return false;
  if (!isPlainFile(xplPath(package))) {
    err = "the package did not contain Orvane.xpl";
    return false;
  }

  // From the backup to version.txt the plugin folder changes: closing the
  // launcher waits for this span.
  std::optional<FileWork> work;
  work.emplace();

  // Keep the installed plugin file; on a first installation there is none.
  const std::string xpl = xplPath(pluginDir);
  if (isPlainFile(xpl)) ftg::copyFile(xpl, xpl + ".bak-" + v);

  // The plugin folder's parents may be missing on a fresh X-Plane folder.
  fs::create_directories(pluginDir, ec);
  std::string why;
  if (!copyPackageInto(package, pluginDir, why)) {
    err = "could not write into the plugin folder: " + why;
    return false;
  }
  // A failed write shows as an unknown version later; it does not undo the install.
  writeVersionFile(pluginDir + "/version.txt", v);
  work.reset();
  say(log, "Installed Orvane " + v + ".");
  return true;
}

}  // namespace orvl
