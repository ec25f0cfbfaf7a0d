#include "update/request_path.h"

#include <curl/curl.h>

#include <memory>

#include "host/text.h"
#include "net/net.h"

namespace orvl {
namespace {

using Url = std::unique_ptr<CURLU, void (*)(CURLU*)>;

// One part of a parsed URL, or empty when it has none.
std::string part(CURLU* u, CURLUPart which, unsigned flags = 0) {
  char* p = nullptr;
  if (curl_url_get(u, which, &p, flags) != CURLUE_OK || !p) return "";
  std::string s = p;
  curl_free(p);
  return s;
}

// A URL for a log line: at most 200 bytes, nothing outside printable ASCII.
std::string shownUrl(const std::string& url) {
  std::string out;
  for (unsigned char c : url.substr(0, 200)) out += c >= 0x20 && c < 0x7f ? static_cast<char>(c) : '?';
  return out;
}

}  // namespace

bool releaseRequestPath(const std::string& url, const std::string& host, int port, std::string& path) {
  path.clear();
  const std::string scheme = port == 443 ? "https" : "http";
  const bool absolutePath = url.size() >= 1 && url[0] == '/' && (url.size() == 1 || url[1] != '/');
  if (!absolutePath && url.compare(0, scheme.size() + 3, scheme + "://") != 0) return false;
  Url u(curl_url(), curl_url_cleanup);
  if (!u) return false;
  // A path is read against the configured server, so one parser judges both forms.
  if (curl_url_set(u.get(), CURLUPART_URL, net::url(host, port, "/").c_str(), 0) != CURLUE_OK ||
      curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK)
    return false;
  if (part(u.get(), CURLUPART_SCHEME) != scheme || lowerAscii(part(u.get(), CURLUPART_HOST)) != lowerAscii(host) ||
      part(u.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT) != std::to_string(port) ||
      !part(u.get(), CURLUPART_USER).empty() || !part(u.get(), CURLUPART_PASSWORD).empty())
    return false;
  const std::string p = part(u.get(), CURLUPART_PATH), q = part(u.get(), CURLUPART_QUERY);
  if (p.empty() || p[0] != '/') return false;
  path = q.empty() ? p : p + "?" + q;
  return true;
}

std::string refusedUrl(const std::string& what, const std::string& url, const std::string& host, int port) {
  return what + " is not on " + host + ":" + std::to_string(port) + ": " + shownUrl(url);
}

}  // namespace orvl
