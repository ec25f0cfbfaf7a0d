// Signed releases. The publisher signs, with Ed25519, one short text that
// names the product word, the version label, the file's size and its SHA-256:
//
//   orvane-release-1
//   product: xplane
//   version: 1.2.0
//   size: 1234567
//   sha256: <64 lower-case hex digits>
//
// (each line ends with a line feed). The release document carries the
// signature, base64, in its member "signature". A signature therefore vouches
// for one file as one release of one product: an older signed build served
// under a newer label, or other bytes under a signed label, fail the check.
#pragma once
#include <string>

namespace orvl {

// The text signed for a release file. `version` must be a safe label
// (safeVersionLabel), so it cannot carry a line feed of its own.
std::string releaseStatement(const std::string& product, const std::string& version,
                             long long size, const std::string& sha256Hex);

// SHA-256 (lower-case hex) and size of a file; false when it cannot be read.
bool hashFile(const std::string& path, std::string& sha256Hex, long long& size);
// The same of an open file, read from its start with pread.
bool hashFd(int fd, std::string& sha256Hex, long long& size);

// The publisher's public key this build was made with (64 hex digits, the
// CMake option ORVL_PUBLISHER_KEY), or empty: then releases are not checked.
std::string builtInPublisherKey();

// What a release check may find.
enum class SigCheck { Ok, Missing, Mismatch };

// Checks `signatureB64` over the statement for `file` as release `version`
// of `product`, with `publicKeyHex`. A key that is not 32 bytes of hex, a
// signature that is not 64 bytes of base64, an unreadable file: Mismatch.
SigCheck checkRelease(const std::string& publicKeyHex, const std::string& product,
                      const std::string& version, const std::string& file,
                      const std::string& signatureB64);
// The same over an open file: the descriptor that is then unpacked or swapped
// in, so that the bytes checked are the bytes used.
SigCheck checkReleaseFd(const std::string& publicKeyHex, const std::string& product,
                        const std::string& version, int fd, const std::string& signatureB64);

// Signs `file` as release `version` of `product` with a secret key (128 hex
// digits, libsodium's seed and public key); the base64 signature, or false
// with `err`. Used by the signing tool and the development server.
bool signRelease(const std::string& secretKeyHex, const std::string& product,
                 const std::string& version, const std::string& file, std::string& signatureB64,
                 std::string& err);

// A new key pair as hex (secret: 128 digits, public: 64 digits).
bool makeKeyPair(std::string& secretKeyHex, std::string& publicKeyHex);

// Release checks of one installation or self-update: the key to check with
// (empty: no check, as in a build without a key).
// A build made without a key (-DORVL_UNSIGNED_BUILD=ON) checks no signature;
// it says "unsigned build" in its version line and its window.
bool unsignedBuild();
struct Trust {
  std::string publicKey = builtInPublisherKey();
};

// The refusal for a release that fails its check, e.g. "the plugin package
// 1.2.0 from host does not match its signature"; `what` names the file.
std::string signatureRefusal(SigCheck c, const std::string& what, const std::string& version,
                             const std::string& host);

}  // namespace orvl
