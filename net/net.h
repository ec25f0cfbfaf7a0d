// The launcher's only road to the publisher's server.
//
// One libcurl easy handle serves every API request of the process, one at a
// time; its connection cache keeps the server connection open between
// requests. A download has a handle of its own. Nothing
// here logs or words an error for the user: callers do that.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>

namespace orvl {
// Built-in server host, used unless --host says otherwise. A reserved name that
// can never reach a real server, so nothing leaves the machine by accident.
inline constexpr const char* kDefaultHost = "updates.orvane.invalid";
inline constexpr int kDefaultPort = 443;
}  // namespace orvl

namespace net {

// "https://" + host + path on port 443; "http://" + host + path on port 80;
// "http://" + host + ":" + port + path on any other port. The path is used as
// given (query values are the caller's to encode).
std::string url(const std::string& host, int port, const std::string& path);

// The largest answer `get` takes when its caller names no smaller cap.
inline constexpr size_t kMaxAnswerBytes = size_t(64) << 20;

// GET host:port + path into `body`. True when the transfer completed with a 2xx
// status. https on port 443, plain http on any other port; 4 s whole-transfer limit.
// A transport failure is retried once on a fresh connection; an answer never is.
// A non-empty token is sent as "Authorization: Bearer <token>". `note`, when
// given, receives what the caller's "no answer" message should add: " (the
// server's certificate is not trusted)" when TLS refused the server's
// certificate, empty otherwise.
// The body is capped at `maxBody` bytes as decoded (a gzip answer counts by
// what it unpacks to): a longer answer is cut off at once, not retried, and
// fails with `tooLarge` set and an empty body.
bool get(const std::string& host, int port, const std::string& path, std::string& body,
         const std::string& token, size_t maxBody, bool& tooLarge, std::string* note = nullptr);
// The same capped at kMaxAnswerBytes.
bool get(const std::string& host, int port, const std::string& path, std::string& body,
         const std::string& token, std::string* note = nullptr);

// Limits of a download. It is given up when it moves less than lowSpeedBytes
// per second, judged over lowSpeedSeconds, and when the whole transfer takes
// longer than wholeTransferSeconds: the time to fetch maxBytes at
// minAverageBytes a second (plus the connect time), at most maxSeconds. So a
// server that drips just above the low-speed floor is cut off too.
// Opens `path` for writing, emptied or created (mode 0644), refusing a
// symbolic link in its place, so that a link planted in a shared temporary
// folder cannot redirect a download. `mode` is ignored.
std::FILE* openForDownload(const char* path, const char* mode);

// `maxBytes` caps the file: a longer answer (announced or sent) fails.
// `open` opens the destination for each attempt (a seam for tests).
struct DownloadLimits {
  long connectSeconds = 2;
  long lowSpeedBytes = 1024;
  long lowSpeedSeconds = 20;
  long long maxBytes = 256LL << 20;
  long long minAverageBytes = 50 * 1000;
  long maxSeconds = 30 * 60;
  // Set to true from another thread (the window's Cancel): the download ends
  // within about a second.
  const std::atomic<bool>* cancel = nullptr;
  std::FILE* (*open)(const char*, const char*) = openForDownload;
};

// connectSeconds + maxBytes / minAverageBytes (rounded up), at most maxSeconds.
long wholeTransferSeconds(const DownloadLimits& limits);

// Called as data arrives: bytes written so far, and the announced size or -1
// when the server did not announce one.
using DownloadProgress = std::function<void(long long soFar, long long total)>;

// GET host:port + path straight into `destFile` (replaced), written as it arrives.
// Same URL rule as `get`, but a libcurl handle of its own, so that requests
// through `get` never wait behind a download; redirects are not followed and
// only a 2xx answer counts. A transport failure before any byte of the body arrived is
// retried once on a fresh connection. On failure `err` says what went wrong and
// no partial file is left at `destFile`:
//   "could not write " + destFile          the file could not be created or written
//   "download failed: " + host + path      no 2xx answer, or the transfer broke off
//                                          (+ the certificate note of `get`, or
//                                          " (not done within " + N + " s)")
//   "the download of " + host + path + " was cancelled"
//   "the download from " + host + path + " is larger than " + N + " MiB" (or
//                                          N + " bytes" for a cap of no whole MiB)
bool download(const std::string& host, int port, const std::string& path,
              const std::string& destFile, const DownloadProgress& progress, std::string& err,
              const DownloadLimits& limits = DownloadLimits());

}  // namespace net
