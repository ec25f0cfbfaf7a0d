#include "scenery/rewrite.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

#include "aptdat/coverage_index.h"
#include "aptdat/rows.h"
#include "host/platform.h"

namespace ftg {

namespace {

constexpr size_t kChunk = 1 << 20;  // read and write in 1 MB pieces

int64_t g_failReadsAfter = -1;

// Reads a file in large chunks and hands out its lines ("\n" not included).
// A read error is kept apart from the end of the file.
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}
  bool init() {
    try {
      buf_.reset(new char[kChunk]);
    } catch (const std::exception&) {
      return false;
    }
    return true;
  }

  // The next line in (p, n), valid until the next call. False at the end of
  // the input or on a read error (then failed() is true).
  bool next(const char*& p, size_t& n) {
    if (carryOut_) {
      carry_.clear();
      carryOut_ = false;
    }
    for (;;) {
      if (pos_ < len_) {
        const char* s = buf_.get() + pos_;
        const size_t avail = len_ - pos_;
        const char* nl = static_cast<const char*>(std::memchr(s, '\n', avail));
        if (nl) {
          const size_t k = static_cast<size_t>(nl - s);
          pos_ += k + 1;
          if (carry_.empty()) {
            p = s;
            n = k;
            return true;
          }
          carry_.append(s, k);
          return handOutCarry(p, n);
        }
        carry_.append(s, avail);
        pos_ = len_;
      }
      if (eof_ || failed_) {
        if (!carry_.empty() && !failed_) return handOutCarry(p, n);
        return false;
      }
      fill();
    }
  }

  bool failed() const { return failed_; }
  int64_t bytesRead() const { return total_; }

 private:
  bool handOutCarry(const char*& p, size_t& n) {
    p = carry_.data();
    n = carry_.size();
    carryOut_ = true;
    return true;
  }

  void fill() {
    pos_ = len_ = 0;
    size_t want = kChunk;
    if (g_failReadsAfter >= 0) {
      if (total_ >= g_failReadsAfter) {
        failed_ = true;
        return;
      }
      want = std::min<size_t>(want, static_cast<size_t>(g_failReadsAfter - total_));
    }
    for (;;) {
      ssize_t r = ::read(fd_, buf_.get(), want);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) {
        failed_ = true;
      } else if (r == 0) {
        eof_ = true;
      } else {
        len_ = static_cast<size_t>(r);
        total_ += r;
      }
      return;
    }
  }

  int fd_;
  std::unique_ptr<char[]> buf_;
  size_t pos_ = 0, len_ = 0;
  std::string carry_;  // a line that spans two chunks
  bool carryOut_ = false;
  bool eof_ = false, failed_ = false;
  int64_t total_ = 0;
};

// The output of a rewrite: a buffer written out in large pieces. The open
// airport block lives at the buffer's tail (from `blockStart`), so a block that
// nobody changes is copied once, not twice; only the part before an open block
// is ever written out.
class Output {
 public:
  explicit Output(int fd) : fd_(fd) {}
  bool init() {
    try {
      buf_.reserve(2 * kChunk);
    } catch (const std::exception&) {
      return false;
    }
    return true;
  }

  void line(const char* p, size_t n) {
    buf_.append(p, n);
    buf_.push_back('\n');
  }

  // Block bookkeeping.
  bool blockOpen() const { return open_; }
  void beginBlock() {
    open_ = true;
    blockStart_ = buf_.size();
    starts_.clear();
  }
  void blockLine(const char* p, size_t n) {
    starts_.push_back(buf_.size() - blockStart_);
    line(p, n);
  }
  size_t blockRows() const { return starts_.size(); }
  // Row i of the open block, without its "\n".
  std::pair<const char*, size_t> blockRow(size_t i) const {
    const size_t begin = blockStart_ + starts_[i];
    const size_t end = (i + 1 < starts_.size() ? blockStart_ + starts_[i + 1] : buf_.size()) - 1;
    return {buf_.data() + begin, end - begin};
  }
  // Ends the open block as it stands, or with `rows` in its place.
  void endBlock(const std::vector<std::string>* rows) {
    if (rows) {
      buf_.resize(blockStart_);
      for (const std::string& r : *rows) line(r.data(), r.size());
    }
    open_ = false;
    maybeFlush();
  }

  void maybeFlush() {
    const size_t ready = open_ ? blockStart_ : buf_.size();
    if (ready < kChunk) return;
    writeAll(buf_.data(), ready);
    buf_.erase(0, ready);
    blockStart_ -= open_ ? ready : 0;
  }
  void flush() {
    writeAll(buf_.data(), buf_.size());
    buf_.clear();
  }
  bool failed() const { return failed_; }

 private:
  void writeAll(const char* p, size_t n) {
    while (n > 0 && !failed_) {
      ssize_t w = ::write(fd_, p, n);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        failed_ = true;
        return;
      }
      p += w;
      n -= static_cast<size_t>(w);
      written_ += w;
    }
    // Let the device take what is written while the rest is still being
    // made, so that the final flush does not start from nothing.
    if (written_ - hinted_ >= kWritebackStep) {
      orvl::platform::startWriteback(fd_, hinted_, written_ - hinted_);
      hinted_ = written_;
    }
  }

  static constexpr long long kWritebackStep = 8LL << 20;
  int fd_;
  long long written_ = 0, hinted_ = 0;
  std::string buf_;
  bool open_ = false;
  size_t blockStart_ = 0;
  std::vector<size_t> starts_;  // offsets of the open block's rows from blockStart_
  bool failed_ = false;
};

// The row code is the text before the first space (a tab does not end it).
inline bool codeIs1(const char* p, size_t n) { return n >= 1 && p[0] == '1' && (n == 1 || p[1] == ' '); }
inline bool codeIs2(const char* p, size_t n, char a, char b) {
  return n >= 2 && p[0] == a && p[1] == b && (n == 2 || p[2] == ' ');
}
inline bool isHeader(const char* p, size_t n) {
  return n > 0 && p[0] == '1' && (codeIs1(p, n) || codeIs2(p, n, '1', '6') || codeIs2(p, n, '1', '7'));
}
inline bool isEndRow(const char* p, size_t n) { return codeIs2(p, n, '9', '9'); }

bool contains(const char* p, size_t n, const char* what) {
  const size_t k = std::strlen(what);
  for (const char* at = p; n >= k;) {
    const char* hit = static_cast<const char*>(std::memchr(at, what[0], n - k + 1));
    if (!hit) return false;
    if (std::memcmp(hit, what, k) == 0) return true;
    n -= static_cast<size_t>(hit + 1 - at);
    at = hit + 1;
  }
  return false;
}

// Hands the open block to the callback (when it wants it) and ends it.
void closeBlock(Output& out, const BlockFn& onBlock, const WantsFn& wants, bool& changed) {
  if (!out.blockOpen()) return;
  // Only the header and rows beginning with "1302" that mention "icao_code"
  // can name the airport (ftg::blockIcao), so only those become strings.
  std::vector<std::string> idRows;
  for (size_t i = 1; i < out.blockRows(); ++i) {
    const auto [p, n] = out.blockRow(i);
    if (n >= 4 && std::memcmp(p, "1302", 4) == 0 && contains(p, n, "icao_code")) idRows.emplace_back(p, n);
  }
  const auto [hp, hn] = out.blockRow(0);
  const std::string icao = blockIcao(tok(std::string(hp, hn)), idRows);
  if (wants && !wants(icao)) {
    out.endBlock(nullptr);
    return;
  }
  std::vector<std::string> rows;
  rows.reserve(out.blockRows());
  for (size_t i = 0; i < out.blockRows(); ++i) {
    const auto [p, n] = out.blockRow(i);
    rows.emplace_back(p, n);
  }
  if (onBlock(icao, rows)) changed = true;
  out.endBlock(&rows);  // every row as the callback left it
}

// Streams `in` into `out`, block by block. False on a read error.
bool streamBlocks(LineReader& in, Output& out, const BlockFn& onBlock, const WantsFn& wants, bool& changed) {
  const char* p = nullptr;
  size_t n = 0;
  while (in.next(p, n)) {
    if (n > 0 && p[n - 1] == '\r') --n;
    if (isHeader(p, n)) {
      closeBlock(out, onBlock, wants, changed);
      out.beginBlock();
      out.blockLine(p, n);
    } else if (out.blockOpen()) {
      if (isEndRow(p, n)) {
        closeBlock(out, onBlock, wants, changed);
        out.line(p, n);
      } else {
        out.blockLine(p, n);
        out.maybeFlush();
      }
    } else {
      out.line(p, n);
      out.maybeFlush();
    }
  }
  if (in.failed()) return false;
  closeBlock(out, onBlock, wants, changed);
  return true;
}

}  // namespace

void failRewriteReadsAfter(int64_t bytes) { g_failReadsAfter = bytes; }

bool rewriteToTemp(int in, const std::string& tmp, const BlockFn& onBlock, bool& changed, const WantsFn& wants,
                   const orvl::durable::FsCalls& fs, std::string* err) {
  changed = false;
  auto fail = [&](const std::string& what) {
    if (err) *err = what;
    return false;
  };
  struct stat st;
  if (::fstat(in, &st) != 0) return fail("could not query the file (" + std::string(std::strerror(errno)) + ")");
  int outFd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (outFd < 0) return fail("could not create " + tmp + " (" + std::strerror(errno) + ")");
  // State "rewriting": F is untouched; the temporary is the only new thing.
  LineReader reader(in);
  Output out(outFd);
  bool readOk = reader.init() && out.init();
  if (readOk) {
    try {
      readOk = streamBlocks(reader, out, onBlock, wants, changed);
    } catch (const std::exception&) {
      readOk = false;  // no memory for a block: nothing may replace F
    }
  }
  // The file must end where its size said it would: a file that shrank or grew
  // while we read it is not the file we meant to rewrite.
  if (readOk && S_ISREG(st.st_mode) && reader.bytesRead() != static_cast<int64_t>(st.st_size)) readOk = false;
  out.flush();
  bool writeOk = !out.failed();
  // The rewrite is handed to the device before anything can take F's place.
  bool flushOk = !writeOk || !readOk || !changed || fs.dataFlush(outFd);
  if (::close(outFd) != 0) writeOk = false;
  std::string why;
  if (!readOk) why = "could not read it whole";
  else if (!writeOk) why = "could not write " + tmp;
  else if (!flushOk) why = "could not flush " + tmp + " to the disk";
  if (!why.empty() || !changed) {
    fs.unlink(tmp);
    if (!why.empty()) changed = false;
    return why.empty() ? true : fail(why);
  }
  return true;
}

bool rewriteBlocks(const std::string& path, const BlockFn& onBlock, bool& changed,
                   const WantsFn& wants) {
  changed = false;
  const std::string tmp = path + ".orvane-tmp";
  int in = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  orvl::durable::FsCalls fs = orvl::durable::realFs();
  fs.dataFlush = fs.fullFlush;  // one file on its own is flushed through
  const bool ok = rewriteToTemp(in, tmp, onBlock, changed, wants, fs, nullptr);
  ::close(in);
  if (!ok || !changed) return ok;
  // The complete, flushed rewrite takes F's place in one step.
  if (replaceFile(tmp, path)) return true;
  const std::string backup = path + ".orvane-orig";
  if (!fileExists(path) && fileExists(backup)) copyFile(backup, path);
  std::remove(tmp.c_str());
  changed = false;
  return false;
}

}  // namespace ftg

