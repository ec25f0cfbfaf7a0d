// The test publisher key of tools/test-key, which the development server
// signs with and setup.sh builds the launcher with.
#pragma once
#include <fstream>
#include <string>

#include "update/signature.h"

namespace testutil {

inline std::string testKey(const char* file) {
  std::ifstream f(std::string(ORVL_TEST_KEY_DIR) + "/" + file);
  std::string k;
  std::getline(f, k);
  return k;
}
inline std::string testPublicKey() { return testKey("publisher-test.public"); }
inline std::string testSecretKey() { return testKey("publisher-test.secret"); }

// The signature of `file` as release `version` of `product`, by the test key;
// empty when the file cannot be read.
inline std::string signedByTestKey(const std::string& product, const std::string& version,
                                   const std::string& file) {
  std::string sig, err;
  return orvl::signRelease(testSecretKey(), product, version, file, sig, err) ? sig : "";
}

}  // namespace testutil
