#include "scenery/airport_block.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "aptdat/codes.h"
#include "aptdat/rows.h"

namespace ftgdb {

namespace {

// Lines of a file read in large chunks; a line's bytes stay valid until the
// next call. A read error is told apart from the end of the file, and a line
// longer than ftg::kMaxRowBytes from both; the buffer never grows past twice
// that.
class LineReader {
 public:
  enum class End { Done, ReadError, LongLine };

  LineReader(int fd, const orvl::durable::FsCalls& fs) : fd_(fd), fs_(fs), buf_(1 << 16) {}
  ~LineReader() {
    if (fd_ >= 0) ::close(fd_);
  }
  End end() const { return end_; }
  // The next line without its "\n"; false at the end, on a read error or at
  // a line that is too long.
  bool next(const char*& p, size_t& n) {
    for (;;) {
      // The bytes up to s_ were searched before: the search resumes there.
      const void* nl = std::memchr(buf_.data() + s_, '\n', e_ - s_);
      if (nl) {
        p = buf_.data() + b_;
        n = static_cast<size_t>(static_cast<const char*>(nl) - p);
        b_ = s_ = b_ + n + 1;
        if (n > ftg::kMaxRowBytes) return stop(End::LongLine);
        return true;
      }
      s_ = e_;
      if (e_ - b_ > ftg::kMaxRowBytes) return stop(End::LongLine);
      if (done_) {
        if (b_ == e_) return false;
        p = buf_.data() + b_;
        n = e_ - b_;
        b_ = s_ = e_;
        return true;
      }
      if (b_ > 0) {  // the unfinished line moves to the front
        std::memmove(buf_.data(), buf_.data() + b_, e_ - b_);
        e_ -= b_;
        s_ -= b_;
        b_ = 0;
      }
      if (e_ == buf_.size()) buf_.resize(buf_.size() * 2);  // a line longer than the buffer
      const long r = fs_.read(fd_, buf_.data() + e_, buf_.size() - e_);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) return stop(End::ReadError);
      if (r == 0) done_ = true;
      e_ += static_cast<size_t>(r);
    }
  }

 private:
  bool stop(End why) {
    end_ = why;
    done_ = true;
    b_ = s_ = e_;
    return false;
  }
  int fd_;
  const orvl::durable::FsCalls& fs_;
  std::vector<char> buf_;
  size_t b_ = 0, s_ = 0, e_ = 0;  // line start, searched up to, end of the bytes read
  bool done_ = false;
  End end_ = End::Done;
};

// The block being read, as its bytes and row offsets: no string per row.
struct Block {
  std::string bytes;
  std::vector<size_t> ends;  // end of each row in bytes
  ftg::BlockId id;

  bool empty() const { return ends.empty(); }
  void clear() {
    bytes.clear();
    ends.clear();
  }
  void add(const char* row, size_t len) {
    const std::string_view r(row, len);
    if (ends.empty()) id.header(r);
    else id.row(r);
    bytes.append(row, len);
    ends.push_back(bytes.size());
  }
  bool is(const std::string& icao) const { return !empty() && id.icao == icao; }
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

bool readAirportBlock(const std::string& path, const std::string& icao, std::vector<std::string>& rows,
                      std::string& err, const orvl::durable::FsCalls& fs) {
  rows.clear();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    err = "cannot open " + path + " (" + std::strerror(errno) + ")";
    return false;
  }
  LineReader in(fd, fs);
  Block block;
  const char* line = nullptr;
  size_t l = 0;
  while (in.next(line, l)) {
    if (l > 0 && line[l - 1] == '\r') --l;
    const int32_t code = ftg::rowCode(std::string_view(line, l));
    const bool header = ftg::isBlockHeader(code);
    if (header || code == ftg::rowcode::kEndOfFile) {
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
  if (in.end() == LineReader::End::ReadError) {
    err = "read error in " + path;
    return false;
  }
  if (in.end() == LineReader::End::LongLine) {
    err = path + " is not an apt.dat: it holds a line longer than 1 MiB";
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
