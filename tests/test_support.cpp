// The test support itself, where a fault there would hide faults elsewhere.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "tests/support/devserver.h"

namespace {

// A loopback listener that answers one connection with `reply` and closes it.
class OneReply {
 public:
  // Binds loopback with port zero, which lets the kernel pick a free port that getsockname then
  // reads back. On any failed step it returns with port_ still -1 and no thread, which the test's
  // port check catches.
  explicit OneReply(std::string reply) : reply_(std::move(reply)) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd_, 1) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      return;
    port_ = ntohs(a.sin_port);
    // The thread reads fd_ and reply_ through this, so the destructor must join it before closing
    // fd_.
    thread_ = std::thread([this] {
      const int c = accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      char buf[1024];
      (void)!recv(c, buf, sizeof buf, 0);  // the request: one small segment
      (void)!send(c, reply_.data(), reply_.size(), MSG_NOSIGNAL);
      // Closing after the send ends the stream, so the client sees where the reply stops.
      close(c);
    });
  }
  ~OneReply() {
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) close(fd_);
  }
  int port() const { return port_; }

 private:
  std::string reply_;
  int fd_ = -1;
  int port_ = -1;
  std::thread thread_;
};

TEST(ControlRequest, ShortOrOtherAnswersAreNoAnswerAndAn200IsItsBody) {
  const struct {
    const char* reply;
    const char* body;
  } cases[] = {
      {"", ""},
      {"HTTP/1.1", ""},
      {"HTTP/1.1 2", ""},
      {"HTTP/1.1\r\n\r\n", ""},
      {"HTTP/1.1 500 Internal Server Error\r\n\r\nok", ""},
      {"SPDY/3 200 OK\r\n\r\nok", ""},
      {"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", "ok"},
  };
  for (const auto& c : cases) {
    OneReply server(c.reply);
    ASSERT_GT(server.port(), 0);
    // If http10Get throws, got keeps this marker, which matches no expected body, so a throw fails
    // the case rather than passing as an empty answer.
    std::string got = "(threw)";
    try {
      got = testutil::http10Get(server.port(), "/_count?path=/x");
    } catch (const std::exception&) {
    }
    EXPECT_EQ(got, c.body) << "reply: " << c.reply;
  }
}

}  // namespace
