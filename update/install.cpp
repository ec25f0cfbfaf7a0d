#include "update/install.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <system_error>

#include "host/fd.h"
#include "host/file_status.h"
#include "host/file_work.h"
#include "host/paths.h"
#include "host/process.h"
#include "host/work_folder.h"
#include "scenery/files.h"
#include "scenery/restore.h"
#include "update/package_check.h"
#include "update/plugin_copy.h"
#include "update/request_path.h"

namespace fs = std::filesystem;

namespace orvl {
namespace {

constexpr long long kSmallestPackage = 1024;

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

std::string freeBackupName(const std::string& xpl, const std::string& v) {
  const std::string base = xpl + ".bak-" + v;
  std::string name = base;
  struct stat st;
  for (int n = 1; ::lstat(name.c_str(), &st) == 0; ++n) name = base + "~" + std::to_string(n);
  return name;
}

bool downloadTo(const std::string& host, int port, const std::string& path,
                const std::string& dest, std::string& err,
                const net::DownloadProgress& progress, const std::atomic<bool>* cancel) {
  net::DownloadLimits limits;
  limits.cancel = cancel;
  if (!net::download(host, port, path, dest, progress, err, limits)) return false;  // err is worded there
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

bool installPlugin(const std::string& root, const std::string& pluginDir, const std::string& host,
                   int port, const Release& release, const LogFn& log, std::string& err,
                   const net::DownloadProgress& progress, const Trust& trust,
                   const PackageLimits& limits, const std::atomic<bool>* cancel) {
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
  std::string path;
  if (!releaseRequestPath(release.url, host, port, path)) {
    err = refusedUrl("the published download", release.url, host, port);
    return false;
  }

  // The download and the staging folder live in a private folder of the
  // temporary folder, removed however the installation ends.
  const WorkFolder work(tempDir());
  if (!work.ok()) {
    err = work.error();
    return false;
  }
  const std::string zipName = "Orvane-" + v + ".zip";
  const std::string zip = work / zipName;
  const std::string stage = work / "stage";
  const std::string package = stage + "/Orvane";
  if (!work.createFile(zipName) || ::mkdir(stage.c_str(), 0700) != 0) {
    err = "could not write " + zip;
    return false;
  }

  say(log, "Downloading " + v + "...");
  if (!downloadTo(host, port, path, zip, err, progress, cancel)) return false;
  // Opened once: the bytes whose signature is checked are the bytes unpacked.
  const Fd file(::open(zip.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (file.fd < 0) {
    err = "could not read " + zip;
    return false;
  }
  if (trust.publicKey.empty()) {
    say(log, "   unsigned build: the package's signature is not checked");
  } else {
    const SigCheck sig = checkReleaseFd(trust.publicKey, kPluginProduct, v, file.fd, release.signature);
    if (sig != SigCheck::Ok) {
      err = signatureRefusal(sig, "the plugin package", v, host);
      return false;
    }
  }

  say(log, "Unpacking...");
  if (!unpackPackage(file.fd, zipName, stage, limits, err)) return false;
  if (!onlyPlainEntries(stage, err)) return false;
  if (!isPlainFile(xplPath(package))) {
    err = "the package did not contain Orvane.xpl";
    return false;
  }

  // From the backup to version.txt the plugin folder changes: closing the
  // launcher waits for this span.
  std::optional<FileWork> busy;
  busy.emplace();

  // Keep the installed plugin file under a name no earlier backup has; on a
  // first installation there is none.
  const std::string xpl = xplPath(pluginDir);
  if (isPlainFile(xpl)) ftg::copyFile(xpl, freeBackupName(xpl, v));

  // The plugin folder's parents may be missing on a fresh X-Plane folder.
  std::error_code ec;
  fs::create_directories(pluginDir, ec);
  std::string why;
  if (!copyPackageInto(package, pluginDir, why)) {
    err = "could not write into the plugin folder: " + why;
    return false;
  }
  // A failed write shows as an unknown version later; it does not undo the install.
  writeVersionFile(pluginDir + "/version.txt", v);
  busy.reset();
  say(log, "Installed Orvane " + v + ".");
  return true;
}

}  // namespace orvl
