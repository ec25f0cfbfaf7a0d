// Where on the configured server a published release is fetched from.
//
// A release's url is either an absolute path beginning with "/" (on the
// configured scheme, host and port) or a full URL whose scheme, host and
// port are the configured ones: https on port 443, plain http on any other
// port (the development server). libcurl's URL parser reads it; the request
// then goes to the configured server with the URL's path and query. Anything
// else (another host, a port, user names, "@host/...", ".other/...") is
// refused, so the server's JSON cannot send a request elsewhere.
#pragma once
#include <string>

namespace orvl {

// The request path (path and query) for `url` on host:port; false when the
// url is refused (`path` is then left empty).
bool releaseRequestPath(const std::string& url, const std::string& host, int port, std::string& path);

// The refusal of a release url: what + " is not on " + host[:port] + ": " + url
// (e.g. "the published download is not on updates.example:443: https://other/x").
std::string refusedUrl(const std::string& what, const std::string& url, const std::string& host, int port);

}  // namespace orvl
