// Restoring one file, restoring everything, sweeping, stale backups and the
// suppression state, on small installations made by hand.
#include <gtest/gtest.h>

#include <functional>

#include "scenery/pack_order.h"
#include "scenery/restore.h"
#include "tests/support/scenery_cut.h"
#include "tests/support/tmpdir.h"
#include "tests/support/xplane_folder.h"

using namespace testutil;

namespace {

// A fake X-Plane folder with the plugin folder made, and the log lines caught.
struct Install : FakeXPlane {
  // Copied from the base's pluginDir when the object is built, and created by the constructor, so
  // every test can write marks and the manifest there without making the folder first.
  std::string plugin = pluginDir;
  std::vector<std::string> lines;
  // Keeps every log line in order, so tests can compare the exact sequence. The lambda captures
  // this, so a copied or moved Install would still push into the first object's lines.
  orvl::LogFn log = [this](const std::string& l) { lines.push_back(l); };
  Install() { std::filesystem::create_directories(plugin); }
};

// Builds a small apt.dat-shaped text: a header, one airport row for icao, 50 pairs of lines whose
// "111" line carries lit, and a closing "99".
std::string aptText(const std::string& icao, int lit) {
  std::string s = "I\n1200 Version\n\n1 433 1 0 " + icao + " Test\n";
  // Only lit differs between calls, so its digit count sets the size. aptText("AAAA", 102) is 50 ×
  // 2 = 100 bytes longer than aptText("AAAA", 0), which is how the cut copy differs in size from
  // the original. Values 102 to 106 all give texts of the same length.
  for (int i = 0; i < 50; ++i) s += "120 taxi line " + std::to_string(i) + "\n111 47.1 8.5 " + std::to_string(lit) + " 102\n";
  return s + "99\n";
}

}  // namespace

// Each case builds one kind of state that restoreFile must refuse. The refusal must return ok
// false with the exact message, and leave A's file, backup, mark, the manifest and the separately
// cut pack B byte for byte, with A's modification time and no partial copy.
TEST(RestoreFile, EveryRefusalLeavesFileBackupMarkAndRowsAsTheyWere) {
  using Setup = std::function<void(Install&, const std::string& p)>;
  struct Case {
    const char* name;
    Setup setup;
    // Maps the backup's path to the expected message, since most messages quote where the backup
    // lies.
    std::string (*message)(const std::string& backup);
  };
  auto changed = [](const std::string& b) {
    return "the scenery changed since Orvane cut it (updated or verified?) - our copy is kept at " + b +
           "; restore it by hand if that is what you want";
  };
  auto noRecord = [](const std::string& b) {
    return "a backup with no record of the cut - the apt.dat beside it may not be ours; restore it by hand if it is (" +
           b + ")";
  };
  const Case cases[] = {
      {"no backup, file present",
       [](Install& in, const std::string& p) {
         writeFile(p, "file");
         setMtime(p, 1);
         // The row's size 4 and time 1 are those of the 4-byte "file" with modification time 1, so
         // the row matches while the backup is absent.
         addRows(in.plugin, p, {"AAAA"}, 4, 1);  // the row describes the file: cut, backup lost
       },
       [](const std::string& b) { return "no backup found (" + b + ")"; }},
      {"replaced with another size",
       [](Install& in, const std::string& p) {
         cutByHand(p, aptText("AAAA", 102), aptText("AAAA", 0), in.plugin, {"AAAA"});
         // The extra airport line makes the file longer than the cut copy, so its size no longer
         // matches the record.
         writeFile(p, aptText("AAAA", 0) + "1 100 1 0 BBBB New\n");
       },
       changed},
      {"touched one second later",
       [](Install& in, const std::string& p) {
         cutByHand(p, aptText("AAAA", 102), aptText("AAAA", 0), in.plugin, {"AAAA"});
         // The bytes stay exactly the cut copy; only the modification time moves, so a time
         // mismatch alone is enough to refuse.
         setMtime(p, 1700000001);
       },
       changed},
      {"no cut mark, manifest row no longer matches",
       [](Install& in, const std::string& p) {
         // false leaves out the cut mark, so only the manifest row can vouch for the file. The new
         // contents then break that row as well.
         cutByHand(p, aptText("AAAA", 102), aptText("AAAA", 0), in.plugin, {"AAAA"}, false);
         writeFile(p, "updated");
       },
       changed},
      {"provisional mark, file modified over an hour later",
       [](Install&, const std::string& p) {
         writeFile(p + ".orvane-orig", "orig");
         writeFile(p, "new file of an update");
         // A mark of "-1 0" is provisional. The apt.dat written 3601 seconds after the mark is one
         // second past the hour, while the success test accepts exactly 3600.
         writeFile(p + ".orvane-cut", "-1 0\n");
         setMtime(p + ".orvane-cut", 1700000000);
         setMtime(p, 1700000000 + 3601);
       },
       changed},
      {"provisional mark within the hour, rows that do not describe F",
       [](Install& in, const std::string& p) {
         writeFile(p + ".orvane-orig", "orig");
         writeFile(p, "new file of an update");
         writeFile(p + ".orvane-cut", "-1 0\n");
         setMtime(p + ".orvane-cut", 1700000000);
         setMtime(p, 1700000000 + 60);
         // Size 12345 matches neither the 21-byte new file nor anything else here, so the rows do
         // not back the provisional mark.
         addRows(in.plugin, p, {"AAAA"}, 12345, 1700000000);  // the pass recorded another rewrite
       },
       changed},
      {"neither cut mark nor row",
       [](Install&, const std::string& p) {
         writeFile(p + ".orvane-orig", "orig");
         // A backup beside a non-empty file with no mark and no row gives noRecord, not changed.
         writeFile(p, "someone else's file");
       },
       noRecord},
      {"one-number mark and a row of size 0",
       [](Install& in, const std::string& p) {
         writeFile(p + ".orvane-orig", "orig");
         writeFile(p, "someone else's file");
         // Neither a one-number mark nor a row of size 0 counts as a record of the cut, so this
         // ends the same as having none.
         writeFile(p + ".orvane-cut", "19\n");
         addRows(in.plugin, p, {"AAAA"}, 0, 0);
       },
       noRecord},
      {"the copy fails (backup unreadable as a file)",
       [](Install& in, const std::string& p) {
         // The original is empty and the backup is then swapped for a directory, so reading it as
         // a file fails and the message quotes no path.
         cutByHand(p, "", aptText("AAAA", 0), in.plugin, {"AAAA"});
         std::remove((p + ".orvane-orig").c_str());
         std::filesystem::create_directories(p + ".orvane-orig");
       },
       [](const std::string&) { return std::string("restore copy failed"); }},
  };
  // Each case gets a fresh installation. B is cut first so the checks also cover a pack that the
  // refusal must not touch.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Install in;
    const std::string p = in.pack("A"), other = in.pack("B");
    cutByHand(other, "orig b", "cut b", in.plugin, {"BBBB"});
    c.setup(in, p);
    const std::vector<std::string> files = {p, p + ".orvane-orig", p + ".orvane-cut", manifestPath(in.plugin),
                                            other, other + ".orvane-orig", other + ".orvane-cut"};
    const auto before = snapshot(files);
    // The modification time is checked on its own, apart from the snapshot of the listed files.
    const long long mtime = mtimeOf(p);
    ftg::OpResult r = ftg::restoreFile(p, in.plugin);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, c.message(p + ".orvane-orig"));
    EXPECT_EQ(snapshot(files), before);
    EXPECT_EQ(mtimeOf(p), mtime);
    EXPECT_FALSE(exists(p + ".orvane-part"));
  }
}

TEST(RestoreFile, PutsTheBackupBackWhenTheFileIsOursMissingOrEmpty) {
  using Setup = std::function<void(Install&, const std::string& p)>;
  struct Case {
    const char* name;
    Setup setup;
    std::string original;
    // Messages starting with "<F>" are completed in the loop by putting the pack's path in place
    // of those three characters.
    std::string message = "restored original apt.dat";  // "<F>" stands for the apt.dat's path
  };
  const std::string orig = aptText("AAAA", 102);
  const std::string lostWrite = "<F> was left empty by an interrupted write - original restored";
  // Every case must end with the original at the path, all four side files gone, only B's row left
  // and B's backup kept.
  const Case cases[] = {
      {"cut mark matches", [&](Install& in, const std::string& p) { cutByHand(p, orig, aptText("AAAA", 0), in.plugin, {"AAAA", "AAAB"}); }, orig},
      {"only the manifest row matches",
       [&](Install& in, const std::string& p) { cutByHand(p, orig, aptText("AAAA", 0), in.plugin, {"AAAA"}, false); }, orig},
      {"provisional mark within the hour",
       [&](Install&, const std::string& p) {
         writeFile(p + ".orvane-orig", orig);
         writeFile(p, orig.substr(0, 100));  // a rewrite that broke off
         writeFile(p + ".orvane-cut", "-1 0\n");
         setMtime(p + ".orvane-cut", 1700000000);
         // Exactly 3600 seconds after the mark still counts as within the hour. The refusal case
         // at 3601 is the other side of that boundary.
         setMtime(p, 1700000000 + 3600);
       }, orig},
      {"empty apt.dat, no record", [&](Install&, const std::string& p) { writeFile(p, ""); writeFile(p + ".orvane-orig", orig); }, orig},
      {"apt.dat deleted", [&](Install& in, const std::string& p) { cutByHand(p, orig, "x", in.plugin, {"AAAA"}); std::remove(p.c_str()); }, orig},
      {"empty backup", [&](Install& in, const std::string& p) { cutByHand(p, "", "cut", in.plugin, {"AAAA"}); }, ""},
      // What a volume that lost unflushed writes leaves: no bytes, or NUL bytes.
      {"empty apt.dat and empty mark beside rows",
       [&](Install& in, const std::string& p) {
         cutByHand(p, orig, aptText("AAAA", 0), in.plugin, {"AAAA"});
         writeFile(p, "");
         // An empty file beside an empty mark, with rows present, is read as a lost write, not as
         // a file someone else replaced.
         writeFile(p + ".orvane-cut", "");
       },
       orig, lostWrite},
      {"apt.dat of NUL bytes beside its mark",
       [&](Install& in, const std::string& p) {
         cutByHand(p, orig, aptText("AAAA", 0), in.plugin, {"AAAA"});
         // 4096 NUL bytes beside the intact mark are treated the same as an empty file.
         writeFile(p, std::string(4096, '\0'));
       },
       orig, lostWrite},
      // A restore stopped between its exchange and the removal of the cut
      // file: the original at F, the cut file at the backup's name.
      {"the cut file at the backup's name",
       [&](Install& in, const std::string& p) {
         cutByHand(p, orig, aptText("AAAA", 0), in.plugin, {"AAAA"});
         std::filesystem::rename(p, p + ".swap");
         std::filesystem::rename(p + ".orvane-orig", p);
         std::filesystem::rename(p + ".swap", p + ".orvane-orig");
         // A second name for the cut file, as an exchange can leave it. The loop later requires
         // this ".orvane-tmp" to be gone too.
         ASSERT_EQ(::link((p + ".orvane-orig").c_str(), (p + ".orvane-tmp").c_str()), 0);
       },
       orig, "the original is already in place - dropped the cut file an interrupted restore left"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Install in;
    const std::string p = in.pack("A"), other = in.pack("B");
    cutByHand(other, "orig b", "cut b", in.plugin, {"BBBB"});
    c.setup(in, p);
    ftg::OpResult r = ftg::restoreFile(p, in.plugin);
    EXPECT_TRUE(r.ok);
    std::string want = c.message;
    // Only a leading "<F>" is replaced, so messages without it are compared unchanged.
    if (want.compare(0, 3, "<F>") == 0) want.replace(0, 3, p);
    EXPECT_EQ(r.message, want);
    EXPECT_TRUE(exists(p));
    EXPECT_EQ(readFile(p), c.original);
    for (const char* suffix : {".orvane-orig", ".orvane-cut", ".orvane-part", ".orvane-tmp"})
      EXPECT_FALSE(exists(p + suffix)) << suffix;
    // Only A's rows are dropped. The one row left must be B's, with B's backup still beside it.
    nlohmann::json m = ftg::loadManifest(in.plugin);
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0]["file"], other);
    EXPECT_TRUE(exists(other + ".orvane-orig"));
  }
}

TEST(RestoreFile, AGonePackDropsItsRecord) {
  Install in;
  const std::string p = in.pack("Gone"), other = in.pack("B");
  // The rows and the "10 1" mark describe a pack whose apt.dat was never written here, which
  // stands for an uninstalled pack.
  addRows(in.plugin, p, {"GGGG", "GGGH"}, 10, 1);
  cutByHand(other, "orig b", "cut b", in.plugin, {"BBBB"});
  writeFile(p + ".orvane-cut", "10 1\n");
  ftg::OpResult r = ftg::restoreFile(p, in.plugin);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.message, "the pack is gone (uninstalled?) - dropped its record");
  EXPECT_FALSE(exists(p + ".orvane-cut"));
  nlohmann::json m = ftg::loadManifest(in.plugin);
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0]["file"], other);
  // Nothing to drop: the manifest is not rewritten.
  writeFile(manifestPath(in.plugin), "[ ]");
  EXPECT_TRUE(ftg::restoreFile(p, in.plugin).ok);
  // A rewrite would not keep the spaced "[ ]", so equal bytes show the manifest was left alone
  // when no row named the file.
  EXPECT_EQ(readFile(manifestPath(in.plugin)), "[ ]");
}

TEST(RestoreFile, AnInterruptedRestoreIsFinishedButACutFileWithoutBackupIsRefused) {
  Install in;
  // Interrupted after the backup was moved back: original in place, the cut
  // mark and rows of the cut still there.
  const std::string p = in.pack("A");
  cutByHand(p, "original a", "cut", in.plugin, {"AAAA"});
  // Moving the backup over the cut file leaves the original in place, with the mark and rows of
  // the cut still present.
  std::filesystem::rename(p + ".orvane-orig", p);
  ftg::OpResult r = ftg::restoreFile(p, in.plugin);
  EXPECT_TRUE(r.ok) << r.message;
  EXPECT_EQ(r.message, "the original is already in place - dropped the leftover record");
  EXPECT_EQ(readFile(p), "original a");
  EXPECT_FALSE(exists(p + ".orvane-cut"));
  EXPECT_EQ(ftg::loadManifest(in.plugin).size(), 0u);

  // The cut file itself with its backup gone still matches its mark: refused.
  const std::string q = in.pack("B");
  cutByHand(q, "original b", "cut b", in.plugin, {"BBBB"});
  // Without its backup, the cut file still matches its mark. It must be refused as having no
  // backup, and nothing may change.
  std::remove((q + ".orvane-orig").c_str());
  const auto before = snapshot({q, q + ".orvane-cut", manifestPath(in.plugin)});
  r = ftg::restoreFile(q, in.plugin);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.message, "no backup found (" + q + ".orvane-orig)");
  EXPECT_EQ(snapshot({q, q + ".orvane-cut", manifestPath(in.plugin)}), before);
}

TEST(Sweep, ReportsOrphanLeftUnknownAndMissingBackups) {
  Install in;
  // Pack order matters: the second sweep below reports candidates with an apt.dat in this order
  // before those whose apt.dat is missing.
  in.packList({"Orphan", "Left", "Unknown", "Missing", "Listed", "Plain", "*"});
  const std::string orphan = in.pack("Orphan"), left = in.pack("Left"), unknown = in.pack("Unknown"),
                    missing = in.pack("Missing"), listed = in.pack("Listed"), plain = in.pack("Plain");
  cutByHand(orphan, "o", "oc", in.plugin, {});
  cutByHand(left, "l", "lc", in.plugin, {});
  writeFile(left, "updated");
  // false writes no cut mark, so this backup cannot be tied to a cut and is only reported.
  cutByHand(unknown, "u", "uc", in.plugin, {}, false);
  cutByHand(missing, "m", "mc", in.plugin, {});
  std::remove(missing.c_str());
  cutByHand(listed, "s", "sc", in.plugin, {});
  writeFile(plain, "no backup here");
  writeFile(in.global(), "global");

  std::vector<std::string> list = {listed};
  orvl::sweepOrphanBackups(in.root, list, in.log);
  // Orphan and Missing are appended after the entry already given. Listed has no rows either but
  // is neither logged nor added twice, because it is already in the list. Left and Unknown are
  // logged but not added.
  EXPECT_EQ(list, (std::vector<std::string>{listed, orphan, missing}));
  EXPECT_EQ(in.lines, (std::vector<std::string>{
                          "   orphan    " + orphan + " - a backup with no manifest row; putting it back",
                          "   left      " + left + " - changed since we cut it; our copy stays at .orvane-orig",
                          "   unknown   " + unknown + " - a backup with no cut mark; restore it by hand if it is ours",
                          "   MISSING   " + missing + " - no apt.dat, only our backup; putting it back",
                      }));
  // Without a log the list grows the same; with an empty root nothing happens.
  std::vector<std::string> quiet;
  orvl::sweepOrphanBackups(in.root, quiet, nullptr);
  // The first sweep put nothing back, so the same backups are found again. This time Listed is
  // among them, in pack order after Orphan, with the missing apt.dat last.
  EXPECT_EQ(quiet, (std::vector<std::string>{orphan, listed, missing}));
  std::vector<std::string> none;
  // An empty root gives nothing, even with a log.
  orvl::sweepOrphanBackups("", none, in.log);
  EXPECT_TRUE(none.empty());
}

TEST(RestoreAll, RoundTripOnAnInstallation) {
  Install in;
  in.packList({"A", "B", "*", "C", "D"});
  const std::string g = in.global(), a = in.pack("A"), b = in.pack("B"), c = in.pack("C"), dd = in.pack("D");
  const std::string og = aptText("GGGG", 102), oa = aptText("AAAA", 103), ob = aptText("BBBB", 104),
                    oc = aptText("CCCC", 105), od = aptText("DDDD", 106);
  // Three rows for G, one each for A and B, none for C and D: 5 airports in 3 files.
  cutByHand(g, og, aptText("GGGG", 0), in.plugin, {"GGG1", "GGG2", "GGG3"});
  cutByHand(a, oa, aptText("AAAA", 0), in.plugin, {"AAAA"});
  cutByHand(b, ob, aptText("BBBB", 0), in.plugin, {"BBBB"});
  cutByHand(c, oc, aptText("CCCC", 0), in.plugin, {});  // pass broke off before recording
  cutByHand(dd, od, aptText("DDDD", 0), in.plugin, {});
  std::remove(dd.c_str());  // apt.dat deleted, backup left
  writeFile(in.plugin + "/orv_taken.json", "{}");
  const std::string updated = aptText("BBBB", 104) + "1 100 1 0 BBB2 Added by an update\n";
  writeFile(b, updated);  // an installer replaced B after the cut
  writeFile(b + ".bak", "user's own file");
  writeFile(in.root + "Custom Scenery/B/readme.txt", "pack readme");

  orvl::Suppression s = orvl::suppressionState(in.plugin);
  EXPECT_TRUE(s.suppressed);
  // 5 airports and 3 files count only manifest rows. C and D are cut too but have no rows.
  EXPECT_EQ(s.airports, 5);
  EXPECT_EQ(s.files, 3);
  EXPECT_EQ(s.sig, "sig-1");
  EXPECT_EQ(s.owner, "launcher");
  // Only B is stale: its apt.dat changed after the cut. C's orphaned backup and D's missing
  // apt.dat do not count.
  EXPECT_EQ(orvl::staleBackups(in.root, in.plugin), std::vector<std::string>{b});

  int32_t failures = -1;
  // Returns the number of files handled, restored or not: 4 restored plus B's failure give 5, with
  // that one failure reported through the pointer. The log lists the sweep's findings first, then
  // one result per file, manifest files before swept ones.
  EXPECT_EQ(orvl::restoreAll(in.plugin, in.log, in.root, &failures), 5);
  EXPECT_EQ(failures, 1);
  EXPECT_EQ(in.lines, (std::vector<std::string>{
      "   orphan    " + c + " - a backup with no manifest row; putting it back",
      "   MISSING   " + dd + " - no apt.dat, only our backup; putting it back",
      "   restored  " + g + "  - restored original apt.dat",
      "   restored  " + a + "  - restored original apt.dat",
      "   FAILED    " + b + "  - the scenery changed since Orvane cut it (updated or verified?) - our copy is kept at " +
          b + ".orvane-orig; restore it by hand if that is what you want",
      "   restored  " + c + "  - restored original apt.dat",
      "   restored  " + dd + "  - restored original apt.dat",
  }));
  EXPECT_EQ(readFile(g), og);
  EXPECT_EQ(readFile(a), oa);
  EXPECT_EQ(readFile(c), oc);
  EXPECT_EQ(readFile(dd), od);
  EXPECT_EQ(readFile(b), updated);
  EXPECT_EQ(readFile(b + ".orvane-orig"), ob);
  EXPECT_FALSE(exists(in.plugin + "/orv_taken.json"));  // B failed but no longer carries our cut
  for (const auto& p : {g, a, c, dd})
    for (const char* suffix : {".orvane-orig", ".orvane-cut", ".orvane-part"}) EXPECT_FALSE(exists(p + suffix)) << p << suffix;
  EXPECT_EQ(orvl::staleBackups(in.root, in.plugin), std::vector<std::string>{b});
  // B's single row is all that remains.
  EXPECT_EQ(orvl::suppressionState(in.plugin).airports, 1);

  in.lines.clear();
  // Forgetting removes only B's backup and mark, rewrites the manifest to "[]" and leaves the
  // updated apt.dat and the pack's other files alone.
  EXPECT_EQ(orvl::forgetStaleBackups(in.root, in.plugin, in.log), 1);
  EXPECT_EQ(in.lines, std::vector<std::string>{"   forgot    " + b + ".orvane-orig - the pack was updated since we cut it"});
  EXPECT_FALSE(exists(b + ".orvane-orig"));
  EXPECT_FALSE(exists(b + ".orvane-cut"));
  EXPECT_EQ(readFile(b), updated);
  EXPECT_EQ(readFile(b + ".bak"), "user's own file");
  EXPECT_EQ(readFile(in.root + "Custom Scenery/B/readme.txt"), "pack readme");
  EXPECT_EQ(readFile(manifestPath(in.plugin)), "[]");
  EXPECT_EQ(readFile(g), og);
  EXPECT_EQ(orvl::suppressionState(in.plugin).suppressed, false);
  EXPECT_TRUE(orvl::staleBackups(in.root, in.plugin).empty());

  // A second restore finds nothing to do; a list of taken runs left with no
  // row and no backup (a removal that failed before) goes: nothing is dark.
  in.lines.clear();
  writeFile(in.plugin + "/orv_taken.json", "{}");
  // With no rows and no backups, nothing is handled. The stray taken-runs file is still removed,
  // silently.
  EXPECT_EQ(orvl::restoreAll(in.plugin, in.log, in.root, &failures), 0);
  EXPECT_EQ(failures, 0);
  EXPECT_TRUE(in.lines.empty());
  EXPECT_FALSE(exists(in.plugin + "/orv_taken.json"));
  EXPECT_EQ(readFile(manifestPath(in.plugin)), "[]");
}

TEST(RestoreAll, TakenRunsStayWhileAFailedFileStillCarriesOurCut) {
  Install in;
  in.packList({"A", "B"});
  const std::string a = in.pack("A"), b = in.pack("B");
  cutByHand(a, "orig a", "cut a", in.plugin, {"AAAA"});
  cutByHand(b, "orig b", "cut b", in.plugin, {"BBBB"});
  // B's backup cannot be copied: B stays cut, so the plugin still needs the taken runs.
  std::remove((b + ".orvane-orig").c_str());
  std::filesystem::create_directories(b + ".orvane-orig");
  writeFile(in.plugin + "/orv_taken.json", "{}");
  int32_t failures = 0;
  // A null log is accepted. 2 files are handled and 1 fails, and the taken-runs file stays because
  // B is still cut.
  EXPECT_EQ(orvl::restoreAll(in.plugin, nullptr, in.root, &failures), 2);
  EXPECT_EQ(failures, 1);
  EXPECT_EQ(readFile(a), "orig a");
  EXPECT_EQ(readFile(b), "cut b");
  EXPECT_TRUE(exists(in.plugin + "/orv_taken.json"));
  EXPECT_EQ(orvl::suppressionState(in.plugin).airports, 1);
  // Once B is fixed by hand, the next restore lets the taken runs go.
  std::filesystem::remove(b + ".orvane-orig");
  writeFile(b + ".orvane-orig", "orig b");
  // A null failures pointer is accepted. Only B is left to handle, so the count is 1.
  EXPECT_EQ(orvl::restoreAll(in.plugin, nullptr, in.root, nullptr), 1);
  EXPECT_EQ(readFile(b), "orig b");
  EXPECT_FALSE(exists(in.plugin + "/orv_taken.json"));
}

TEST(SuppressionState, CountsRowsFilesAndTakesTheFirstSignatureAndOwner) {
  Install in;
  // The bare 17 is not a row object and is skipped: four rows, two files. "sig" takes the first
  // non-empty string, passing over "" and the number 5, so it is "s-2".
  writeFile(manifestPath(in.plugin), R"([
    {"file": "/x/a", "icao": "A1", "sig": ""},
    17,
    {"file": "/x/a", "icao": "A2", "sig": 5, "owner": ""},
    {"file": "/x/a", "icao": "A3", "sig": "s-2"},
    {"file": "/x/b", "icao": "B1", "sig": "s-3", "owner": "launcher"}
  ])");
  orvl::Suppression s = orvl::suppressionState(in.plugin);
  EXPECT_TRUE(s.suppressed);
  EXPECT_EQ(s.airports, 4);
  EXPECT_EQ(s.files, 2);
  EXPECT_EQ(s.sig, "s-2");
  EXPECT_EQ(s.owner, "plugin");  // the first row has no "owner"
  writeFile(manifestPath(in.plugin), R"([{"file": "/x/a", "owner": ""}, {"owner": 3}, {"owner": "launcher"}])");
  s = orvl::suppressionState(in.plugin);
  // The first row's "" is passed over, the second row's number counts as absent and settles the
  // owner as "plugin", so the third row's "launcher" is never reached.
  EXPECT_EQ(s.owner, "plugin");  // "" is passed over, a number counts as absent
  // "/x/a" and the empty name from the two rows without "file" make 2.
  EXPECT_EQ(s.files, 2);         // a row without "file" counts as the empty name
  // A manifest that is not an array counts as no suppression at all, with an empty owner, not the
  // "plugin" default.
  writeFile(manifestPath(in.plugin), "{\"not\": \"an array\"}");
  s = orvl::suppressionState(in.plugin);
  EXPECT_FALSE(s.suppressed);
  EXPECT_EQ(s.airports, 0);
  EXPECT_EQ(s.owner, "");
}
