/*
 * Signs and checks releases with libsodium's Ed25519. A release is described by a text statement
 * holding product, version, byte size and the SHA-256 hex of the file, and the detached signature
 * covers that statement. checkReleaseFd and signRelease both build the statement through
 * statementOf, so signer and checker hash in the same way. hashFd reads with pread from offset 0,
 * so the descriptor's position is neither used nor moved. Keys travel as hex, signatures as padded
 * standard base64. checkReleaseFd returns Missing only for an empty signature; a bad key, an
 * unreadable file or a malformed signature all give Mismatch.
 */
#include "update/signature.h"

#include <sodium.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#ifndef ORVL_PUBLISHER_KEY
// When no key is compiled in, builtInPublisherKey returns "" and unsignedBuild is true.
#define ORVL_PUBLISHER_KEY ""
#endif

namespace orvl {
namespace {

// sodium_init returns 0 on first success and 1 when already initialized, so calling it before each
// use is harmless; only a negative result is failure.
bool ready() { return sodium_init() >= 0; }

bool fromHex(const std::string& hex, std::vector<unsigned char>& out, size_t want) {
  out.assign(want, 0);
  size_t len = 0;
  const char* end = nullptr;
  // Needs exactly 2 * want hex digits with nothing left over: 64 digits for a 32-byte public key.
  // A null ignore set allows no separators.
  return hex.size() == want * 2 &&
         sodium_hex2bin(out.data(), want, hex.data(), hex.size(), nullptr, &len, &end) == 0 &&
         len == want && end == hex.data() + hex.size();
}

std::string toHex(const unsigned char* p, size_t n) {
  // sodium_bin2hex writes a terminating NUL, so one extra byte is reserved here and then dropped.
  std::string s(n * 2 + 1, '\0');
  sodium_bin2hex(s.data(), s.size(), p, n);
  s.pop_back();
  return s;
}

// The statement for the open file `fd`, or false when it cannot be read.
bool statementOf(const std::string& product, const std::string& version, int fd,
                 std::string& statement) {
  std::string sha;
  long long size = 0;
  if (!hashFd(fd, sha, size)) return false;
  statement = releaseStatement(product, version, size, sha);
  return true;
}

}  // namespace

std::string releaseStatement(const std::string& product, const std::string& version,
                             long long size, const std::string& sha256Hex) {
  // Example: product "p", version "1.2.3" and size 5 give "orvane-release-1\nproduct: p\nversion:
  // 1.2.3\nsize: 5\nsha256: " followed by the hex digest and "\n".
  return "orvane-release-1\nproduct: " + product + "\nversion: " + version +
         "\nsize: " + std::to_string(size) + "\nsha256: " + sha256Hex + "\n";
}

bool hashFd(int fd, std::string& sha256Hex, long long& size) {
  if (!ready()) return false;
  crypto_hash_sha256_state st;
  crypto_hash_sha256_init(&st);
  std::vector<unsigned char> buf(1 << 16);
  size = 0;
  while (true) {
    // The running byte count doubles as the read offset, so each chunk follows the previous one.
    const ssize_t n = ::pread(fd, buf.data(), buf.size(), static_cast<off_t>(size));
    if (n == 0) break;
    if (n < 0) {
      // An interrupted read is retried; any other error fails the hash.
      if (errno == EINTR) continue;
      return false;
    }
    crypto_hash_sha256_update(&st, buf.data(), static_cast<size_t>(n));
    size += n;
  }
  unsigned char out[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(&st, out);
  sha256Hex = toHex(out, sizeof out);
  return true;
}

bool hashFile(const std::string& path, std::string& sha256Hex, long long& size) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = hashFd(fd, sha256Hex, size);
  // A failing close makes the result false even when hashing succeeded.
  return ::close(fd) == 0 && ok;
}

std::string builtInPublisherKey() { return ORVL_PUBLISHER_KEY; }

bool unsignedBuild() { return builtInPublisherKey().empty(); }

SigCheck checkRelease(const std::string& publicKeyHex, const std::string& product,
                      const std::string& version, const std::string& file,
                      const std::string& signatureB64) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  // An unopenable file counts as Missing when there is no signature, else as Mismatch, matching
  // checkReleaseFd's order of checks.
  if (fd < 0) return signatureB64.empty() ? SigCheck::Missing : SigCheck::Mismatch;
  const SigCheck c = checkReleaseFd(publicKeyHex, product, version, fd, signatureB64);
  ::close(fd);
  return c;
}

SigCheck checkReleaseFd(const std::string& publicKeyHex, const std::string& product,
                        const std::string& version, int fd, const std::string& signatureB64) {
  if (signatureB64.empty()) return SigCheck::Missing;
  std::vector<unsigned char> pk;
  if (!ready() || !fromHex(publicKeyHex, pk, crypto_sign_PUBLICKEYBYTES)) return SigCheck::Mismatch;
  unsigned char sig[crypto_sign_BYTES];
  size_t len = 0;
  const char* end = nullptr;
  // The base64 must decode to exactly crypto_sign_BYTES and use up the whole string; trailing
  // characters give Mismatch.
  if (sodium_base642bin(sig, sizeof sig, signatureB64.data(), signatureB64.size(), nullptr, &len,
                        &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      len != sizeof sig || end != signatureB64.data() + signatureB64.size())
    return SigCheck::Mismatch;
  std::string statement;
  if (!statementOf(product, version, fd, statement)) return SigCheck::Mismatch;
  const bool ok = crypto_sign_verify_detached(sig, reinterpret_cast<const unsigned char*>(statement.data()),
                                              statement.size(), pk.data()) == 0;
  return ok ? SigCheck::Ok : SigCheck::Mismatch;
}

bool signRelease(const std::string& secretKeyHex, const std::string& product,
                 const std::string& version, const std::string& file, std::string& signatureB64,
                 std::string& err) {
  std::vector<unsigned char> sk;
  if (!ready() || !fromHex(secretKeyHex, sk, crypto_sign_SECRETKEYBYTES)) {
    // A 64-byte Ed25519 secret key is 128 hex digits.
    err = "the secret key is not 128 hex digits";
    return false;
  }
  std::string statement;
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  const bool read = fd >= 0 && statementOf(product, version, fd, statement);
  if (fd >= 0) ::close(fd);
  if (!read) {
    err = "could not read " + file;
    return false;
  }
  unsigned char sig[crypto_sign_BYTES];
  crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(statement.data()),
                       statement.size(), sk.data());
  // The encoded length includes the terminating NUL, which the resize below trims along with
  // anything after it.
  std::string b64(sodium_base64_ENCODED_LEN(sizeof sig, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(b64.data(), b64.size(), sig, sizeof sig, sodium_base64_VARIANT_ORIGINAL);
  b64.resize(std::char_traits<char>::length(b64.c_str()));
  signatureB64 = b64;
  // Wipes the decoded secret key once the signature is made.
  sodium_memzero(sk.data(), sk.size());
  return true;
}

bool makeKeyPair(std::string& secretKeyHex, std::string& publicKeyHex) {
  if (!ready()) return false;
  unsigned char pk[crypto_sign_PUBLICKEYBYTES];
  unsigned char sk[crypto_sign_SECRETKEYBYTES];
  crypto_sign_keypair(pk, sk);
  secretKeyHex = toHex(sk, sizeof sk);
  publicKeyHex = toHex(pk, sizeof pk);
  // Wipes the raw secret key buffer; the returned hex string still holds the key.
  sodium_memzero(sk, sizeof sk);
  return true;
}

std::string signatureRefusal(SigCheck c, const std::string& what, const std::string& version,
                             const std::string& host) {
  return what + " " + version + " from " + host +
         (c == SigCheck::Missing ? " carries no signature" : " does not match its signature");
}

}  // namespace orvl
