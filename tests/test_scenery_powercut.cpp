// Power cuts during a pass and during a restore, by a crash-simulating file
// layer (as SQLite's crash tests do): the batch runs through a seam whose every
// flush, rename, link, exchange and removal is watched, and before and after
// each of those steps the state a power cut would leave is built:
//   - a file's bytes (and modification time) are those of its last flush that
//     a full flush followed (the data flush of a Mac may sit in the drive's
//     cache); a file never flushed so is empty; files that stood before the
//     run keep what they had;
//   - "renames kept": every rename, link, creation and removal made so far survives;
//   - "strict": a folder's names survive only as of its last flush that a
//     full flush followed.
// Each state is laid out on disk, the restore runs on it, and then every
// apt.dat must be byte-identical to its original, the restore must report no
// failure, nothing of ours may be left, and a later pass plus restore must work.
#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <set>

#include "host/platform.h"
#include "scenery/pass.h"
#include "scenery/restore.h"
#include "tests/support/many_packs.h"
#include "tests/support/tmpdir.h"

namespace {

using orvl::durable::FsCalls;
using testutil::ManyPacks;
using testutil::readFile;

struct Node {
  std::string bytes;
  struct timespec mtime {};
};

// One state left by a cut: every name (path -> node id) and the nodes' contents.
struct CutState {
  std::map<std::string, int> names;
  std::map<int, Node> nodes;
  bool operator==(const CutState& o) const {
    if (names != o.names || nodes.size() != o.nodes.size()) return false;
    for (const auto& [id, n] : nodes) {
      auto it = o.nodes.find(id);
      if (it == o.nodes.end() || it->second.bytes != n.bytes || it->second.mtime.tv_sec != n.mtime.tv_sec ||
          it->second.mtime.tv_nsec != n.mtime.tv_nsec)
        return false;
    }
    return true;
  }
};

class CrashLayer {
 public:
  // `flushIsFinal`: a data flush is durable by itself (Linux's fsync), not
  // only once a full flush follows (a Mac's fsync).
  // `base`: the calls under the layer (the real ones, or ones that refuse the
  // hard link and the clone so that backups are copies).
  CrashLayer(const std::string& top, bool flushIsFinal, const FsCalls& base)
      : top_(top), flushIsFinal_(flushIsFinal), base_(base) {
    // What stands before the run is durable.
    for (const auto& [path, id] : listing()) {
      Node n;
      if (read(path, n)) durable_[id] = n;
    }
    for (const std::string& d : folders()) durableDirs_[d] = entriesOf(d);
  }

  FsCalls calls() {
    FsCalls real = base_;
    FsCalls fs = real;
    fs.dataFlush = [this, real](int fd) {
      step();
      const bool ok = real.dataFlush(fd);
      if (ok) handOver(fd);
      if (ok && flushIsFinal_) commit();
      step();
      return ok;
    };
    fs.fullFlush = [this, real](int fd) {
      step();
      const bool ok = real.fullFlush(fd);
      if (ok) {
        handOver(fd);
        commit();
      }
      step();
      return ok;
    };
    auto nameOp = [this](auto op, bool retireTarget) {
      return [this, op, retireTarget](const std::string& a, const std::string& b) {
        step();
        if (retireTarget) retireIfLast(b, a);
        const int rc = op(a, b);
        step();
        return rc;
      };
    };
    fs.rename = nameOp(real.rename, true);
    fs.link = nameOp(real.link, false);
    fs.clone = nameOp(real.clone, false);
    fs.exchange = nameOp(real.exchange, false);
    fs.unlink = [this, real](const std::string& p) {
      step();
      retireIfLast(p, "");
      const int rc = real.unlink(p);
      step();
      return rc;
    };
    return fs;
  }

  const std::vector<CutState>& loose() const { return loose_; }
  const std::vector<CutState>& strict() const { return strict_; }

  // Lay a state out under the top folder: every file and link of ours goes,
  // then the state's names are made (names of one node as hard links).
  void layOut(const CutState& s) const {
    for (const auto& [path, id] : listing()) std::filesystem::remove(path);
    std::map<int, std::string> made;
    for (const auto& [path, id] : s.names) {
      auto m = made.find(id);
      if (m != made.end()) {
        ASSERT_EQ(::link(m->second.c_str(), path.c_str()), 0) << path;
        continue;
      }
      const Node& n = s.nodes.at(id);
      testutil::ManyPacks::write(path, n.bytes);
      const struct timespec times[2] = {n.mtime, n.mtime};
      ::utimensat(AT_FDCWD, path.c_str(), times, 0);
      made[id] = path;
    }
  }

 private:
  // Every regular file under the top folder: path -> node id.
  std::map<std::string, int> listing() const {
    std::map<std::string, int> out;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(top_, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      struct stat st;
      if (::lstat(it->path().c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
      out[it->path().string()] = const_cast<CrashLayer*>(this)->idOf(st);
    }
    return out;
  }
  std::vector<std::string> folders() const {
    std::vector<std::string> out{top_};
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(top_, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
      if (it->is_directory() && !it->is_symlink()) out.push_back(it->path().string());
    return out;
  }
  std::map<std::string, int> entriesOf(const std::string& dir) {
    std::map<std::string, int> out;
    for (const auto& [path, id] : listing())
      if (orvl::durable::folderOf(path) == dir) out[path] = id;
    return out;
  }
  int idOf(const struct stat& st) {
    auto key = std::make_pair(st.st_dev, st.st_ino);
    auto it = ids_.find(key);
    if (it != ids_.end()) return it->second;
    return ids_[key] = next_++;
  }
  // A name about to go that was the node's last: its inode number may be
  // reused, so the node keeps its id and the number gets a new one.
  void retireIfLast(const std::string& path, const std::string& keep) {
    struct stat st, ks;
    if (::lstat(path.c_str(), &st) != 0 || st.st_nlink != 1) return;
    if (!keep.empty() && ::lstat(keep.c_str(), &ks) == 0 && ks.st_ino == st.st_ino) return;
    ids_.erase({st.st_dev, st.st_ino});
  }
  static bool read(const std::string& path, Node& n) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return false;
    n.bytes = readFile(path);
    n.mtime = st.st_mtim;
    return true;
  }
  // A flush hands the file's present bytes (or the folder's present names) over.
  void handOver(int fd) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    struct stat st;
    if (::fstat(fd, &st) != 0) return;
    if (S_ISDIR(st.st_mode)) {
      char buf[4096];
      ssize_t k = ::readlink(link, buf, sizeof buf - 1);
      if (k > 0) pendingDirs_[std::string(buf, static_cast<size_t>(k))] = entriesOf(std::string(buf, static_cast<size_t>(k)));
      return;
    }
    Node n;
    if (read(link, n)) pending_[idOf(st)] = n;
  }
  void commit() {
    for (auto& [id, n] : pending_) durable_[id] = n;
    for (auto& [d, e] : pendingDirs_) durableDirs_[d] = e;
    pending_.clear();
    pendingDirs_.clear();
  }
  CutState stateWith(const std::map<std::string, int>& names) {
    CutState s;
    s.names = names;
    for (const auto& [path, id] : names) {
      auto d = durable_.find(id);
      s.nodes[id] = d != durable_.end() ? d->second : Node{};  // never made durable: empty
    }
    return s;
  }
  void step() {
    CutState l = stateWith(listing());
    if (loose_.empty() || !(loose_.back() == l)) loose_.push_back(std::move(l));
    std::map<std::string, int> names;
    for (const auto& [d, e] : durableDirs_) names.insert(e.begin(), e.end());
    CutState s = stateWith(names);
    if (strict_.empty() || !(strict_.back() == s)) strict_.push_back(std::move(s));
  }

  std::string top_;
  bool flushIsFinal_ = false;
  FsCalls base_;
  std::map<std::pair<dev_t, ino_t>, int> ids_;
  int next_ = 1;
  std::map<int, Node> durable_, pending_;
  std::map<std::string, std::map<std::string, int>> durableDirs_, pendingDirs_;
  std::vector<CutState> loose_, strict_;
};

orvl::PassResult pass(const ManyPacks& m, const FsCalls& fs) {
  return orvl::applyPassWith(m.root, m.plugin, m.geometry, orvl::LogFn(), true, "127.0.0.1", 1, {}, fs);
}


// Restore on every state; then a pass and a restore. Returns the states
// checked; stops after three broken ones.
int checkStates(const ManyPacks& m, const CrashLayer& layer, const std::vector<CutState>& states, const char* model,
                const char* run) {
  const FsCalls real = orvl::durable::realFs();
  int n = 0, broken = 0;
  for (size_t i = 0; i < states.size() && broken < 3; ++i, ++n) {
    const std::string where = std::string(run) + ", " + model + " model, state " + std::to_string(i) + " of " +
                              std::to_string(states.size());
    layer.layOut(states[i]);
    std::vector<std::string> log;
    int32_t failures = -1;
    orvl::restoreAllWith(m.plugin, [&](const std::string& l) { log.push_back(l); }, m.root, &failures, {}, real);
    std::string why;
    if (failures != 0) why += "the restore reported " + std::to_string(failures) + " failure(s); ";
    for (const auto& [path, text] : m.originals)
      if (readFile(path) != text) why += path + " is not its original; ";
    for (const auto& p : testutil::ourLeftovers(m.root)) why += "left behind: " + p + "; ";
    if (orvl::suppressionState(m.plugin).suppressed) why += "the manifest still has rows; ";
    if (why.empty()) {
      const orvl::PassResult again = pass(m, real);
      if (!again.ok || again.files != static_cast<int32_t>(m.originals.size()))
        why += "the next pass failed: " + again.message + "; ";
      orvl::restoreAllWith(m.plugin, orvl::LogFn(), m.root, &failures, {}, real);
      if (failures != 0) why += "the restore after the next pass failed; ";
      for (const auto& [path, text] : m.originals)
        if (readFile(path) != text) why += path + " is not its original after the next pass and restore; ";
    }
    if (!why.empty()) {
      std::string all;
      for (const auto& l : log) all += l + "\n";
      ADD_FAILURE() << where << ": " << why << "\n" << all;
      ++broken;
    }
  }
  return n;
}

TEST(PowerCut, EveryStepOfAPassAndOfARestore) {
  testutil::TempDir dir;
  ManyPacks m(dir.path(), 4, 3000);
  // One pack with no covered airport: cuts also fall beside a file left alone.
  m.add(m.root + "Custom Scenery/Pack 4/Earth nav data/apt.dat", "I\n1200 Version\n\n99\n");
  {
    std::string ini = readFile(m.root + "Custom Scenery/scenery_packs.ini");
    ini.insert(ini.find("SCENERY_PACK *GLOBAL"), "SCENERY_PACK Custom Scenery/Pack 4/\n");
    ManyPacks::write(m.root + "Custom Scenery/scenery_packs.ini", ini);
  }
  const std::string untouched = m.root + "Custom Scenery/Pack 4/Earth nav data/apt.dat";
  auto originalsCut = m;  // the files a pass cuts
  originalsCut.originals.erase(untouched);

  FsCalls copying = orvl::durable::realFs();
  copying.link = copying.clone = [](const std::string&, const std::string&) { return orvl::platform::kNotSupported; };
  struct Case {
    bool flushIsFinal;
    bool copies;
  };
  for (const Case c : {Case{false, false}, Case{true, false}, Case{false, true}, Case{true, true}}) {
    const bool flushIsFinal = c.flushIsFinal;
    const FsCalls base = c.copies ? copying : orvl::durable::realFs();
    const std::string flushes = std::string(flushIsFinal ? "each flush durable" : "durable at the full flush") +
                                (c.copies ? ", copied backups" : ", linked backups");
    // The pass.
    CrashLayer passLayer(m.root, flushIsFinal, base);
    const orvl::PassResult r = pass(m, passLayer.calls());
    ASSERT_TRUE(r.ok) << r.message;
    ASSERT_EQ(r.files, 4);
    const int passLoose = checkStates(originalsCut, passLayer, passLayer.loose(), "renames kept", "pass");
    const int passStrict = checkStates(originalsCut, passLayer, passLayer.strict(), "strict", "pass");
    EXPECT_EQ(readFile(untouched), m.originals[untouched]);

    // The restore, from a cut installation.
    ASSERT_TRUE(pass(m, base).ok);
    CrashLayer restoreLayer(m.root, flushIsFinal, base);
    int32_t failures = -1;
    orvl::restoreAllWith(m.plugin, orvl::LogFn(), m.root, &failures, {}, restoreLayer.calls());
    ASSERT_EQ(failures, 0);
    const int restoreLoose = checkStates(originalsCut, restoreLayer, restoreLayer.loose(), "renames kept", "restore");
    const int restoreStrict = checkStates(originalsCut, restoreLayer, restoreLayer.strict(), "strict", "restore");
    std::printf("power-cut states checked (%s): pass %d (renames kept), %d (strict); "
                "restore %d (renames kept), %d (strict)\n",
                flushes.c_str(), passLoose, passStrict, restoreLoose, restoreStrict);
    EXPECT_GT(passLoose, 20);
    EXPECT_GT(restoreLoose, 5);
  }
}

// A pass over an installation that is still cut (its restore could not put
// the files back) reuses their backups: the new maps cut more of each file.
// At every step of that pass, the restore must still bring back the originals.
TEST(PowerCut, EveryStepOfAPassThatReusesItsBackups) {
  testutil::TempDir dir;
  ManyPacks m(dir.path(), 3, 3000);
  ManyPacks more = m;  // the later maps: a second bar over each lit feature
  for (auto& [icao, a] : more.geometry.airports) {
    const int i = std::stoi(icao.substr(1)) - 100000;
    a.base.bars.push_back(testutil::barAcross(40.0 + 0.01 * (i % 1000), 8.5 + 0.01 * (i / 1000), 2));
  }
  for (const bool flushIsFinal : {false, true}) {
    SCOPED_TRACE(flushIsFinal ? "each flush durable" : "durable at the full flush");
    ASSERT_TRUE(pass(m, orvl::durable::realFs()).ok);
    const std::string firstCut = readFile(m.originals.begin()->first);
    CrashLayer layer(m.root, flushIsFinal, orvl::durable::realFs());
    const orvl::PassResult r = pass(more, layer.calls());
    ASSERT_TRUE(r.ok) << r.message;
    ASSERT_EQ(r.files, 3);
    ASSERT_NE(readFile(m.originals.begin()->first), firstCut);  // the second pass did cut more
    const int loose = checkStates(m, layer, layer.loose(), "renames kept", "second pass");
    const int strict = checkStates(m, layer, layer.strict(), "strict", "second pass");
    std::printf("power-cut states checked (a pass reusing its backups, %s): %d (renames kept), %d (strict)\n",
                flushIsFinal ? "each flush durable" : "durable at the full flush", loose, strict);
    EXPECT_GT(loose, 10);
  }
}

}  // namespace
