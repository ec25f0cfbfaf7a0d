#include "scenery/airport_block.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "aptdat/rows.h"

namespace ftgdb {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r' || c == '\n'; }

// The row's first token, in place.
struct Token {
  const char* p;
  size_t n;
  bool is(const char* t) const { return std::strlen(t) == n && std::memcmp(p, t, n) == 0; }
};
Token firstToken(const char* row, size_t len) {
  size_t b = 0;
  while (b < len && isBlank(row[b])) ++b;
  size_t e = b;
  while (e < len && !isBlank(row[e])) ++e;
  return Token{row + b, e - b};
}

// Lines of a file read in large chunks; a line's bytes stay valid until the
// next call. A read error is told apart from the end of the file.
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd), buf_(1 << 20) {}
  ~LineReader() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool failed() const { return failed_; }
  // The next line without its "\n"; false at the end or on a read error.
  bool next(const char*& p, size_t& n) {
    for (;;) {
      const void* nl = std::memchr(buf_.data() + b_, '\n', e_ - b_);
      if (nl) {
        p = buf_.data() + b_;
        n = static_cast<size_t>(static_cast<const char*>(nl) - p);
        b_ += n + 1;
        return true;
      }
      if (done_) {
        if (b_ == e_) return false;
        p = buf_.data() + b_;
        n = e_ - b_;
        b_ = e_;
        return true;
      }
      std::memmove(buf_.data(), buf_.data() + b_, e_ - b_);
      e_ -= b_;
      b_ = 0;
      if (e_ == buf_.size()) buf_.resize(buf_.size() * 2);  // a line longer than the buffer
      const ssize_t r = ::read(fd_, buf_.data() + e_, buf_.size() - e_);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) {
        failed_ = true;
        return false;
      }
      if (r == 0) done_ = true;
      e_ += static_cast<size_t>(r);
    }
  }

 private:
  int fd_;
  std::vector<char> buf_;
  size_t b_ = 0, e_ = 0;
  bool done_ = false, failed_ = false;
};

// The block being read, as its bytes and row offsets: no string per row
// while the identifier is not known.
struct Block {
  std::string bytes;
  std::vector<size_t> ends;  // end of each row in bytes
  std::vector<std::string> idRows;  // the header and the "1302" rows

  bool empty() const { return ends.empty(); }
  void clear() {
    bytes.clear();
    ends.clear();
    idRows.clear();
  }
  void add(const char* row, size_t len) {
    bytes.append(row, len);
    ends.push_back(bytes.size());
    if (ends.size() == 1 || (len >= 4 && std::memcmp(row, "1302", 4) == 0)) idRows.emplace_back(row, len);
  }
  // The identifier as ftg::blockIcao gives it: only the header's tokens and
  // the rows beginning with "1302" take part in it.
  bool is(const std::string& icao) const {
    return !empty() && ftg::blockIcao(ftg::tok(idRows[0]), idRows) == icao;
  }
  void rowsInto(std::vector<std::string>& rows) const {
    rows.clear();
    size_t b = 0;
    for (size_t e : ends) {
      rows.emplace_back(bytes, b, e - b);
      b = e;
    }
  }
};

}  // namespace

bool readAirportBlock(const std::string& path, const std::string& icao,
                      std::vector<std::string>& rows, std::string& err) {
  rows.clear();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    err = "cannot open " + path + " (" + std::strerror(errno) + ")";
    return false;
  }
  LineReader in(fd);
  Block block;
  const char* line = nullptr;
  size_t l = 0;
  while (in.next(line, l)) {
    if (l > 0 && line[l - 1] == '\r') --l;
    const Token code = firstToken(line, l);
    const bool header = code.is("1") || code.is("16") || code.is("17");
    if (header || code.is("99")) {
      if (block.is(icao)) {
        block.rowsInto(rows);
        return true;
      }
      block.clear();
      if (!header) continue;
    } else if (block.empty()) {
      continue;  // rows before the first header or after "99"
    }
    block.add(line, l);
  }
  if (in.failed()) {
    err = "read error in " + path;
    return false;
  }
  if (block.is(icao)) {
    block.rowsInto(rows);
    return true;
  }
  err = "no airport " + icao + " in " + path;
  return false;
}

}  // namespace ftgdb
