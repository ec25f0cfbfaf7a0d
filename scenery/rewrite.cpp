#include "scenery/rewrite.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "aptdat/codes.h"
#include "aptdat/coverage_index.h"
#include "aptdat/rows.h"
#include "host/platform.h"

namespace ftg {

namespace {

constexpr size_t kChunk = 1 << 20;  // read and write in 1 MB pieces

int64_t g_failReadsAfter = -1;

// Reads a file in large chunks into one buffer. The caller consumes whole
// lines and hands back the start of the line that is not complete yet, which
// moves to the front before the next read; a line longer than the buffer
// makes it grow. A read error is kept apart from the end of the file.
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}
  bool init() {
    try {
      buf_.resize(kChunk);
    } catch (const std::exception&) {
      return false;
    }
    return true;
  }

  // Keeps the bytes from `keepFrom` on, at the front, and appends what the
  // next read gives. False when nothing came: at the end of the input, or on
  // a read error (then failed() is true). Throws when the buffer cannot grow.
  bool refill(size_t keepFrom) {
    const size_t keep = len_ - keepFrom;
    if (keep > 0 && keepFrom > 0) std::memmove(&buf_[0], &buf_[keepFrom], keep);
    len_ = keep;
    if (len_ == buf_.size()) buf_.resize(2 * buf_.size());
    if (eof_ || failed_) return false;
    size_t want = buf_.size() - len_;
    if (g_failReadsAfter >= 0) {
      if (total_ >= g_failReadsAfter) {
        failed_ = true;
        return false;
      }
      want = std::min<size_t>(want, static_cast<size_t>(g_failReadsAfter - total_));
    }
    for (;;) {
      const ssize_t r = ::read(fd_, &buf_[len_], want);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) failed_ = true;
      if (r == 0) eof_ = true;
      if (r <= 0) return false;
      len_ += static_cast<size_t>(r);
      total_ += r;
      return true;
    }
  }

  const char* data() const { return buf_.data(); }
  size_t size() const { return len_; }
  bool failed() const { return failed_; }
  int64_t bytesRead() const { return total_; }

 private:
  int fd_;
  std::string buf_;
  size_t len_ = 0;
  bool eof_ = false, failed_ = false;
  int64_t total_ = 0;
};

// The output of a rewrite: a buffer written out in large pieces. The open
// airport block lives at the buffer's tail (from `blockStart`), so a block that
// nobody changes is copied once, not twice; only the part before an open block
// is ever written out. Of an open block only its identifier is kept apart.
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

  void append(const char* p, size_t n) { buf_.append(p, n); }

  // Block bookkeeping. The identifier is the header's token 5 until a "1302"
  // row names one (ftg::blockIcao).
  bool blockOpen() const { return open_; }
  void beginBlock(std::string_view header) {
    open_ = true;
    blockStart_ = buf_.size();
    icao_.assign(headerIcao(header));
    icaoFromRow_ = false;
  }
  void blockRow(std::string_view row) {
    std::string_view id;
    if (!icaoFromRow_ && icaoCodeRow(row, id)) {
      icao_.assign(id);
      icaoFromRow_ = true;
    }
  }
  const std::string& blockIcao() const { return icao_; }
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
  std::string icao_;
  bool icaoFromRow_ = false;
  bool failed_ = false;
};

// The row code: the text before the first space (a tab does not end it), as
// ftg::codeOf reads it. A code has at most nine digits.
inline int32_t leadingCode(const char* p, size_t n) {
  if (n == 0 || p[0] < '0' || p[0] > '9') return rowcode::kNone;  // most rows end here or below
  if (p[0] == '0') return n == 1 || p[1] == ' ' ? 0 : rowcode::kNone;
  int32_t v = 0;
  size_t i = 0;
  for (; i < n && p[i] != ' '; ++i) {
    if (i == 9 || p[i] < '0' || p[i] > '9') return rowcode::kNone;
    v = v * 10 + (p[i] - '0');
  }
  return v;
}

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

  // The complete lines of buf[0, len); returns where the incomplete one starts.
  size_t lines(const char* buf, size_t len) {
    buf_ = buf;
    run_ = 0;
    size_t pos = 0;
    while (const char* nl = static_cast<const char*>(std::memchr(buf + pos, '\n', len - pos))) {
      const size_t end = static_cast<size_t>(nl - buf);
      const size_t textEnd = line(pos, end);
      if (textEnd != end) {  // leave the "\r" out; the "\n" goes with the next run
        copyRun(textEnd);
        run_ = end;
      }
      pos = end + 1;
    }
    copyRun(pos);
    out_.maybeFlush();
    return pos;
  }

  // The last line of the input, when it has no "\n".
  void lastLine(const char* buf, size_t len) {
    buf_ = buf;
    run_ = 0;
    copyRun(line(0, len));
    out_.append("\n", 1);
  }

  void finish() { closeBlock(out_, onBlock_, wants_, changed_); }

 private:
  // Block bookkeeping for the line buf_[from, end) (without its "\n");
  // returns where its text ends: before a last "\r".
  size_t line(size_t from, size_t end) {
    size_t n = end - from;
    const bool cr = n > 0 && buf_[end - 1] == '\r';
    if (cr) --n;
    const std::string_view text(buf_ + from, n);
    const int32_t code = leadingCode(text.data(), n);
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
};

// Streams `in` into `out`, block by block. False on a read error.
bool streamBlocks(LineReader& in, Output& out, const BlockFn& onBlock, const WantsFn& wants, bool& changed) {
  Streamer streamer(out, onBlock, wants, changed);
  size_t rest = 0;  // where the incomplete line starts
  while (in.refill(rest)) rest = streamer.lines(in.data(), in.size());
  if (in.failed()) return false;
  if (in.size() > 0) streamer.lastLine(in.data(), in.size());
  streamer.finish();
  return true;
}

}  // namespace

void failRewriteReadsAfter(int64_t bytes) { g_failReadsAfter = bytes; }

bool rewriteBlocks(const std::string& path, const BlockFn& onBlock, bool& changed,
                   const WantsFn& wants) {
  changed = false;
  const std::string tmp = path + ".orvane-tmp";
  int in = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  struct stat st;
  if (::fstat(in, &st) != 0) {
    ::close(in);
    return false;
  }
  int outFd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (outFd < 0) {
    ::close(in);
    return false;
  }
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
  if (readOk && S_ISREG(st.st_mode) && reader.bytesRead() != static_cast<int64_t>(st.st_size))
    readOk = false;
  ::close(in);
  out.flush();
  bool writeOk = !out.failed();
  if (::close(outFd) != 0) writeOk = false;

  if (!readOk || !writeOk) {
    std::remove(tmp.c_str());
    changed = false;
    return false;
  }
  if (!changed) {
    std::remove(tmp.c_str());
    return true;
  }
  if (!syncFile(tmp)) {
    std::remove(tmp.c_str());
    return false;
  }
  // The complete, flushed rewrite takes F's place in one step.
  if (replaceFile(tmp, path)) return true;
  const std::string backup = path + ".orvane-orig";
  if (!fileExists(path) && fileExists(backup)) copyFile(backup, path);
  std::remove(tmp.c_str());
  return false;
}

}  // namespace ftg

namespace ftgdb {

namespace {

int64_t wholeSeconds(const struct stat& st) { return static_cast<int64_t>(st.st_mtime); }

bool readWhole(const std::string& path, std::string& out) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  std::ostringstream s;
  s << f.rdbuf();
  out = s.str();
  return true;
}

// Writes `text` beside `path` and renames it into place, so that a mark is
// replaced in one step: a crash while writing leaves the old mark, never an
// empty one. Falls back to a plain write when the side file cannot be made.
bool writeTextInOneStep(const std::string& path, const std::string& text) {
  const std::string part = path + ".orvane-part";
  int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd >= 0) {
    bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    if (::close(fd) != 0) ok = false;
    if (ok && ::rename(part.c_str(), path.c_str()) == 0) return true;
    std::remove(part.c_str());
  }
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << text;
  return !f.fail();
}

// The cut mark (as ftg::writeMark writes it), replaced in one step.
bool writeMarkInOneStep(const std::string& file, int64_t size, int64_t mtime) {
  return writeTextInOneStep(file + ".orvane-cut", std::to_string(size) + " " + std::to_string(mtime) + "\n");
}

}  // namespace

ftg::OpResult suppressAll(const std::string& file, const Scopes& scopes,
                          const ftg::SuppressScope& base, std::vector<std::string>& claimed,
                          TakenMap* taken, const std::string& pluginDir) {
  ftg::OpResult r;
  if (scopes.empty()) {
    r.ok = true;
    r.message = "nothing left to claim";
    return r;
  }
  const std::string backup = file + ".orvane-orig";
  const std::string markFile = file + ".orvane-cut";

  ftg::CutMark mark = ftg::readCutMark(file);
  if (!mark.valid && !pluginDir.empty()) mark = ftg::manifestMark(pluginDir, file);
  const bool priorBackup = ftg::fileExists(backup);

  bool takeBackup = false;
  if (priorBackup && mark.valid) {
    if (!ftg::markSays(mark, file)) {
      r.message = ftg::staleBackupMsg(file);
      return r;
    }
  } else if (!priorBackup && mark.valid) {
    if (ftg::markSays(mark, file)) {
      r.message = "Orvane already cut " + file + " and its backup (" + backup +
                  ") is gone - restore the scenery (or reinstall the pack) before suppressing again";
      return r;
    }
    std::remove(markFile.c_str());  // the mark of an older file
    takeBackup = true;
  } else if (!priorBackup) {
    takeBackup = true;
  }

  // The mark file as it was, to put back when a reused backup ends up unused.
  std::string priorMarkText;
  const bool priorMarkFile = !takeBackup && readWhole(markFile, priorMarkText);
  bool marked;
  if (takeBackup) {
    if (!ftg::copyFile(file, backup)) {
      r.message = "backup copy failed for " + file;
      return r;
    }
    // State "backed up": the provisional mark keeps F ours until the real one lands.
    marked = ftg::writeMark(file, -1, 0);
  } else {
    // A reused backup gets the provisional mark too: without it a crash after
    // the rename would leave a cut file that no mark (or an outdated one)
    // describes, which the restore rightly refuses to overwrite.
    marked = writeMarkInOneStep(file, -1, 0);
  }
  if (!marked) {
    // Without a mark a cut F could not be told from a replaced one: F is not
    // touched; the backup beside it is the original's copy.
    r.message = "rewrite failed for " + file + " - the original is at " + backup;
    return r;
  }

  std::vector<std::string> local;
  int32_t cuts = 0;
  const ftg::BlockFn onBlock = [&](const std::string& icao, std::vector<std::string>& rows) {
    auto it = scopes.find(icao);
    if (it == scopes.end()) return false;
    local.push_back(icao);
    const AirportScope& a = it->second;
    ftg::SuppressScope s = base;
    s.leadOns = ftg::scopeRef(a.leadOns);
    s.bars = ftg::scopeRef(a.bars);
    s.ftgRuns = ftg::scopeRef(a.ftgRuns);
    if (!s.leadOns && !s.bars && !s.ftgRuns) return false;
    const ftg::CoverageIndex index = ftg::buildCoverageIndex(s);
    if (taken) {
      std::vector<TakenRun> runs = takenByPass(rows, index);
      if (!runs.empty()) (*taken)[icao] = std::move(runs);
    }
    int32_t splits = 0;
    const bool changed = ftg::splitBlockLights(rows, index, splits);
    cuts += splits;
    return changed;
  };
  const ftg::WantsFn wants = [&](const std::string& icao) { return scopes.count(icao) > 0; };

  bool changed = false;
  const bool ok = ftg::rewriteBlocks(file, onBlock, changed, wants);
  r.count = cuts;
  r.changed = changed;
  if (!ok) {
    r.changed = false;
    r.message = "rewrite failed for " + file + " - the original is at " + backup;
    return r;
  }
  claimed.insert(claimed.end(), local.begin(), local.end());
  const std::string n = std::to_string(local.size());
  if (changed) {
    // State "cut": the rewritten file is in place; its real mark follows.
    struct stat st;
    if (::stat(file.c_str(), &st) == 0)
      writeMarkInOneStep(file, static_cast<int64_t>(st.st_size), wholeSeconds(st));
    r.ok = true;
    r.message = n + " airport(s), " + std::to_string(cuts) + " cut(s)";
    return r;
  }
  if (!priorBackup) {
    // Back to "untouched". The mark goes first: a backup without a mark is
    // reused by the next pass, a provisional mark without its backup is not.
    std::remove(markFile.c_str());
    std::remove(backup.c_str());
  } else if (priorMarkFile) {
    writeTextInOneStep(markFile, priorMarkText);
  } else {
    std::remove(markFile.c_str());
  }
  r.ok = true;
  r.message = local.empty() ? "defines none of them" : "defines " + n + ", nothing lit to take";
  return r;
}

}  // namespace ftgdb
