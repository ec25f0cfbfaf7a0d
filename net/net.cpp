// HTTP over one shared libcurl easy handle, one request at a time.
#include "net/net.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>

namespace net {
namespace {

// Created on first use and kept for the life of the process.
std::once_flag g_curlOnce;
std::mutex g_curlMtx;  // held for a whole request, its retry included
CURL* g_curl = nullptr;

constexpr const char* kUserAgent = "Orvane/1.0";

// The body of one request and its cap.
struct Capped {
  std::string* body = nullptr;
  size_t max = 0;
  bool over = false;
};

size_t writeCb(char* data, size_t size, size_t count, void* user) {
  Capped& c = *static_cast<Capped*>(user);
  const size_t n = size * count;
  if (n > c.max - c.body->size()) {
    c.over = true;
    return 0;  // aborts the transfer
  }
  c.body->append(data, n);
  return n;
}

// Global initialisation once, then the handle; null when it cannot be made.
// Call with g_curlMtx held.
CURL* sharedHandle() {
  std::call_once(g_curlOnce, [] { curl_global_init(CURL_GLOBAL_ALL); });
  if (!g_curl) g_curl = curl_easy_init();
  return g_curl;
}

bool is2xx(long code) { return code >= 200 && code <= 299; }

// What a failed request adds to its caller's message: TLS refused the server's
// certificate (a proxy that intercepts TLS looks just like this), or nothing.
std::string failureNote(CURLcode rc) {
  switch (rc) {
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_INVALIDCERTSTATUS:
      return " (the server's certificate is not trusted)";
    default:
      return "";
  }
}

// One attempt of `get`: returns libcurl's result, `code` the response code
// (0 unless the transfer completed).
CURLcode attempt(const std::string& host, int port, const std::string& path, Capped& body,
                 const std::string& token, bool fresh, long& code) {
  body.body->clear();
  body.over = false;
  code = 0;
  curl_easy_reset(g_curl);
  const std::string u = url(host, port, path);
  curl_easy_setopt(g_curl, CURLOPT_URL, u.c_str());
  curl_easy_setopt(g_curl, CURLOPT_WRITEFUNCTION, writeCb);
  curl_easy_setopt(g_curl, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(g_curl, CURLOPT_USERAGENT, kUserAgent);
  curl_easy_setopt(g_curl, CURLOPT_CONNECTTIMEOUT, 2L);
  curl_easy_setopt(g_curl, CURLOPT_TIMEOUT, 4L);
  curl_easy_setopt(g_curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(g_curl, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(g_curl, CURLOPT_ACCEPT_ENCODING, "");
  if (fresh) curl_easy_setopt(g_curl, CURLOPT_FRESH_CONNECT, 1L);
  curl_slist* headers = nullptr;
  if (!token.empty()) {
    const std::string auth = "Authorization: Bearer " + token;
    headers = curl_slist_append(headers, auth.c_str());
  }
  if (headers) curl_easy_setopt(g_curl, CURLOPT_HTTPHEADER, headers);
  CURLcode rc = curl_easy_perform(g_curl);
  if (rc == CURLE_OK) curl_easy_getinfo(g_curl, CURLINFO_RESPONSE_CODE, &code);
  // The handle keeps a pointer to the list until the next reset: drop it first.
  if (headers) curl_easy_setopt(g_curl, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr));
  curl_slist_free_all(headers);
  return rc;
}

bool request(const std::string& host, int port, const std::string& path, std::string& body,
             const std::string& token, size_t maxBody, bool& tooLarge, std::string* note) {
  body.clear();
  tooLarge = false;
  if (note) note->clear();
  std::lock_guard<std::mutex> lk(g_curlMtx);
  if (!sharedHandle()) return false;
  long code = 0;
  Capped sink{&body, maxBody, false};
  CURLcode rc = attempt(host, port, path, sink, token, false, code);
  // An answer past its cap is final: asking again would fetch it again.
  if (rc != CURLE_OK && !sink.over) rc = attempt(host, port, path, sink, token, true, code);
  tooLarge = sink.over;
  if (rc != CURLE_OK) body.clear();  // a transfer that broke off leaves no part behind
  if (note) *note = failureNote(rc);
  return rc == CURLE_OK && is2xx(code);
}

// State of one download attempt, shared with its callbacks.
struct Sink {
  CURL* curl = nullptr;  // the download's own handle
  const std::atomic<bool>* cancel = nullptr;
  bool cancelled = false;
  double seconds = 0;  // how long the attempt took
  std::FILE* file = nullptr;
  const DownloadProgress* progress = nullptr;
  long long soFar = 0;
  long long max = 0;
  bool refused = false;      // the answer was not 2xx: its body is not written
  bool writeFailed = false;  // the file did not take the bytes
  bool over = false;         // the answer outgrew `max`
};

size_t fileCb(char* data, size_t size, size_t count, void* user) {
  Sink& s = *static_cast<Sink*>(user);
  const size_t n = size * count;
  if (s.soFar == 0) {
    long code = 0;
    curl_easy_getinfo(s.curl, CURLINFO_RESPONSE_CODE, &code);
    if (!is2xx(code)) {
      s.refused = true;
      return 0;  // aborts the transfer
    }
  }
  if (static_cast<long long>(n) > s.max - s.soFar) {
    s.over = true;
    return 0;
  }
  if (n > 0 && std::fwrite(data, 1, n, s.file) != n) {
    s.writeFailed = true;
    return 0;
  }
  s.soFar += static_cast<long long>(n);
  if (*s.progress) {
    curl_off_t total = -1;
    if (curl_easy_getinfo(s.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &total) != CURLE_OK) total = -1;
    (*s.progress)(s.soFar, static_cast<long long>(total));
  }
  return n;
}

// Called by libcurl about once a second and as data moves: a set cancel flag
// ends the transfer.
int cancelCb(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  Sink& s = *static_cast<Sink*>(user);
  if (s.cancel && s.cancel->load()) s.cancelled = true;
  return s.cancelled ? 1 : 0;
}

CURLcode downloadAttempt(const std::string& u, Sink& sink, const DownloadLimits& limits, bool fresh,
                         long& code) {
  CURL* c = sink.curl;
  code = 0;
  curl_easy_reset(c);
  curl_easy_setopt(c, CURLOPT_URL, u.c_str());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, fileCb);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, cancelCb);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &sink);
  curl_easy_setopt(c, CURLOPT_USERAGENT, kUserAgent);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, limits.connectSeconds);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, limits.lowSpeedBytes);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, limits.lowSpeedSeconds);
  curl_easy_setopt(c, CURLOPT_TIMEOUT, wholeTransferSeconds(limits));
  curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.maxBytes));
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_TCP_KEEPALIVE, 1L);
  // No CURLOPT_ACCEPT_ENCODING: packages are compressed already, and the bytes
  // counted for progress then match the announced size.
  if (fresh) curl_easy_setopt(c, CURLOPT_FRESH_CONNECT, 1L);
  CURLcode rc = curl_easy_perform(c);
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &code);
  curl_easy_getinfo(c, CURLINFO_TOTAL_TIME, &sink.seconds);
  return rc;
}

}  // namespace

std::FILE* openForDownload(const char* path, const char*) {
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return nullptr;
  std::FILE* f = ::fdopen(fd, "wb");
  if (!f) ::close(fd);
  return f;
}

long wholeTransferSeconds(const DownloadLimits& limits) {
  const long long rate = limits.minAverageBytes > 0 ? limits.minAverageBytes : 1;
  const long long s = limits.connectSeconds + (limits.maxBytes + rate - 1) / rate;
  return static_cast<long>(s < limits.maxSeconds ? s : limits.maxSeconds);
}

std::string url(const std::string& host, int port, const std::string& path) {
  std::string u = port == 443 ? "https://" : "http://";
  u += host;
  if (port != 80 && port != 443) u += ":" + std::to_string(port);
  u += path;
  return u;
}

bool get(const std::string& host, int port, const std::string& path, std::string& body,
         const std::string& token, size_t maxBody, bool& tooLarge, std::string* note) {
  return request(host, port, path, body, token, maxBody, tooLarge, note);
}

bool get(const std::string& host, int port, const std::string& path, std::string& body,
         const std::string& token, std::string* note) {
  bool tooLarge = false;
  return request(host, port, path, body, token, kMaxAnswerBytes, tooLarge, note);
}

bool download(const std::string& host, int port, const std::string& path,
              const std::string& destFile, const DownloadProgress& progress, std::string& err,
              const DownloadLimits& limits) {
  const std::string failed = "download failed: " + host + path;
  const std::string unwritable = "could not write " + destFile;
  const long long mib = 1LL << 20;
  const std::string tooLarge =
      "the download from " + host + path + " is larger than " +
      (limits.maxBytes % mib == 0 ? std::to_string(limits.maxBytes / mib) + " MiB"
                                  : std::to_string(limits.maxBytes) + " bytes");
  const std::string u = url(host, port, path);

  // A handle of its own: API requests on the shared one never wait behind a download.
  std::call_once(g_curlOnce, [] { curl_global_init(CURL_GLOBAL_ALL); });
  const std::unique_ptr<CURL, void (*)(CURL*)> handle(curl_easy_init(), curl_easy_cleanup);
  if (!handle) {
    err = failed;
    return false;
  }
  Sink sink;
  sink.curl = handle.get();
  sink.cancel = limits.cancel;
  sink.progress = &progress;
  sink.max = limits.maxBytes;
  bool ok = false;
  for (int round = 0; round < 2; ++round) {
    // Each attempt starts from an empty file. When the retry cannot open it,
    // the first attempt's file is still there: the clean-up below removes it.
    sink.file = limits.open(destFile.c_str(), "wb");
    if (!sink.file) {
      err = unwritable;
      break;
    }
    sink.soFar = 0;
    sink.refused = sink.writeFailed = sink.over = false;
    long code = 0;
    CURLcode rc = downloadAttempt(u, sink, limits, round == 1, code);
    const bool closed = std::fclose(sink.file) == 0;
    sink.file = nullptr;
    if (sink.cancelled) {
      err = "the download of " + host + path + " was cancelled";
      break;
    }
    // The same code ends a transfer below the low-speed floor: told apart by its length.
    if (rc == CURLE_OPERATION_TIMEDOUT && sink.seconds + 1 >= wholeTransferSeconds(limits)) {
      err = failed + " (not done within " + std::to_string(wholeTransferSeconds(limits)) + " s)";
      break;
    }
    if (sink.over || rc == CURLE_FILESIZE_EXCEEDED) {
      err = tooLarge;
      break;
    }
    if (sink.writeFailed || (rc == CURLE_OK && is2xx(code) && !closed)) {
      err = unwritable;
      break;
    }
    if (rc == CURLE_OK && is2xx(code)) {
      ok = true;
      break;
    }
    err = failed + failureNote(rc);
    // An answer that arrived is final; only a transport failure before any
    // body byte gets a second try, on a fresh connection.
    if (rc == CURLE_OK || sink.refused || sink.soFar > 0) break;
  }
  // A link that refused the open is not ours to remove.
  struct stat st;
  if (!ok && ::lstat(destFile.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) std::remove(destFile.c_str());
  return ok;
}

}  // namespace net
