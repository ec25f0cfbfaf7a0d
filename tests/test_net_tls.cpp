// HTTPS against a real TLS server on 127.0.0.1:443 whose self-signed
// certificate the system does not trust: the request is refused, and the
// callers' messages say that it was the certificate.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "maps/geometry.h"
#include "net/net.h"
#include "tests/support/cli_run.h"
#include "tests/support/spawn.h"
#include "tests/support/tmpdir.h"
#include "update/release.h"

namespace {

const char kNote[] = " (the server's certificate is not trusted)";

// A server program with its output (both streams) read by us; killed on destruction.
class Program {
 public:
  explicit Program(std::vector<std::string> args) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    testutil::SpawnIo io;  // both streams into the pipe
    io.out = io.err = fds[1];
    io.searchPath = true;
    pid_ = testutil::spawnProgram(std::move(args), io);
    close(fds[1]);
    out_ = fds[0];
  }
  ~Program() {
    stop();
    if (out_ >= 0) close(out_);
  }
  // Reads the output until `word` shows (true) or the program ends or 10 s pass.
  bool waitFor(const std::string& word) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (text_.find(word) == std::string::npos && std::chrono::steady_clock::now() < end) {
      pollfd p{out_, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char buf[512];
      const ssize_t n = read(out_, buf, sizeof buf);
      if (n <= 0) break;
      text_.append(buf, static_cast<size_t>(n));
    }
    return text_.find(word) != std::string::npos;
  }
  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  const std::string& text() const { return text_; }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string text_;
};

TEST(Tls, AnUntrustedCertificateIsRefusedAndTheMessageSaysSo) {
  testutil::TempDir dir;
  const std::string key = dir / "key.pem", cert = dir / "cert.pem";
  const testutil::CliRun req = testutil::runProgram(
      "/usr/bin/openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert, "-days",
                           "2", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"},
      dir.path());
  if (req.status != 0) GTEST_SKIP() << "openssl could not make a certificate (is the openssl program installed?)";
  Program server({"openssl", "s_server", "-accept", "127.0.0.1:443", "-cert", cert, "-key", key, "-www"});
  if (!server.waitFor("ACCEPT"))
    GTEST_SKIP() << "no TLS server on 127.0.0.1:443 (needs root and a free port): " << server.text();

  orvl::Geometry geo;
  std::string err;
  EXPECT_FALSE(orvl::fetchGeometry("127.0.0.1", 443, geo, err));
  EXPECT_EQ(err, std::string("no answer from 127.0.0.1") + kNote);
  orvl::Release rel;
  EXPECT_FALSE(orvl::fetchLatest("127.0.0.1", 443, rel, err, "xplane"));
  EXPECT_EQ(err, std::string("no answer from 127.0.0.1") + kNote);
  const std::string dest = dir / "download";
  EXPECT_FALSE(net::download("127.0.0.1", 443, "/files/x.zip", dest, {}, err));
  EXPECT_EQ(err, std::string("download failed: 127.0.0.1/files/x.zip") + kNote);
  EXPECT_FALSE(testutil::exists(dest));

  // With the server gone the same request has no certificate to blame.
  server.stop();
  EXPECT_FALSE(orvl::fetchGeometry("127.0.0.1", 443, geo, err));
  EXPECT_EQ(err, "no answer from 127.0.0.1");
}

}  // namespace
