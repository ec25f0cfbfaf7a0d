// The publisher's signing tool for releases (see README, "Signing releases").
//
//   orvane-sign keygen SECRET_FILE PUBLIC_FILE
//       makes a key pair: the secret key (128 hex digits) and the public key
//       (64 hex digits, the value of the CMake option ORVL_PUBLISHER_KEY)
//   orvane-sign sign SECRET_FILE PRODUCT VERSION FILE
//       prints the base64 signature of FILE as release VERSION of PRODUCT,
//       the value of the release document's member "signature"
//   orvane-sign verify PUBLIC_FILE PRODUCT VERSION FILE SIGNATURE
//       exits 0 when the signature holds
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "update/release.h"
#include "update/signature.h"

namespace {

bool readKey(const std::string& path, std::string& key) {
  std::ifstream f(path);
  if (!f) return false;
  std::getline(f, key);
  while (!key.empty() && (key.back() == '\r' || key.back() == ' ')) key.pop_back();
  return true;
}

int usage() {
  std::fprintf(stderr,
               "usage: orvane-sign keygen SECRET_FILE PUBLIC_FILE\n"
               "       orvane-sign sign SECRET_FILE PRODUCT VERSION FILE\n"
               "       orvane-sign verify PUBLIC_FILE PRODUCT VERSION FILE SIGNATURE\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const std::string cmd = argv[1];
  if (cmd == "keygen" && argc == 4) {
    std::string sk, pk;
    if (!orvl::makeKeyPair(sk, pk)) return 1;
    const mode_t old = umask(077);  // the secret key is for its owner only
    std::ofstream s(argv[2], std::ios::trunc);
    s << sk << "\n";
    s.close();
    umask(old);
    std::ofstream p(argv[3], std::ios::trunc);
    p << pk << "\n";
    p.close();
    if (!s || !p) {
      std::fprintf(stderr, "could not write the key files\n");
      return 1;
    }
    std::printf("%s\n", pk.c_str());
    return 0;
  }
  if ((cmd == "sign" && argc == 6) || (cmd == "verify" && argc == 7)) {
    std::string key;
    if (!readKey(argv[2], key)) {
      std::fprintf(stderr, "could not read %s\n", argv[2]);
      return 1;
    }
    const std::string product = argv[3], version = argv[4], file = argv[5];
    if (!orvl::safeVersionLabel(version)) {
      std::fprintf(stderr, "%s is not a version label the launcher accepts\n", version.c_str());
      return 1;
    }
    if (cmd == "verify") {
      const bool ok = orvl::checkRelease(key, product, version, file, argv[6]) == orvl::SigCheck::Ok;
      std::printf("%s\n", ok ? "good signature" : "BAD signature");
      return ok ? 0 : 1;
    }
    std::string sig, err;
    if (!orvl::signRelease(key, product, version, file, sig, err)) {
      std::fprintf(stderr, "%s\n", err.c_str());
      return 1;
    }
    std::printf("%s\n", sig.c_str());
    return 0;
  }
  return usage();
}
