// Installing or updating the Orvane plugin from a published release.
//
// The version label V must be safe to use in a file name (safeVersionLabel).
// The package is downloaded into the temporary folder as "Orvane-" + V +
// ".zip"; with a publisher key, its signature must hold for this product,
// label and file (update/signature.h); its listing is checked
// (update/package_check.h); it is unpacked into "Orvane-" + V + "-stage",
// which must then hold only plain files and folders; and its "Orvane" folder
// is copied over the plugin folder without following links (files the
// package lacks stay; update/plugin_copy.h). The installed plugin file is
// first copied to its name + ".bak-" + V. Refuses while X-Plane runs from the
// root or while the scenery is suppressed. The download and the staging
// folder are removed however the installation ends. Failures are returned
// as lower-case texts in `err`; log lines are written only when `log` is set.
#pragma once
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
bool installPlugin(const std::string& root, const std::string& pluginDir, const std::string& host,
                   int port, const Release& release, const LogFn& log, std::string& err,
                   const net::DownloadProgress& progress = {}, const Trust& trust = Trust(),
                   const PackageLimits& limits = PackageLimits());

// Download host:port + path into `dest`, streamed to disk under the download
// limits (no whole-transfer limit). An answer under 1024 bytes is refused;
// after any failure no file is left at `dest`.
bool downloadTo(const std::string& host, int port, const std::string& path,
                const std::string& dest, std::string& err,
                const net::DownloadProgress& progress = {});

// Unpack a ZIP archive into `destDir` with the first of "/usr/bin/tar",
// "tar" (search path) and "unzip" that runs and exits with status 0.
bool extractZip(const std::string& archive, const std::string& destDir, std::string& err);

}  // namespace orvl
