// Installing or updating the Orvane plugin from a published release.
//
// The version label V must be safe to use in a file name (safeVersionLabel),
// and the release url must name the configured server (releaseRequestPath).
// Everything temporary lives in a private folder made in the temporary
// folder (host/work_folder.h), removed however the installation ends: the
// package is downloaded there as "Orvane-" + V + ".zip" and opened once;
// with a publisher key, its signature must hold for this product, label and
// file (update/signature.h); the same open file is checked and unpacked by
// one reader into the folder's "stage" (update/package_check.h); and its
// "Orvane" folder is copied over the plugin folder without following links
// (files the package lacks stay; update/plugin_copy.h). The installed plugin
// file is first copied to its name + ".bak-" + V, or, when that name is taken
// by an earlier backup, ".bak-" + V + "~1", "~2", ... Refuses while X-Plane
// runs from the root or while the scenery is suppressed. Failures are
// returned as lower-case texts in `err`; log lines are written only when
// `log` is set.
#pragma once
#include <atomic>
#include <string>

#include "host/log_fn.h"
#include "net/net.h"
#include "update/package_check.h"
#include "update/release.h"
#include "update/signature.h"

namespace orvl {

// Product word of the plugin's releases.
inline constexpr const char* kPluginProduct = "xplane";

// The whole installation. `root` in folder form, `pluginDir` without a
// trailing "/". `progress` follows the package download. New refusals:
//   "the plugin release from " + host + " has a version label that cannot name a file"
//   "the plugin package " + V + " from " + host + " carries no signature"
//   "the plugin package " + V + " from " + host + " does not match its signature"
//   the package check's texts (update/package_check.h)
// `cancel`, when set to true from another thread, aborts the download
// ("the download of " + host + path + " was cancelled").
bool installPlugin(const std::string& root, const std::string& pluginDir, const std::string& host,
                   int port, const Release& release, const LogFn& log, std::string& err,
                   const net::DownloadProgress& progress = {}, const Trust& trust = Trust(),
                   const PackageLimits& limits = PackageLimits(),
                   const std::atomic<bool>* cancel = nullptr);

// Download host:port + path into `dest`, streamed to disk under the download
// limits (net/net.h). An answer under 1024 bytes is refused; after any
// failure no file is left at `dest`.
bool downloadTo(const std::string& host, int port, const std::string& path,
                const std::string& dest, std::string& err,
                const net::DownloadProgress& progress = {}, const std::atomic<bool>* cancel = nullptr);

// The name the backup of plugin file `xpl` takes when version `v` is
// installed: xpl + ".bak-" + v, or the first of "~1", "~2", ... after it that
// no file (or link) has, so that no earlier backup is ever overwritten.
std::string freeBackupName(const std::string& xpl, const std::string& v);

}  // namespace orvl
