/*
 * Starts the development server with its standard output on a pipe, takes the port from its first
 * output line within 10 s, and kills and reaps it on destruction. Every control call (fault,
 * reset, count, last) builds a query target, percent-encoding its values with enc, and passes it
 * through control to http10Get. Each request opens a fresh loopback connection and keeps only the
 * body of a 200 answer.
 */
#include "tests/support/devserver.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>

#include "tests/support/spawn.h"

namespace testutil {
namespace {

// Returns a connected descriptor, or -1 when socket or connect fails; the caller closes it.
int connectLoopback(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Percent-encodes a query value.
std::string enc(const std::string& s) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    // '/' is left as is so paths stay readable; a space (0x20) becomes "%20", since c >> 4 is 2
    // and c & 15 is 0.
    if (isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace

DevServer::DevServer(const std::string& fixtures, const std::vector<std::string>& args) {
  int pipefd[2];
  if (pipe2(pipefd, O_CLOEXEC) != 0) return;
  const std::string exe = ORVL_BINARY_DIR "/orvane-devserver";
  std::vector<std::string> argv{exe, fixtures};
  argv.insert(argv.end(), args.begin(), args.end());
  SpawnIo io;
  io.out = pipefd[1];
  const pid_t pid = spawnProgram(std::move(argv), io);
  close(pipefd[1]);
  if (pid <= 0) {
    close(pipefd[0]);
    return;
  }
  // Set before the port is known, so the destructor still kills a server that never prints one.
  pid_ = pid;

  // The first line is the port; give the server 10 s to print it.
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Ends at the first newline, at the deadline, at end of file or on a read error; the 200 ms poll
  // timeout lets the deadline be checked again.
  while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd p{pipefd[0], POLLIN, 0};
    if (poll(&p, 1, 200) <= 0) continue;
    char buf[64];
    ssize_t n = read(pipefd[0], buf, sizeof buf);
    if (n <= 0) break;
    line.append(buf, static_cast<size_t>(n));
  }
  close(pipefd[0]);
  // atoi reads the leading digits, so "41234\n" gives 41234; with no newline before the deadline,
  // port_ stays -1 and ok() is false.
  int port = std::atoi(line.c_str());
  if (line.find('\n') != std::string::npos && port > 0) port_ = port;
}

DevServer::~DevServer() {
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  int status = 0;
  waitpid(pid_, &status, 0);
}

std::string DevServer::control(const std::string& target) {
  return port_ > 0 ? http10Get(port_, target) : "";
}

std::string http10Get(int port, const std::string& target) {
  int fd = connectLoopback(port);
  if (fd < 0) return "";
  // The 10 s receive timeout bounds each recv, so a silent server cannot stall the test.
  timeval tv{10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  const std::string req = "GET " + target + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
  if (send(fd, req.data(), req.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(req.size())) {
    close(fd);
    return "";
  }
  std::string resp;
  char buf[4096];
  ssize_t n;
  while ((n = recv(fd, buf, sizeof buf, 0)) > 0) resp.append(buf, static_cast<size_t>(n));
  close(fd);
  // "HTTP/1.x 200" and the end of the head; a shorter or other answer is none.
  const size_t sep = resp.find("\r\n\r\n");
  // Offset 9 is the status code in "HTTP/1.1 200 OK"; the size check keeps that compare inside the
  // text.
  if (sep == std::string::npos || resp.rfind("HTTP/1.", 0) != 0 || resp.size() < 12 ||
      resp.compare(9, 3, "200") != 0)
    return "";
  return resp.substr(sep + 4);
}

bool DevServer::fault(const std::string& path, const std::string& kind, long value) {
  std::string t = "/_fault?path=" + enc(path) + "&kind=" + enc(kind);
  // A negative value leaves the parameter out.
  if (value >= 0) t += "&value=" + std::to_string(value);
  return control(t) == "ok";
}

bool DevServer::reset() { return control("/_reset") == "ok"; }

int DevServer::count(const std::string& path) {
  const std::string s = control("/_count?path=" + enc(path));
  // Only an empty body gives -1; a body that is not a number gives 0.
  return s.empty() ? -1 : std::atoi(s.c_str());
}

std::string DevServer::last() { return control("/_last"); }

int unusedPort() {
  // The zeroed address asks for port 0, so the kernel picks a free port; once closed, another
  // process may take it.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = -1;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  close(fd);
  return port;
}

}  // namespace testutil
