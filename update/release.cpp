// Published releases, version comparison and the installed plugin's files.
#include "update/release.h"

#include <array>
#include <cstdint>
#include <fstream>

#include <nlohmann/json.hpp>

#include "host/platform.h"
#include "net/net.h"

namespace orvl {
namespace {

// A non-object document, a missing key or a non-string value all give "", so readRelease treats a
// wrongly typed field as absent.
std::string stringMember(const nlohmann::json& doc, const char* key) {
  if (!doc.is_object()) return "";
  auto it = doc.find(key);
  if (it == doc.end() || !it->is_string()) return "";
  return it->get<std::string>();
}

// The first three digit runs of a label, zeros for missing ones.
std::array<int32_t, 3> leadingNumbers(const std::string& label) {
  // Example: "v1.20-rc3.4" gives {1, 20, 3}, with the fourth run ignored, and "2" gives {2, 0, 0}.
  std::array<int32_t, 3> out{0, 0, 0};
  size_t n = 0;
  size_t i = 0;
  while (i < label.size() && n < out.size()) {
    if (label[i] < '0' || label[i] > '9') {
      ++i;
      continue;
    }
    int64_t v = 0;
    for (; i < label.size() && label[i] >= '0' && label[i] <= '9'; ++i) {
      // Once v reaches INT32_MAX, the remaining digits of the run are still consumed but not
      // added, so the next run starts after them.
      if (v < INT32_MAX) v = v * 10 + (label[i] - '0');  // stays below 2^35: no overflow
    }
    out[n++] = v > INT32_MAX ? INT32_MAX : static_cast<int32_t>(v);
  }
  return out;
}

}  // namespace

bool fetchLatest(const std::string& host, int port, Release& out, std::string& err,
                 const std::string& product) {
  std::string body, note;
  bool tooLarge = false;
  // An empty body counts as no answer, in the same way as a failed request.
  if (!net::get(host, port, "/api/version?pub=1&platform=" + product, body, "", kMaxReleaseBytes,
                tooLarge, &note) ||
      body.empty()) {
    err = tooLarge ? "the version answer from " + host + " is larger than 1 MiB"
                   : "no answer from " + host + note;
    return false;
  }
  return readRelease(body, out, err, product);
}

bool readRelease(const std::string& body, Release& out, std::string& err, const std::string& product) {
  // With exceptions off, bad JSON yields a discarded value instead of throwing.
  nlohmann::json doc = nlohmann::json::parse(body, nullptr, false);
  if (doc.is_discarded()) {
    err = "could not read the version answer";
    return false;
  }
  out.version = stringMember(doc, "version");
  out.url = stringMember(doc, "url");
  out.notes = stringMember(doc, "notes");
  out.signature = stringMember(doc, "signature");
  if (out.version.empty()) {
    err = "no version published for " + product;
    return false;
  }
  return true;
}

bool safeVersionLabel(const std::string& v) {
  // Refusing a leading "." and any ".." keeps the label from naming a hidden file or a parent step
  // once it is part of a file name.
  if (v.empty() || v.size() > 64 || v[0] == '.' || v.find("..") != std::string::npos) return false;
  for (char c : v) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '.' || c == '-' || c == '+' || c == '_';
    if (!ok) return false;
  }
  return true;
}

bool verNewer(const std::string& a, const std::string& b) {
  const auto x = leadingNumbers(a);
  const auto y = leadingNumbers(b);
  for (size_t i = 0; i < x.size(); ++i)
    if (x[i] != y[i]) return x[i] > y[i];
  return false;
}

std::string installedPluginVersion(const std::string& pluginDir) {
  std::ifstream f(pluginDir + "/version.txt", std::ios::binary);
  if (!f) return "";
  std::string line;
  if (!std::getline(f, line)) return "";
  // getline has already removed the "\n"; this strips a "\r" left by CRLF files and any trailing
  // spaces.
  while (!line.empty() && (line.back() == ' ' || line.back() == '\r' || line.back() == '\n'))
    line.pop_back();
  return line;
}

std::string xplPath(const std::string& pluginDir) {
  return pluginDir + "/" + platform::pluginArchFolder() + "/Orvane.xpl";
}

}  // namespace orvl
