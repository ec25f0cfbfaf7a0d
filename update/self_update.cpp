/*
 * Downloads, checks and installs a newer launcher executable, or installs bytes handed in
 * directly. selfUpdateAt runs its steps in a fixed order: fetch the release, vet its label,
 * compare versions, refuse a translocated copy, confine the URL to the configured server, require
 * the product word in the path, download into a file created in a WorkFolder beside the own path,
 * check its size, header and signature on one open descriptor, and finally call swapInNew.
 * replaceSelfAt skips the network and the checks and writes the bytes into the same kind of file
 * before the swap. Each refusal returns false with err set.
 */
#include "update/self_update.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "host/fd.h"
#include "host/file_status.h"
#include "host/paths.h"
#include "host/platform.h"
#include "host/work_folder.h"
#include "update/exe_header.h"
#include "update/release.h"
#include "update/request_path.h"
#include "update/self_swap.h"
#include "update/signature.h"

namespace orvl {
namespace {

// Builds smaller than this many bytes are refused as not a launcher.
constexpr long long kSmallestBuild = 100000;

// The folder that holds `path` (a path with no "/" lies in ".").
std::string folderOf(const std::string& path) {
  const size_t cut = path.rfind('/');
  // Examples: "/opt/l" gives "/", "a/b/c" gives "a/b", and "c" gives ".".
  return cut == std::string::npos ? "." : cut == 0 ? "/" : path.substr(0, cut);
}

// With no "/", rfind returns npos and npos + 1 wraps to 0, so the whole path is returned.
std::string baseName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

}  // namespace

bool replaceSelfAt(const std::string& ownPath, const std::string& bytes, std::string& err) {
  if (ownPath.empty()) {
    err = "could not find my own path";
    return false;
  }
  // A leftover ".old" would make swapInNew's hard link to that name fail, so it is cleared first.
  std::remove((ownPath + ".old").c_str());
  // Beside the own path, so that the swap is a rename on one volume.
  const WorkFolder work(folderOf(ownPath));
  const std::string fresh = work / (baseName(ownPath) + ".new");
  // O_EXCL with O_NOFOLLOW needs a fresh name, so any entry already there, a link included, fails
  // the open. Without a work folder fd is -1 and the write is reported as failed.
  const int fd = work.ok() ? ::open(fresh.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0755) : -1;
  bool ok = fd >= 0;
  // Loops over partial writes, retries on EINTR, and treats a zero return as failure.
  for (size_t done = 0; ok && done < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<size_t>(n);
  }
  // A failing close also counts as a failed write.
  if (fd >= 0 && ::close(fd) != 0) ok = false;
  if (!ok) {
    // Names the intended file, or ownPath + ".new" when no work folder could be made.
    err = "could not write " + (work.ok() ? fresh : ownPath + ".new");
    return false;
  }
  return swapInNew(ownPath, fresh, err);
}

bool replaceSelf(const std::string& bytes, std::string& err) {
  return replaceSelfAt(selfPath(), bytes, err);
}

bool selfUpdateAt(const std::string& ownPath, const std::string& host, int port, const LogFn& log,
                  bool& updated, std::string& err, const net::DownloadProgress& progress,
                  const Trust& trust, bool translocated, const std::atomic<bool>* cancel) {
  updated = false;
  const std::string product = platform::launcherProductWord();
  Release release;
  if (!fetchLatest(host, port, release, err, product)) return false;
  // The label goes into the signed statement and the log: refused before anything else.
  if (!safeVersionLabel(release.version)) {
    err = "the launcher release from " + host + " has a version label that cannot name a file";
    return false;
  }
  // An equal or older label returns true with updated still false.
  if (!verNewer(release.version, kLauncherVersion)) return true;  // current
  if (translocated) {
    err = "launcher " + release.version +
          " is out but cannot be installed: macOS runs this launcher from a temporary read-only "
          "copy - move \"Orvane Launcher.app\" into the X-Plane 12 folder with Finder, then start "
          "it again";
    return false;
  }
  if (release.url.empty()) {
    err = "the published launcher has no download";
    return false;
  }
  std::string path;
  // The refusal keeps the server's JSON from pointing the download at another host or port.
  if (!releaseRequestPath(release.url, host, port, path)) {
    err = refusedUrl("the published launcher", release.url, host, port);
    return false;
  }
  // Matches the product word anywhere in the path or query.
  if (path.find(product) == std::string::npos) {
    err = "the server answered with " + path + ", which is not a " + product +
          " build - skipping the launcher update";
    return false;
  }
  // The build is streamed into a private folder beside the own path, so the
  // own path is needed before the download.
  if (ownPath.empty()) {
    err = "could not find my own path";
    return false;
  }
  say(log, "Launcher " + release.version + " is out - updating...");

  // Same clearing as in replaceSelfAt, so the swap can link the old build aside.
  std::remove((ownPath + ".old").c_str());
  const WorkFolder work(folderOf(ownPath));
  const std::string fresh = work / (baseName(ownPath) + ".new");
  // The private folder keeps others out; the build itself gets a program's mode.
  if (!work.ok() || !work.createFile(baseName(fresh), 0755)) {
    err = "could not write " + (work.ok() ? fresh : ownPath + ".new");
    return false;
  }
  net::DownloadLimits limits;
  limits.cancel = cancel;
  std::string dlErr;
  if (!net::download(host, port, path, fresh, progress, dlErr, limits)) {
    // Write failures and cancellation pass through as they are; every other download error gets
    // one generic message.
    err = dlErr.rfind("could not write ", 0) == 0 || dlErr.find("cancelled") != std::string::npos
              ? dlErr
              : "the launcher download failed or was not a launcher";
    return false;
  }
  // Opened once: the header and the signature are checked on the bytes swapped in.
  const Fd file(::open(fresh.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (file.fd < 0 || sizeOf(fresh) < kSmallestBuild) {
    err = "the launcher download failed or was not a launcher";
    return false;
  }
  std::string why;
  // runsHere reads the header through the same descriptor that the signature check hashes.
  if (!runsHere(file.fd, platform::ownExecutableTarget(), why)) {
    err = "that download was not a program for this system: " + why;
    return false;
  }
  // With no key the build is installed unchecked, and the log says so.
  if (trust.publicKey.empty()) {
    say(log, "   unsigned build: the launcher build's signature is not checked");
  } else {
    const SigCheck sig = checkReleaseFd(trust.publicKey, product, release.version, file.fd, release.signature);
    if (sig != SigCheck::Ok) {
      err = signatureRefusal(sig, "the launcher build", release.version, host);
      return false;
    }
  }
  // swapInNew moves the file that the checks above read into place.
  if (!swapInNew(ownPath, fresh, err)) return false;
  updated = true;
  say(log, "Launcher updated to " + release.version + " - restart it to pick it up.");
  return true;
}

bool selfUpdate(const std::string& host, int port, const LogFn& log, bool& updated,
                std::string& err, const net::DownloadProgress& progress,
                const std::atomic<bool>* cancel) {
  const std::string own = selfPath();
  return selfUpdateAt(own, host, port, log, updated, err, progress, Trust(),
                      platform::runsTranslocated(own), cancel);
}

}  // namespace orvl
