// Power cuts during a pass and during a restore, by a crash-simulating file
// layer (as SQLite's crash tests do): the batch runs through a seam whose every
// flush, rename, link, exchange and removal is watched, and before and after
// each of those steps the state a power cut would leave is built. The layer
// sits under the product's flush policy: it models the volume's own
// primitives (fsync of one file or folder, the volume-wide flush) and tells
// the policy what kind of volume it is, one of
//   ext4   the volume flush (syncfs) makes everything written durable; fsync
//          makes its own file or folder durable;
//   mac    fsync only hands a file or folder to the drive, whose cache may
//          write the handed-over changes in any order until the volume flush
//          (F_FULLFSYNC) makes them all durable;
//   fuse   the volume flush reaches nothing (ntfs-3g, network shares); only
//          the fsync of a file or folder makes it durable.
// A file's bytes (and modification time) are those of its last flush that
// made them durable; a file never made durable is empty; files that stood
// before the run keep what they had. The states built at each step:
//   - "renames kept": every rename, link, creation and removal made so far survives;
//   - "strict": a folder's names survive only as of its last durable flush;
//   - "reordered" (mac): the strict state plus every change handed over
//     since, except the oldest one still pending.
// Each state is laid out on disk, the restore runs on it, and then every
// apt.dat must be byte-identical to its original, the restore must report no
// failure, nothing of ours may be left, and a later pass plus restore must work.
// And when the run reports success, the strict state must already be exactly
// what it reported: the rewrites with their marks and rows, or the originals
// with no record left.
#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <set>
#include <cstring>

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

enum class Model { Ext4, Mac, Fuse };

const char* nameOf(Model m) { return m == Model::Ext4 ? "ext4" : m == Model::Mac ? "mac" : "fuse"; }

// A file's bytes or a folder's name changes, handed to the device by one flush.
struct Handed {
  std::map<int, Node> nodes;
  std::map<std::string, std::map<std::string, int>> dirs;  // folder -> names changed (-1: removed)
};

class CrashLayer {
 public:
  // `base`: the calls under the layer (the real ones, or ones that refuse the
  // hard link and the clone so that backups are copies).
  CrashLayer(const std::string& top, Model model, const FsCalls& base) : top_(top), model_(model), base_(base) {
    // What stands before the run is durable.
    for (const auto& [path, id] : listing()) {
      Node n;
      if (read(path, n)) durable_[id] = n;
    }
    for (const std::string& d : folders()) durableDirs_[d] = handedDirs_[d] = entriesOf(d);
  }

  FsCalls calls() {
    FsCalls real = base_;
    FsCalls fs = real;
    orvl::durable::Flushes f;
    f.kind = [this](int) {
      orvl::platform::Volume v;
      v.type = nameOf(model_);
      v.way = model_ == Model::Ext4  ? orvl::platform::FlushWay::VolumeSync
              : model_ == Model::Mac ? orvl::platform::FlushWay::FileThenDevice
                                     : orvl::platform::FlushWay::FileByFile;
      return v;
    };
    f.file = [this](int fd) {
      step();
      const bool ok = orvl::platform::fileFlush(fd);
      if (ok) {
        pending_.push_back(handOver(fd));
        if (model_ != Model::Mac) commitLast();
      }
      step();
      return ok;
    };
    f.volume = [this](int fd) {
      step();
      const bool ok = orvl::platform::volumeFlush(fd);
      if (ok && model_ == Model::Mac) {
        pending_.push_back(handOver(fd));
        commitAll();
      } else if (ok && model_ == Model::Ext4) {
        commitEverything();
      }
      step();
      return ok;
    };
    orvl::durable::useFlushes(fs, f);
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
  const std::vector<CutState>& reordered() const { return reordered_; }

  // What is on the disk now (the run has reported) that is not yet durable:
  // every apt.dat, backup, mark and record must stand in the strict state
  // exactly as it stands on the disk. Empty when all of it is durable.
  std::string notDurable() {
    const CutState now = stateWith(listing(), true);
    const CutState kept = stateWith(durableNames(), false);
    auto ours = [](const std::string& p) {
      for (const char* tail : {"/apt.dat", ".orvane-orig", ".orvane-cut", "/ftg_manifest.json", "/orv_taken.json"})
        if (p.size() >= std::strlen(tail) && p.compare(p.size() - std::strlen(tail), std::string::npos, tail) == 0)
          return true;
      return false;
    };
    std::string why;
    for (const auto& [path, id] : now.names) {
      if (!ours(path)) continue;
      auto k = kept.names.find(path);
      if (k == kept.names.end()) {
        why += path + " is not durable; ";
      } else if (kept.nodes.at(k->second).bytes != now.nodes.at(id).bytes) {
        why += path + " does not hold its bytes durably (" + std::to_string(kept.nodes.at(k->second).bytes.size()) +
               " of " + std::to_string(now.nodes.at(id).bytes.size()) + " bytes); ";
      }
    }
    for (const auto& [path, id] : kept.names)
      if (ours(path) && now.names.count(path) == 0) why += path + " is gone, but durably still there; ";
    return why;
  }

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
  static std::string pathOf(int fd) {
    char link[64], buf[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t k = ::readlink(link, buf, sizeof buf - 1);
    return k > 0 ? std::string(buf, static_cast<size_t>(k)) : std::string();
  }
  // A flush hands over the file's present bytes, or the folder's name
  // changes since its last hand-over.
  Handed handOver(int fd) {
    Handed h;
    struct stat st;
    if (::fstat(fd, &st) != 0) return h;
    if (S_ISDIR(st.st_mode)) {
      const std::string dir = pathOf(fd);
      const std::map<std::string, int> now = entriesOf(dir);
      std::map<std::string, int>& last = handedDirs_[dir];
      for (const auto& [path, id] : now)
        if (last.count(path) == 0 || last[path] != id) h.dirs[dir][path] = id;
      for (const auto& [path, id] : last)
        if (now.count(path) == 0) h.dirs[dir][path] = -1;
      last = now;
      return h;
    }
    Node n;
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    if (read(link, n)) h.nodes[idOf(st)] = n;
    return h;
  }
  static void apply(const Handed& h, std::map<int, Node>& nodes,
                    std::map<std::string, std::map<std::string, int>>& dirs) {
    for (const auto& [id, n] : h.nodes) nodes[id] = n;
    for (const auto& [dir, changes] : h.dirs)
      for (const auto& [path, id] : changes) {
        if (id < 0)
          dirs[dir].erase(path);
        else
          dirs[dir][path] = id;
      }
  }
  void commitLast() {
    apply(pending_.back(), durable_, durableDirs_);
    pending_.pop_back();
  }
  void commitAll() {
    for (const Handed& h : pending_) apply(h, durable_, durableDirs_);
    pending_.clear();
  }
  // syncfs: every file's present bytes and every folder's present names.
  void commitEverything() {
    commitAll();
    for (const auto& [path, id] : listing()) {
      Node n;
      if (read(path, n)) durable_[id] = n;
    }
    for (const std::string& d : folders()) durableDirs_[d] = handedDirs_[d] = entriesOf(d);
  }
  std::map<std::string, int> durableNames() const {
    std::map<std::string, int> names;
    for (const auto& [d, e] : durableDirs_) names.insert(e.begin(), e.end());
    return names;
  }
  // The state of `names`, each with its durable bytes (never made durable:
  // empty), or with its present bytes when `present`.
  CutState stateWith(const std::map<std::string, int>& names, bool present = false,
                     const std::map<int, Node>* nodes = nullptr) {
    CutState s;
    s.names = names;
    const std::map<int, Node>& from = nodes ? *nodes : durable_;
    for (const auto& [path, id] : names) {
      Node n;
      if (present && read(path, n)) {
        s.nodes[id] = n;
        continue;
      }
      auto d = from.find(id);
      s.nodes[id] = d != from.end() ? d->second : Node{};
    }
    return s;
  }
  static void keep(std::vector<CutState>& states, CutState s) {
    if (states.empty() || !(states.back() == s)) states.push_back(std::move(s));
  }
  void step() {
    keep(loose_, stateWith(listing()));
    keep(strict_, stateWith(durableNames()));
    if (pending_.size() >= 2) {
      std::map<int, Node> nodes = durable_;
      auto dirs = durableDirs_;
      for (size_t i = 1; i < pending_.size(); ++i) apply(pending_[i], nodes, dirs);
      std::map<std::string, int> names;
      for (const auto& [d, e] : dirs) names.insert(e.begin(), e.end());
      keep(reordered_, stateWith(names, false, &nodes));
    }
  }

  std::string top_;
  Model model_;
  FsCalls base_;
  std::map<std::pair<dev_t, ino_t>, int> ids_;
  int next_ = 1;
  std::map<int, Node> durable_;
  std::vector<Handed> pending_;
  std::map<std::string, std::map<std::string, int>> durableDirs_, handedDirs_;
  std::vector<CutState> loose_, strict_, reordered_;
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

struct Case {
  Model model;
  bool copies;
};
const Case kCases[] = {{Model::Ext4, false}, {Model::Mac, false}, {Model::Fuse, false},
                       {Model::Ext4, true},  {Model::Mac, true},  {Model::Fuse, true}};

// The states of every model a layer built: checked states per kind.
struct Counts {
  int loose = 0, strict = 0, reordered = 0;
};
Counts checkAll(const ManyPacks& m, const CrashLayer& layer, const std::string& run) {
  Counts c;
  c.loose = checkStates(m, layer, layer.loose(), "renames kept", run.c_str());
  c.strict = checkStates(m, layer, layer.strict(), "strict", run.c_str());
  c.reordered = checkStates(m, layer, layer.reordered(), "reordered", run.c_str());
  return c;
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
  for (const Case c : kCases) {
    const FsCalls base = c.copies ? copying : orvl::durable::realFs();
    const std::string how = std::string(nameOf(c.model)) + (c.copies ? ", copied backups" : ", linked backups");
    SCOPED_TRACE(how);
    // The pass: what it reports is durable when it reports it.
    CrashLayer passLayer(m.root, c.model, base);
    const orvl::PassResult r = pass(m, passLayer.calls());
    ASSERT_TRUE(r.ok) << r.message;
    ASSERT_EQ(r.files, 4);
    EXPECT_EQ(passLayer.notDurable(), "") << "when the pass reported success";
    const Counts passed = checkAll(originalsCut, passLayer, "pass (" + how + ")");
    EXPECT_EQ(readFile(untouched), m.originals[untouched]);

    // The restore, from a cut installation.
    ASSERT_TRUE(pass(m, base).ok);
    CrashLayer restoreLayer(m.root, c.model, base);
    int32_t failures = -1;
    orvl::restoreAllWith(m.plugin, orvl::LogFn(), m.root, &failures, {}, restoreLayer.calls());
    ASSERT_EQ(failures, 0);
    EXPECT_EQ(restoreLayer.notDurable(), "") << "when the restore reported its files restored";
    const Counts restored = checkAll(originalsCut, restoreLayer, "restore (" + how + ")");
    std::printf("power-cut states checked (%s): pass %d renames kept, %d strict, %d reordered; "
                "restore %d renames kept, %d strict, %d reordered\n",
                how.c_str(), passed.loose, passed.strict, passed.reordered, restored.loose, restored.strict,
                restored.reordered);
    EXPECT_GT(passed.loose, 20);
    EXPECT_GT(restored.loose, 5);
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
  for (const Model model : {Model::Ext4, Model::Mac, Model::Fuse}) {
    SCOPED_TRACE(nameOf(model));
    ASSERT_TRUE(pass(m, orvl::durable::realFs()).ok);
    const std::string firstCut = readFile(m.originals.begin()->first);
    CrashLayer layer(m.root, model, orvl::durable::realFs());
    const orvl::PassResult r = pass(more, layer.calls());
    ASSERT_TRUE(r.ok) << r.message;
    ASSERT_EQ(r.files, 3);
    ASSERT_NE(readFile(m.originals.begin()->first), firstCut);  // the second pass did cut more
    EXPECT_EQ(layer.notDurable(), "") << "when the second pass reported success";
    const Counts c = checkAll(m, layer, std::string("second pass (") + nameOf(model) + ")");
    std::printf("power-cut states checked (a pass reusing its backups, %s): %d renames kept, %d strict, %d reordered\n",
                nameOf(model), c.loose, c.strict, c.reordered);
    EXPECT_GT(c.loose, 10);
  }
}

}  // namespace
