// The launcher's update of its own executable.
//
// A newer published build (product word of this platform, version above
// kLauncherVersion, a label safeVersionLabel accepts, a url on the configured
// server) is downloaded as own name + ".new" into a private folder made
// beside the own path (host/work_folder.h), opened once and checked there
// (at least 100000 bytes; a header that parses as a program for this system
// and the running architecture, update/exe_header.h: "that download was not
// a program for this system: " + why; and with a publisher key the release
// signature over product, label, size and SHA-256: "the launcher build " + V +
// " from " + host + " carries no signature" / " does not match its
// signature") and swapped in; the old
// build stays as own path + ".old" until the next start sweeps it. The own
// path never goes missing: the old build is kept aside by a hard link and the
// new one renamed over the own path in one step (a rename aside is the
// fallback where hard links are impossible). The running launcher goes on
// running; the new build takes effect at the next start.
#pragma once
#include <atomic>
#include <string>

#include "host/log_fn.h"
#include "net/net.h"
#include "update/signature.h"

namespace orvl {

// False on an error (`err` set); true when the launcher is current or was
// updated, `updated` telling which. `progress` follows the build's download.
// `cancel`, set from another thread, aborts the download.
bool selfUpdate(const std::string& host, int port, const LogFn& log, bool& updated,
                std::string& err, const net::DownloadProgress& progress = {},
                const std::atomic<bool>* cancel = nullptr);

// Put `bytes` in place of the own executable, keeping the old one as ".old".
bool replaceSelf(const std::string& bytes, std::string& err);

// The same two acting on `ownPath` instead of orvl::selfPath() (for tests;
// an empty path is refused as "could not find my own path").
// `trust` gives the key to check with (the built-in one by default). A
// `translocated` launcher (run by macOS from a read-only temporary copy)
// refuses a newer build before anything is written.
bool selfUpdateAt(const std::string& ownPath, const std::string& host, int port, const LogFn& log,
                  bool& updated, std::string& err, const net::DownloadProgress& progress = {},
                  const Trust& trust = Trust(), bool translocated = false,
                  const std::atomic<bool>* cancel = nullptr);
bool replaceSelfAt(const std::string& ownPath, const std::string& bytes, std::string& err);

}  // namespace orvl
