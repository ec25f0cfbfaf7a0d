/*
 * Reads the launcher's --root and --host options into a CommandLine, answers --help and --version,
 * and builds the version line and usage text that those print.
 */
#include "app/command_line.h"

#include <climits>
#include <cstdio>
#include <cstdlib>

#include "net/net.h"
#include "update/release.h"
#include "update/signature.h"

namespace {
// Leading blanks, an optional sign, then digits up to the first other character;
// 0 without digits. Values beyond int saturate (they are out of port range anyway).
int readDecimal(const std::string& s) {
  // strtoll stops at the first non-digit, so "8080x" reads 8080 and "x" reads 0; a 0 or negative
  // value later falls back to 443.
  long long v = std::strtoll(s.c_str(), nullptr, 10);
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}
}  // namespace

void parseCommandLine(int argc, const char* const* argv, CommandLine& cl) {
  if (argc < 3) return;
  for (int i = 1; i <= argc - 2; ++i) {
    const std::string opt = argv[i];
    const std::string v = argv[i + 1];
    if (opt == "--root") {
      if (!v.empty()) cl.root = v;
    } else if (opt == "--host") {
      std::string hostPart = v;
      size_t last = v.rfind(':');
      // Only a single colon splits off a port: "h:8080" gives host h and port 8080, while a value
      // with two colons is kept whole as the host.
      if (last != std::string::npos && last == v.find(':')) {
        cl.port = readDecimal(v.substr(last + 1));
        hostPart = v.substr(0, last);
      }
      // An empty host part, as in ":8080", keeps the host carried in.
      if (!hostPart.empty()) cl.host = hostPart;
      // Any port outside 1..65535, e.g. from "h:70000" or "h:", becomes 443.
      if (cl.port < 1 || cl.port > 65535) cl.port = 443;
    }
  }
}

bool answerInfoRequest(int argc, const char* const* argv, const std::string& usage) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      std::fputs(usage.c_str(), stdout);
      return true;
    }
    if (a == "--version") {
      std::printf("%s\n", versionLine(orvl::unsignedBuild()).c_str());
      return true;
    }
  }
  return false;
}

std::string versionLine(bool unsignedBuild) {
  return std::string("Orvane Launcher ") + orvl::kLauncherVersion + (unsignedBuild ? " (unsigned build)" : "");
}

std::string launcherUsage() {
  return std::string(
             "usage: orvane-launcher [--root FOLDER] [--host HOST[:PORT]]\n"
             "  --root FOLDER       the X-Plane 12 folder (found by itself otherwise)\n"
             "  --host HOST[:PORT]  the publisher's server (default ") +
         orvl::kDefaultHost + ", port " + std::to_string(orvl::kDefaultPort) +
         ")\n"
         "  --help, -h          this text\n"
         "  --version           the launcher's version\n";
}
