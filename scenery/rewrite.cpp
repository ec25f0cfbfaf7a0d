#include "scenery/rewrite.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <new>
#include <sstream>

#include "aptdat/codes.h"
#include "aptdat/coverage_index.h"
#include "aptdat/rows.h"
#include "host/platform.h"
#include "host/file_status.h"

namespace ftg {

namespace {

constexpr size_t kChunk = 1 << 20;  // read and write in 1 MB pieces

// Reads a file in large chunks into one buffer. The caller consumes whole
// lines and hands back the start of the line that is not complete yet, which
// moves to the front before the next read; a line longer than the buffer
// makes it grow. A read error is kept apart from the end of the file.
class LineReader {
 public:
  LineReader(int fd, const orvl::durable::FsCalls& fs) : fd_(fd), fs_(fs) {}
  // A file smaller than a chunk gets a buffer of its size (and a byte more,
  // so that the read that finds the end has room): most apt.dat files of
  // custom packs are a few kilobytes, and a fresh megabyte each would cost
  // more than reading them.
  bool init(int64_t sizeHint) {
    const size_t want = sizeHint >= 0 && static_cast<uint64_t>(sizeHint) < kChunk
                            ? std::max<size_t>(static_cast<size_t>(sizeHint) + 1, 4096)
                            : kChunk;
    return grow(want);
  }

  // Keeps the bytes from `keepFrom` on, at the front, and appends what the
  // next read gives. False when nothing came: at the end of the input, or on
  // a read error (then failed() is true). The bytes kept are an unfinished
  // line of at most ftg::kMaxRowBytes, so the buffer never grows past twice
  // that. Throws when it cannot grow.
  bool refill(size_t keepFrom) {
    const size_t keep = len_ - keepFrom;
    if (keep > 0 && keepFrom > 0) std::memmove(buf_.get(), buf_.get() + keepFrom, keep);
    len_ = keep;
    if (len_ == cap_ && !grow(2 * cap_)) throw std::bad_alloc();
    if (eof_ || failed_) return false;
    const size_t want = cap_ - len_;
    for (;;) {
      const long r = fs_.read(fd_, buf_.get() + len_, want);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) failed_ = true;
      if (r == 0) eof_ = true;
      if (r <= 0) return false;
      len_ += static_cast<size_t>(r);
      total_ += r;
      return true;
    }
  }

  const char* data() const { return buf_.get(); }
  size_t size() const { return len_; }
  bool failed() const { return failed_; }
  int64_t bytesRead() const { return total_; }

 private:
  // A larger buffer holding the bytes so far; never zero-filled.
  bool grow(size_t cap) {
    std::unique_ptr<char[]> bigger(new (std::nothrow) char[cap]);
    if (!bigger) return false;
    if (len_ > 0) std::memcpy(bigger.get(), buf_.get(), len_);
    buf_ = std::move(bigger);
    cap_ = cap;
    return true;
  }

  int fd_;
  const orvl::durable::FsCalls& fs_;
  std::unique_ptr<char[]> buf_;
  size_t cap_ = 0, len_ = 0;
  bool eof_ = false, failed_ = false;
  int64_t total_ = 0;
};

// The output of a rewrite: a buffer written out in large pieces. The open
// airport block lives at the buffer's tail (from `blockStart`), so a block that
// nobody changes is copied once, not twice; only the part before an open block
// is ever written out. Of an open block only its identifier is kept apart.
// The file is created at the first write: a small file that nothing changes
// (most packs define no airport of the maps) never makes one.
class Output {
 public:
  explicit Output(const std::string& path) : path_(path) {}
  ~Output() {
    if (fd_ >= 0) ::close(fd_);
  }
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;
  // Room for the whole rewrite of a small file (it grows a little when rows
  // are split), else for two chunks.
  bool init(int64_t sizeHint) {
    const size_t want = sizeHint >= 0 && static_cast<uint64_t>(sizeHint) < kChunk
                            ? static_cast<size_t>(sizeHint) + static_cast<size_t>(sizeHint) / 8 + 4096
                            : 2 * kChunk;
    try {
      buf_.reserve(want);
    } catch (const std::exception&) {
      return false;
    }
    return true;
  }

  void append(const char* p, size_t n) { buf_.append(p, n); }

  // Block bookkeeping; the identifier is read as ftg::BlockId reads it.
  bool blockOpen() const { return open_; }
  void beginBlock(std::string_view header) {
    open_ = true;
    blockStart_ = buf_.size();
    id_.header(header);
  }
  void blockRow(std::string_view row) { id_.row(row); }
  const std::string& blockIcao() const { return id_.icao; }
  // The open block's rows, without their "\n".
  std::vector<std::string> blockRows() const {
    std::vector<std::string> rows;
    const char* p = buf_.data() + blockStart_;
    const char* end = buf_.data() + buf_.size();
    rows.reserve(static_cast<size_t>(std::count(p, end, '\n')));
    while (p < end) {
      const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
      rows.emplace_back(p, static_cast<size_t>(nl - p));
      p = nl + 1;
    }
    return rows;
  }
  // Ends the open block as it stands, or with `rows` in its place.
  void endBlock(const std::vector<std::string>* rows) {
    if (rows) {
      buf_.resize(blockStart_);
      for (const std::string& r : *rows) {
        buf_.append(r);
        buf_.push_back('\n');
      }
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
  // Makes the file now if no write has (a rewrite of no bytes at all).
  void create() { writeAll("", 0, true); }
  bool created() const { return made_; }
  int openError() const { return openErrno_; }
  // Flushes the file's data (when asked and it was made) and closes it; false
  // when the flush or the close fails.
  bool finish(bool flush, const orvl::durable::FsCalls& fs) {
    if (fd_ < 0) return true;
    bool ok = !flush || fs.dataFlush(fd_);
    if (::close(fd_) != 0) ok = false;
    fd_ = -1;
    return ok;
  }

 private:
  void writeAll(const char* p, size_t n, bool evenEmpty = false) {
    if ((n == 0 && !evenEmpty) || failed_) return;
    if (fd_ < 0) {
      // State "rewriting": F is untouched; the temporary is the only new thing.
      fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
      if (fd_ < 0) {
        openErrno_ = errno;
        failed_ = true;
        return;
      }
      made_ = true;
    }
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
  std::string path_;
  int fd_ = -1;
  bool made_ = false;
  int openErrno_ = 0;
  long long written_ = 0, hinted_ = 0;
  std::string buf_;
  bool open_ = false;
  size_t blockStart_ = 0;
  BlockId id_;
  bool failed_ = false;
};

// Hands the open block to the callback (when it wants it) and ends it.
void closeBlock(Output& out, const BlockFn& onBlock, const WantsFn& wants, bool& changed) {
  if (!out.blockOpen()) return;
  const std::string& icao = out.blockIcao();
  if (wants && !wants(icao)) {
    out.endBlock(nullptr);
    return;
  }
  std::vector<std::string> rows = out.blockRows();
  if (onBlock(icao, rows)) changed = true;
  out.endBlock(&rows);  // every row as the callback left it
}

// Cuts the reader's bytes into lines and copies them to `out` in runs: a line
// is copied as it is, except that one "\r" before its "\n" is left out, and
// the block bookkeeping happens at the few rows that open, name or end one.
class Streamer {
 public:
  Streamer(Output& out, const BlockFn& onBlock, const WantsFn& wants, bool& changed)
      : out_(out), onBlock_(onBlock), wants_(wants), changed_(changed) {}

  // The complete lines of buf[0, len); returns where the incomplete one
  // starts. The first `searched` bytes hold no "\n" (they are the unfinished
  // line of the last call): the search resumes after them.
  size_t lines(const char* buf, size_t len, size_t searched) {
    buf_ = buf;
    run_ = 0;
    size_t pos = 0;
    size_t from = searched;
    while (const char* nl = static_cast<const char*>(std::memchr(buf + from, '\n', len - from))) {
      const size_t end = static_cast<size_t>(nl - buf);
      if (end - pos > kMaxRowBytes) {
        tooLong_ = true;
        return pos;
      }
      const size_t textEnd = line(pos, end);
      if (textEnd != end) {  // leave the "\r" out; the "\n" goes with the next run
        copyRun(textEnd);
        run_ = end;
      }
      pos = from = end + 1;
    }
    copyRun(pos);
    out_.maybeFlush();
    if (len - pos > kMaxRowBytes) tooLong_ = true;
    return pos;
  }

  // The last line of the input, when it has no "\n".
  void lastLine(const char* buf, size_t len) {
    buf_ = buf;
    run_ = 0;
    copyRun(line(0, len));
    out_.append("\n", 1);
  }

  // A line longer than kMaxRowBytes was met: the input is no apt.dat.
  bool tooLong() const { return tooLong_; }

  void finish() { closeBlock(out_, onBlock_, wants_, changed_); }

 private:
  // Block bookkeeping for the line buf_[from, end) (without its "\n");
  // returns where its text ends: before a last "\r".
  size_t line(size_t from, size_t end) {
    size_t n = end - from;
    const bool cr = n > 0 && buf_[end - 1] == '\r';
    if (cr) --n;
    const std::string_view text(buf_ + from, n);
    const int32_t code = rowCode(text);
    if (isBlockHeader(code)) {
      copyRun(from);
      closeBlock(out_, onBlock_, wants_, changed_);
      out_.beginBlock(text);
    } else if (out_.blockOpen()) {
      if (code == rowcode::kEndOfFile) {
        copyRun(from);
        closeBlock(out_, onBlock_, wants_, changed_);
      } else {
        out_.blockRow(text);
      }
    }
    return from + n;
  }

  // Copies the run of bytes not yet copied, up to `to`.
  void copyRun(size_t to) {
    out_.append(buf_ + run_, to - run_);
    run_ = to;
  }

  Output& out_;
  const BlockFn& onBlock_;
  const WantsFn& wants_;
  bool& changed_;
  const char* buf_ = nullptr;
  size_t run_ = 0;  // start of the bytes not yet copied to out_
  bool tooLong_ = false;
};

enum class Streamed { Whole, ReadError, LongLine };

// Streams `in` into `out`, block by block. At a line longer than kMaxRowBytes
// it stops reading (LongLine, with the byte at which that line starts).
Streamed streamBlocks(LineReader& in, Output& out, const BlockFn& onBlock, const WantsFn& wants, bool& changed,
                      int64_t& longLineAt) {
  Streamer streamer(out, onBlock, wants, changed);
  size_t rest = 0;      // where the incomplete line starts
  size_t searched = 0;  // bytes of it already searched for "\n"
  while (in.refill(rest)) {
    rest = streamer.lines(in.data(), in.size(), searched);
    searched = in.size() - rest;
    if (streamer.tooLong()) {
      longLineAt = in.bytesRead() - static_cast<int64_t>(searched);
      return Streamed::LongLine;
    }
  }
  if (in.failed()) return Streamed::ReadError;
  if (in.size() > 0) streamer.lastLine(in.data(), in.size());
  streamer.finish();
  return Streamed::Whole;
}

}  // namespace

bool rewriteToTemp(int in, const std::string& tmp, const BlockFn& onBlock, bool& changed, const WantsFn& wants,
                   const orvl::durable::FsCalls& fs, std::string* err, bool* notAptDat) {
  changed = false;
  if (notAptDat) *notAptDat = false;
  auto fail = [&](const std::string& what) {
    if (err) *err = what;
    return false;
  };
  struct stat st;
  if (::fstat(in, &st) != 0) return fail("could not query the file (" + std::string(std::strerror(errno)) + ")");
  LineReader reader(in, fs);
  Output out(tmp);
  const int64_t sizeHint = S_ISREG(st.st_mode) ? static_cast<int64_t>(st.st_size) : -1;
  bool readOk = reader.init(sizeHint) && out.init(sizeHint);
  int64_t longLineAt = -1;
  if (readOk) {
    try {
      readOk = streamBlocks(reader, out, onBlock, wants, changed, longLineAt) == Streamed::Whole;
    } catch (const std::exception&) {
      readOk = false;  // no memory for a block: nothing may replace F
    }
  }
  if (longLineAt >= 0) {
    // Left alone: nothing was written that is kept, and the rest is not read.
    out.finish(false, fs);
    if (out.created()) fs.unlink(tmp);
    changed = false;
    if (notAptDat) *notAptDat = true;
    return fail("not an apt.dat: the line at byte " + std::to_string(longLineAt) + " is longer than 1 MiB");
  }
  // The file must end where its size said it would: a file that shrank or grew
  // while we read it is not the file we meant to rewrite.
  if (readOk && S_ISREG(st.st_mode) && reader.bytesRead() != static_cast<int64_t>(st.st_size)) readOk = false;
  const bool keep = readOk && changed;
  if (keep) out.flush();  // what nobody changed is not written out at all
  if (keep) out.create();
  bool writeOk = !out.failed();
  // The rewrite is handed to the device before anything can take F's place.
  const bool flushOk = out.finish(keep && writeOk, fs);
  // A file nothing changed needs no temporary: what failed in writing one is
  // of no account then.
  std::string why;
  if (!readOk) why = "could not read it whole";
  else if (!changed) why.clear();
  else if (out.openError() != 0) why = "could not create " + tmp + " (" + std::strerror(out.openError()) + ")";
  else if (!writeOk) why = "could not write " + tmp;
  else if (!flushOk) why = "could not flush " + tmp + " to the disk";
  if (!why.empty() || !changed) {
    if (out.created()) fs.unlink(tmp);
    if (!why.empty()) changed = false;
    return why.empty() ? true : fail(why);
  }
  return true;
}

bool rewriteBlocks(const std::string& path, const BlockFn& onBlock, bool& changed,
                   const WantsFn& wants, const orvl::durable::FsCalls& calls) {
  changed = false;
  const std::string tmp = path + ".orvane-tmp";
  int in = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  orvl::durable::FsCalls fs = calls;
  fs.dataFlush = fs.fullFlush;  // one file on its own is flushed through
  const bool ok = rewriteToTemp(in, tmp, onBlock, changed, wants, fs, nullptr);
  ::close(in);
  if (!ok || !changed) return ok;
  // The complete, flushed rewrite takes F's place in one step.
  if (replaceFile(tmp, path)) return true;
  const std::string backup = path + ".orvane-orig";
  if (!orvl::fileExists(path) && orvl::fileExists(backup)) copyFile(backup, path);
  std::remove(tmp.c_str());
  changed = false;
  return false;
}

}  // namespace ftg

