#include "scenery/pass.h"

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "maps/ftg_net.h"
#include "scenery/pack_order.h"
#include "scenery/record.h"
#include "scenery/restore.h"
#include "scenery/rewrite.h"
#include "host/text.h"

namespace orvl {

namespace {

bool endsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// What one pass carries from file to file.
struct PassState {
  std::set<std::string> remaining;  // airports of the geometry no file has claimed
  std::set<std::string> ftgAirports, ftgPairs;
  std::unordered_map<std::string, FtgNet> nets;  // icao + U+001F + publisher
  NetBudget netBudget;                           // points the nets may still bring
  ftgdb::TakenMap taken;
  uint64_t sig = kSigStart;
};

// The airport's lists for a file of `publisher`: its variant when there is
// one, else the base lists; null when it has neither bars nor lead-ons.
const ftgdb::AirportScope* chosenScope(const Geometry& geometry, const std::string& icao,
                                       const std::string& publisher) {
  auto g = geometry.airports.find(icao);
  if (g == geometry.airports.end()) return nullptr;
  const ftgdb::AirportScope* chosen = &g->second.base;
  if (!publisher.empty()) {
    auto v = g->second.variants.find(publisher);
    if (v != g->second.variants.end()) chosen = &v->second;
  }
  return chosen->bars.empty() && chosen->leadOns.empty() ? nullptr : chosen;
}

// The scopes of one file for every airport still to claim: those with an FTG
// network are made here (with their network lines, in ascending order); the
// others are the geometry's own lists, looked up as the file names them, so a
// file costs nothing per airport it does not define.
struct FileScopes {
  ftgdb::Scopes withNets;
  const Geometry* geometry = nullptr;
  const std::set<std::string>* remaining = nullptr;
  std::string publisher;
  const ftgdb::AirportScope* find(const std::string& icao) const {
    auto it = withNets.find(icao);
    if (it != withNets.end()) return &it->second;
    if (remaining->count(icao) == 0) return nullptr;
    return chosenScope(*geometry, icao, publisher);
  }
};

FileScopes buildScopes(const Geometry& geometry, const std::string& pack, const std::string& publisher,
                       PassState& st, const LogFn& log, const std::string& host, int32_t port,
                       const std::map<std::string, std::set<std::string>>& variantAirports, int32_t& variantsUsed) {
  FileScopes fsc;
  fsc.geometry = &geometry;
  fsc.remaining = &st.remaining;
  fsc.publisher = publisher;
  variantsUsed = 0;
  if (!publisher.empty()) {
    auto v = variantAirports.find(publisher);
    if (v != variantAirports.end())
      for (const std::string& icao : v->second) variantsUsed += static_cast<int32_t>(st.remaining.count(icao));
  }
  for (const std::string& icao : st.ftgAirports) {
    if (st.remaining.count(icao) == 0) continue;
    const ftgdb::AirportScope* chosen = chosenScope(geometry, icao, publisher);
    if (!chosen) continue;
    std::string netPublisher;
    if (pack.empty()) {
      netPublisher.clear();  // the base map: the canonical network
    } else if (!publisher.empty() && st.ftgPairs.count(icao + kPairSep + publisher) > 0) {
      netPublisher = publisher;
    } else {
      continue;  // an add-on pack without a pick, or a publisher without a network here
    }
    const std::string key = icao + kPairSep + netPublisher;
    auto it = st.nets.find(key);
    if (it == st.nets.end()) {
      FtgNet net;
      std::string err;
      if (!fetchFtgNet(host, port, icao, netPublisher, net, err, &st.netBudget) && !err.empty())
        say(log, "!! FTG network " + icao + ": " + err);
      it = st.nets.emplace(key, std::move(net)).first;  // asked once per pass, whatever came back
    }
    const FtgNet& net = it->second;
    if (!net.available) continue;
    if (net.byPublisher == !pack.empty()) {
      ftgdb::AirportScope& scope = fsc.withNets[icao];
      scope = *chosen;
      scope.ftgRuns = net.edges;
      st.sig = foldSig(st.sig, net.pubRev);
      const std::string tag = pack.empty() ? " [canonical]" : " [" + publisher + "'s network]";
      say(log, "   " + icao + ": FTG network " + std::to_string(net.edges.size()) + " edge(s)" + tag +
                   " - its taxiway centreline lights go with the pass");
    } else {
      say(log, "   " + icao + ": FTG network published, but not for this scenery - taxiway lights left alone");
    }
  }
  return fsc;
}

}  // namespace

std::string packFolder(const std::string& aptDatPath) {
  std::string p = aptDatPath;
  for (char& c : p)
    if (c == '\\') c = '/';
  if (p.find("/Global Scenery/") != std::string::npos) return "";
  static const std::string kTail = "/Earth nav data/apt.dat";
  if (p.size() < 24 || !endsWith(p, kTail)) return "";
  p.erase(p.size() - kTail.size());
  const size_t slash = p.find_last_of('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

std::string packKey(const std::string& pack) {
  std::string key;
  for (char c : pack)
    if (c != ' ') key += c;
  return lowerAscii(key);
}

uint64_t foldSig(uint64_t state, const std::string& text) {
  for (unsigned char b : text) state = (state ^ b) * 0x100000001b3ULL;
  return state;
}

std::string sigText(const std::string& rev, uint64_t state) {
  if (state == kSigStart) return rev;
  char hex[16];
  std::snprintf(hex, sizeof hex, "%012llx", static_cast<unsigned long long>(state & 0xffffffffffffULL));
  return rev + "+" + hex;
}

PassResult applyPass(const std::string& root, const std::string& pluginDir, const Geometry& geometry,
                     const LogFn& log, bool restoreOnQuit, const std::string& host, int32_t port,
                     const ProgressFn& progress) {
  return applyPassWith(root, pluginDir, geometry, log, restoreOnQuit, host, port, progress, durable::realFs());
}

// The pass is a batch in three phases, each ended by one full flush per device:
//   prepare  every file: backup, rewrite beside F, its mark (states "backed
//            up" .. "marked" of scenery/suppress_file.h); then the manifest,
//            once, with the rows of every file to swap ("recorded").
//   swap     every rewrite into place, each checked to replace the file read ("cut").
//   seal     the real marks of reused backups, the check of the record,
//            orv_taken.json.
// A failure anywhere takes back the files not yet swapped and puts back the rest
// (restoreAll), naming the file.
PassResult applyPassWith(const std::string& root, const std::string& pluginDir, const Geometry& geometry,
                         const LogFn& log, bool restoreOnQuit, const std::string& host, int32_t port,
                         const ProgressFn& progress, const durable::FsCalls& fs) {
  PassResult res;
  std::string listErr;
  const std::vector<std::string> files = ftgdb::aptDatFilesInOrder(root, listErr);
  if (!listErr.empty()) {
    res.message = listErr;
    return res;
  }
  if (files.empty()) {
    res.message = "no apt.dat found under " + root;
    return res;
  }
  const std::unordered_map<std::string, std::string> publishers = loadPublishers(pluginDir);

  PassState st;
  std::map<std::string, std::set<std::string>> variantAirports;  // publisher -> airports with its variant
  for (const auto& a : geometry.airports) {
    st.remaining.insert(a.first);
    for (const auto& v : a.second.variants) variantAirports[v.first].insert(a.first);
  }
  // Whether any airport has lists at all (else no file has anything to claim).
  bool anyScope = false;
  for (const auto& a : geometry.airports) {
    if (!a.second.base.bars.empty() || !a.second.base.leadOns.empty()) anyScope = true;
    for (const auto& v : a.second.variants)
      if (!v.second.bars.empty() || !v.second.leadOns.empty()) anyScope = true;
  }
  std::string err;
  if (!fetchFtgAirports(host, port, st.ftgAirports, st.ftgPairs, err))
    say(log, "!! could not read the FTG airport list (" + err + ") - taxi networks left lit");

  ftg::SuppressScope base;  // the pass's tolerances; lists set per airport
  base.leadOnTolM = 8.0;
  base.barReachM = 5.0;
  base.barHalfWidthM = 8.0;
  base.ftgTolM = 8.0;
  st.sig = kSigStart;

  // Progress: files of the list, bytes of their apt.dat files.
  Progress prog;
  prog.filesTotal = static_cast<int64_t>(files.size());
  // One status query per file serves the progress and, below, the check for
  // a file listed twice.
  std::vector<int64_t> sizes;
  std::vector<std::pair<dev_t, ino_t>> ids;  // (0, 0) where the query failed
  for (const std::string& f : files) {
    struct stat fst;
    const bool found = ::stat(f.c_str(), &fst) == 0;
    sizes.push_back(found && S_ISREG(fst.st_mode) ? static_cast<int64_t>(fst.st_size) : 0);
    ids.push_back(found ? std::make_pair(fst.st_dev, fst.st_ino) : std::make_pair(dev_t(0), ino_t(0)));
    prog.bytesTotal += sizes.back();
  }
  ProgressSender send{progress};
  auto report = [&] { send(prog); };
  report();

  std::error_code ec;
  if (!pluginDir.empty() && std::filesystem::create_directories(pluginDir, ec)) durable::flushFolderOf(pluginDir, fs);
  nlohmann::json manifest;  // read once per pass
  if (!ftg::loadManifestChecked(pluginDir, manifest, err)) {
    res.message = err;
    return res;
  }
  const ftgdb::RowMarks rowMarks = ftg::rowMarks(manifest);
  std::vector<ftgdb::Prepared> batch;
  durable::PhaseVolumes volumes;
  durable::addVolume(volumes, pluginDir, fs, log);
  std::set<std::pair<dev_t, ino_t>> seen;
  std::unordered_set<std::string> replaced;  // files whose older rows give way to the new ones
  nlohmann::json added = nlohmann::json::array();

  auto putBack = [&](const std::string& message) {
    for (const ftgdb::Prepared& p : batch) ftgdb::undoPrepared(p, fs);
    restoreAllWith(pluginDir, LogFn(), root, nullptr, ProgressFn(), fs);
    res.ok = false;
    res.message = message;
    return res;
  };

  for (size_t fi = 0; fi < files.size(); ++fi) {
    const std::string& file = files[fi];
    if (st.remaining.empty()) break;
    // A pack listed twice (by another spelling or through a linked folder) is one file.
    if (ids[fi].second != 0 && !seen.insert(ids[fi]).second) {
      say(log, "   skipped   " + file + " - the same file as one listed before");
      continue;
    }
    const std::string pack = packFolder(file);
    std::string publisher;
    if (!pack.empty()) {
      auto p = publishers.find(packKey(pack));
      if (p != publishers.end()) publisher = p->second;
    }
    int32_t variantsUsed = 0;
    const FileScopes scopes =
        buildScopes(geometry, pack, publisher, st, log, host, port, variantAirports, variantsUsed);
    const ftgdb::ScopeFn scopeOf = [&scopes](const std::string& icao) { return scopes.find(icao); };

    ftgdb::Prepared prepared;
    const ftg::OpResult r =
        ftgdb::prepareFile(file, scopeOf, anyScope, base, &st.taken, rowMarks, fs, prepared);
    if (!r.ok) return putBack(file + ": " + r.message);
    if (prepared.skipped) {
      say(log, (prepared.notAptDat ? "!! " : "   skipped   ") + file + " - " + r.message);
      continue;
    }
    const std::vector<std::string> claimed = prepared.claimed;
    for (const std::string& icao : claimed) st.remaining.erase(icao);
    if (!claimed.empty() && r.changed) {
      // The rows name the rewrite's size and mtime before it is swapped in.
      replaced.insert(file);
      for (const std::string& icao : claimed) {
        nlohmann::json row = nlohmann::json::object();
        row["file"] = file;
        row["icao"] = icao;
        row["backup"] = file + ".orvane-orig";
        row["size"] = prepared.newSize;
        row["mtime"] = prepared.newMtime;
        row["sig"] = sigText(geometry.rev, st.sig);
        row["owner"] = "launcher";
        row["quitrestore"] = restoreOnQuit;
        added.push_back(std::move(row));
      }
      ++res.files;
      res.cuts += r.count;
      durable::addVolume(volumes, durable::folderOf(file), fs, log);
    }
    if (prepared.changed) batch.push_back(std::move(prepared));
    res.airports += static_cast<int32_t>(claimed.size());
    if (!claimed.empty()) {
      if (!pack.empty() && publisher.empty()) {
        say(log, "   " + file + "  - " + r.message + "  [base map - no publisher picked for this add-on]");
      } else if (variantsUsed == 0) {
        say(log, "   " + file + "  - " + r.message);
      } else {
        ++res.addonPacks;
        say(log, "   " + file + "  - " + r.message + "  [" + publisher + "'s map]");
      }
    }
    // The file's progress follows its own line.
    prog.filesDone = static_cast<int64_t>(fi) + 1;
    prog.bytesDone += sizes[fi];
    report();
  }
  // Files after the last one visited are done too: nothing was left to claim.
  prog.filesDone = prog.filesTotal;
  prog.bytesDone = prog.bytesTotal;

  // Phase "prepare" ends: the records first, then one full flush.
  ftg::dropRowsOf(manifest, replaced);
  for (auto& row : added) manifest.push_back(std::move(row));
  std::string why;
  if (!batch.empty() && !ftg::saveManifestWith(pluginDir, manifest, fs, false, &why))
    return putBack("could not write the manifest: " + why + " - the originals were put back");
  if (!durable::endPhase(volumes, fs))
    return putBack("could not flush the prepared files to the disk - the originals were put back");

  // Phase "swap".
  for (ftgdb::Prepared& p : batch)
    if (!ftgdb::swapIn(p, fs, why)) return putBack(p.file + ": " + why);
  if (!durable::endPhase(volumes, fs))
    return putBack("could not flush the rewritten files to the disk - the originals were put back");

  // Phase "seal".
  for (const ftgdb::Prepared& p : batch)
    if (!ftgdb::sealFile(p, fs, why)) return putBack(p.file + ": " + why);
  bool manifestChanged = false;
  if (verifyRows(manifest, log, res.airports, manifestChanged) != 0)
    return putBack("the scenery changed behind us - the originals were put back");
  if (manifestChanged && !ftg::saveManifestWith(pluginDir, manifest, fs, false, &why))
    return putBack("could not write the manifest: " + why + " - the originals were put back");
  for (const auto& a : st.taken) res.lightRuns += static_cast<int32_t>(a.second.size());
  // Without this record the field would be dark when nobody is controlling:
  // a pass that cannot write it does not stand.
  if (!st.taken.empty() && !writeTakenWith(pluginDir, geometry.rev, st.taken, fs)) {
    say(log, "!! could not record what was darkened - the field will be dark when nobody is controlling");
    return putBack("could not record what was darkened - the originals were put back");
  }
  if (!durable::endPhase(volumes, fs))
    return putBack("could not flush the records to the disk - the originals were put back");
  report();
  res.ok = true;
  return res;
}

}  // namespace orvl
