// Answers a hostile server might send, against the development server: bodies
// past their caps (also gzip-compressed, also without end), documents past
// the work bounds, oversized downloads, and a download whose retry cannot open
// its file.
#include <gtest/gtest.h>

#include <set>

#include <nlohmann/json.hpp>

#include "maps/bounds.h"
#include "maps/ftg_net.h"
#include "maps/geometry.h"
#include "net/net.h"
#include "update/release.h"
#include "tests/support/devserver.h"
#include "tests/support/tmpdir.h"

namespace {

// Every request goes to the development server on loopback, and this host appears in every
// expected error text.
const std::string kHost = "127.0.0.1";

struct Served {
  testutil::TempDir dir;
  std::unique_ptr<testutil::DevServer> srv;
  // The airport list fixture is written before the DevServer is built on dir, so it is in place
  // from the first request.
  Served() {
    testutil::writeFile(dir / "ftg/airports.json", R"({"airports":[{"platform":"xplane","icao":"XDMA"}]})");
    srv = std::make_unique<testutil::DevServer>(dir.path());
  }
  int port() const { return srv->port(); }
};

// Each of the four API answers, fetched by its real reader.
struct Api {
  std::string name;
  std::string path;     // as the server counts it
  std::string fixture;  // file under the fixture folder
  size_t cap;
  std::function<std::string(int port)> fetch;  // the reader's error text ("" on success)
};

// Each entry pairs the request path the server counts, the fixture file it serves and the reader's
// byte cap. The lambdas give all four readers one shape: they return "" on success or the reader's
// error text.
std::vector<Api> apis() {
  return {
      {"geometry", "/api/suppress/geometry", "geometry.json", orvl::kGeometryMaxBytes,
       [](int port) {
         orvl::Geometry g;
         std::string err;
         return orvl::fetchGeometry(kHost, port, g, err) ? std::string() : err;
       }},
      {"network", "/api/ftg/XDMA/net", "ftg/XDMA.json", orvl::kNetMaxBytes,
       [](int port) {
         orvl::FtgNet n;
         std::string err;
         return orvl::fetchFtgNet(kHost, port, "XDMA", "", n, err) ? std::string() : err;
       }},
      {"release", "/api/version", "version/xplane.json", orvl::kMaxReleaseBytes,
       [](int port) {
         orvl::Release r;
         std::string err;
         return orvl::fetchLatest(kHost, port, r, err, "xplane") ? std::string() : err;
       }},
      {"airport list", "/api/ftg/airports", "ftg/airports.json", orvl::kAirportListMaxBytes,
       [](int port) {
         std::set<std::string> a, p;
         std::string err;
         return orvl::fetchFtgAirports(kHost, port, a, p, err) ? std::string() : err;
       }},
  };
}

// Expected error text for each API once its body passes its cap, keyed by Api::name.
const std::map<std::string, std::string> kTooLarge = {
    {"geometry", "the geometry from 127.0.0.1 is larger than 64 MiB"},
    {"network", "XDMA: the network from 127.0.0.1 is larger than 16 MiB"},
    {"release", "the version answer from 127.0.0.1 is larger than 1 MiB"},
    {"airport list", "the FTG airport list from 127.0.0.1 is larger than 1 MiB"},
};

// A document that is fine but for the blanks that make it one byte past the
// cap: sent gzip-compressed, it is a few kilobytes on the wire. At the cap
// itself it is read.
TEST(HostileAnswers, GzipAnswerPastItsDecodedCapFailsOnceAndAtTheCapIsRead) {
  Served s;
  ASSERT_TRUE(s.srv->ok());
  const std::map<std::string, std::string> docs = {
      {"geometry", R"({"airports":{"XDMA":{"bars":[[[47.1,8.1],[47.2,8.2]]]}}})"},
      {"network", R"({"available":true,"nodes":{"a":[47.1,8.1],"b":[47.2,8.2]},"edges":[{"a":"a","b":"b"}]})"},
      {"release", R"({"version":"1.2.0","url":"/files/x"})"},
      {"airport list", R"({"airports":[{"platform":"xplane","icao":"XDMA"}]})"},
  };
  for (const Api& api : apis()) {
    SCOPED_TRACE(api.name);
    const std::string& doc = docs.at(api.name);
    ASSERT_TRUE(s.srv->reset());
    // The "gzip" fault has the server compress the body, so the cap must apply to the decoded
    // bytes, not to the small compressed transfer.
    ASSERT_TRUE(s.srv->fault(api.path, "gzip"));
    // The document is padded with blanks to exactly cap bytes. For example, a 40-byte document
    // under a 1 MiB cap gets 1048536 blanks; one more blank makes the next write fail.
    testutil::writeFile(s.dir / api.fixture, doc + std::string(api.cap - doc.size(), ' '));
    EXPECT_EQ(api.fetch(s.port()), "");
    testutil::writeFile(s.dir / api.fixture, doc + std::string(api.cap + 1 - doc.size(), ' '));
    EXPECT_EQ(api.fetch(s.port()), kTooLarge.at(api.name));
    EXPECT_EQ(s.srv->count(api.path), 2);  // one each: an answer past its cap is not asked again
  }
}

TEST(HostileAnswers, EndlessAnswerStopsAtItsCap) {
  Served s;
  ASSERT_TRUE(s.srv->ok());
  for (const Api& api : apis()) {
    SCOPED_TRACE(api.name);
    ASSERT_TRUE(s.srv->reset());
    // With the "endless" fault the body never ends. The reader must stop at its cap, give the
    // too-large text, and make only one request.
    ASSERT_TRUE(s.srv->fault(api.path, "endless"));
    EXPECT_EQ(api.fetch(s.port()), kTooLarge.at(api.name));
    EXPECT_EQ(s.srv->count(api.path), 1);
  }
  // The plain form of net::get has a cap too.
  ASSERT_TRUE(s.srv->fault("/api/suppress/geometry", "endless"));
  std::string body;
  bool tooLarge = false;
  // With an explicit cap of 4096 the call fails, sets tooLarge and leaves body empty.
  EXPECT_FALSE(net::get(kHost, s.port(), "/api/suppress/geometry", body, "", 4096, tooLarge));
  EXPECT_TRUE(tooLarge);
  EXPECT_TRUE(body.empty());
  // The form without a cap argument also fails on an endless body and leaves body empty.
  EXPECT_FALSE(net::get(kHost, s.port(), "/api/suppress/geometry", body, ""));
  EXPECT_TRUE(body.empty());
}

// n points along a line that starts at (lat, lon) and moves `step` degrees
// of latitude per point.
std::string line(size_t n, double lat, double lon, double step) {
  // std::to_string prints six decimals, so with a step of 1e-7 every point prints as
  // 47.000000,8.000000. Such lines hold many points but have almost no length, so only the point
  // bound is tested.
  std::string s = "[";
  for (size_t i = 0; i < n; ++i) {
    if (i) s += ',';
    s += "[" + std::to_string(lat + step * static_cast<double>(i)) + "," + std::to_string(lon) + "]";
  }
  return s + "]";
}

TEST(HostileAnswers, GeometryPastTheWorkBoundsIsRefusedWhole) {
  Served s;
  ASSERT_TRUE(s.srv->ok());
  const size_t maxPts = orvl::LineBounds().maxPoints;
  // XDMA holds two points and is always valid, so an accepted document keeps two airports, XDMA
  // and XBIG.
  const std::string ok = R"("XDMA":{"bars":[)" + line(2, 47.1, 8.1, 0.001) + "]}";
  // "past the point bound" splits maxPts + 1 points into lines of maxPts - 1 and 2. The bound
  // therefore counts an airport's points across all its lines, and a variant's error names its key
  // in parentheses.
  struct Case {
    std::string name;
    std::string airports;  // members of "airports" after XDMA's
    std::string err;       // "" : accepted
  } cases[] = {
      {"at the point bound", R"("XBIG":{"lead":[)" + line(maxPts, 47, 8, 1e-7) + "]}", ""},
      {"past the point bound",
       R"("XBIG":{"lead":[)" + line(maxPts - 1, 47, 8, 1e-7) + "," + line(2, 47, 8, 1e-7) + "]}",
       "the geometry from 127.0.0.1 is past its bounds: XBIG has more than 250000 points"},
      {"a variant past the point bound",
       R"("XBIG":{"variants":{"P":{"bars":[)" + line(maxPts + 1, 47, 8, 1e-7) + "]}}}",
       "the geometry from 127.0.0.1 is past its bounds: XBIG (P) has more than 250000 points"},
      // 64 segments of 1 degree (111 km) each: 7,100 km of lines.
      {"lines spanning the world", R"("XBIG":{"lead":[)" + line(65, -30, 8, 1) + "]}",
       "the geometry from 127.0.0.1 is past its bounds: XBIG has lines longer than 6000 km"},
      {"a coordinate far off the earth", R"("XBIG":{"lead":[[[1e300,8],[47,8]]]})",
       "the geometry from 127.0.0.1 is past its bounds: XBIG has lines longer than 6000 km"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testutil::writeFile(s.dir / "geometry.json", R"({"airports":{)" + ok + "," + c.airports + "}}");
    orvl::Geometry g;
    std::string err;
    EXPECT_EQ(orvl::fetchGeometry(kHost, s.port(), g, err), c.err.empty());
    EXPECT_EQ(err, c.err);
    EXPECT_EQ(g.airports.size(), c.err.empty() ? 2u : 0u);  // refused whole: nothing kept
  }
}

TEST(HostileAnswers, NetworkPastTheWorkBoundsIsRefusedWithNoEdges) {
  Served s;
  ASSERT_TRUE(s.srv->ok());
  // One edge whose shape holds `n` points, `step` degrees apart.
  auto network = [](size_t n, double step) {
    return R"({"available":true,"nodes":{"a":[47,8],"b":[47,8]},"edges":[{"a":"a","b":"b","shape":)" +
           line(n, 47, 8, step) + "}]}";
  };
  // The shape's points are counted together with the edge's two end nodes: maxPts - 2 shape points
  // reach the bound exactly, and maxPts - 1 pass it. The same sum explains the budget cases, where
  // a 1000-point shape needs 1002 points left.
  const size_t maxPts = orvl::LineBounds().maxPoints;
  struct Case {
    std::string name;
    std::string doc;
    size_t budget;   // points left for the pass
    std::string err; // "" : accepted
  } cases[] = {
      {"at the point bound", network(maxPts - 2, 1e-7), orvl::kPassMaxNetPoints, ""},
      {"past the point bound", network(maxPts - 1, 1e-7), orvl::kPassMaxNetPoints,
       "XDMA: the network from 127.0.0.1 is past its bounds: more than 250000 points"},
      {"lines spanning the world", network(70, 1), orvl::kPassMaxNetPoints,
       "XDMA: the network from 127.0.0.1 is past its bounds: lines longer than 6000 km"},
      {"past what the pass has left", network(1000, 1e-6), 1001,
       "XDMA: the network from 127.0.0.1 is past its bounds: more points than the networks of one "
       "pass may hold (4000000)"},
      {"within what the pass has left", network(1000, 1e-6), 1002, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testutil::writeFile(s.dir / "ftg/XDMA.json", c.doc);
    orvl::NetBudget budget{c.budget};
    orvl::FtgNet net;
    std::string err;
    EXPECT_EQ(orvl::fetchFtgNet(kHost, s.port(), "XDMA", "", net, err, &budget), c.err.empty());
    EXPECT_EQ(err, c.err);
    EXPECT_EQ(net.edges.empty(), !c.err.empty());
    // On success the budget drops by the size of the first edge; on refusal it is unchanged. The
    // conditional only reads edges[0] when the fetch succeeded.
    EXPECT_EQ(budget.pointsLeft, c.err.empty() ? c.budget - net.edges[0].size() : c.budget);
  }
}

// A depth limit of 32 accepts 32 nested arrays and refuses 33; 20000 nested arrays are also
// refused as TooBig. The cost limit 10 * 80 + 80 covers ten inner arrays and the outer one, and an
// eleventh inner array passes it.
TEST(HostileAnswers, ParsedJsonIsBoundedByItsCostAndDepth) {
  struct Case {
    std::string text;
    size_t cost;
    orvl::JsonRead want;
  } cases[] = {
      {"[" + std::string(20000, '[') + std::string(20000, ']') + "]", size_t(1) << 30,
       orvl::JsonRead::TooBig},  // depth
      {std::string(32, '[') + "1" + std::string(32, ']'), size_t(1) << 30, orvl::JsonRead::Ok},
      {std::string(33, '[') + "1" + std::string(33, ']'), size_t(1) << 30, orvl::JsonRead::TooBig},
      {"[[],[],[],[],[],[],[],[],[],[]]", 10 * 80 + 80, orvl::JsonRead::Ok},
      {"[[],[],[],[],[],[],[],[],[],[],[]]", 10 * 80 + 80, orvl::JsonRead::TooBig},
      {R"({"a":"0123456789"})", 1000, orvl::JsonRead::Ok},
      {R"({"a":")" + std::string(1000, 'x') + "\"}", 1000, orvl::JsonRead::TooBig},
      {"[1,2", 1000, orvl::JsonRead::Syntax},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    nlohmann::json out;
    EXPECT_EQ(orvl::parseBoundedJson(c.text, {c.cost, 32}, out), c.want);
    // On TooBig or Syntax, out must stay null, so no partly read document is kept.
    if (c.want == orvl::JsonRead::Ok) EXPECT_EQ(out, nlohmann::json::parse(c.text));
    else EXPECT_TRUE(out.is_null());
  }
}

TEST(HostileDownloads, PastItsCapFailsAndLeavesNoFile) {
  Served s;
  ASSERT_TRUE(s.srv->ok());
  // The 300000-byte file passes the 200000-byte cap, both when served plainly ("none") and when
  // "endless". In both cases no file may remain at dest.
  testutil::writeFile(s.dir / "files/pkg.zip", std::string(300000, 'x'));
  const std::string dest = s.dir / "out.zip";
  for (const char* fault : {"none", "endless"}) {
    SCOPED_TRACE(fault);
    ASSERT_TRUE(s.srv->fault("/files/pkg.zip", fault));
    net::DownloadLimits limits;
    limits.maxBytes = 200000;
    std::string err;
    EXPECT_FALSE(net::download(kHost, s.port(), "/files/pkg.zip", dest, {}, err, limits));
    EXPECT_EQ(err, "the download from 127.0.0.1/files/pkg.zip is larger than 200000 bytes");
    EXPECT_FALSE(testutil::exists(dest));
  }
}

// The first attempt opens (creates) the file and fails to connect; the
// retry cannot open it. No file may be left.
int g_opens = 0;
// The first call opens the file normally; every later call returns nullptr, as for a file that can
// no longer be opened.
std::FILE* openOnceOnly(const char* path, const char* mode) {
  if (g_opens++ > 0) return nullptr;
  return std::fopen(path, mode);
}

TEST(HostileDownloads, RetryThatCannotOpenTheFileLeavesNoFile) {
  testutil::TempDir dir;
  const std::string dest = dir / "out.zip";
  net::DownloadLimits limits;
  limits.open = openOnceOnly;
  g_opens = 0;
  std::string err;
  // unusedPort gives a port with nothing listening, so the first attempt fails to connect and the
  // download tries again. g_opens == 2 then shows that each of the two attempts opened the file
  // once.
  EXPECT_FALSE(net::download(kHost, testutil::unusedPort(), "/files/pkg.zip", dest, {}, err, limits));
  EXPECT_EQ(g_opens, 2);
  EXPECT_EQ(err, "could not write " + dest);
  EXPECT_FALSE(testutil::exists(dest));
}

TEST(HostileDownloads, LinkInPlaceOfTheFileIsNotWrittenThrough) {
  Served s;
  ASSERT_TRUE(s.srv->ok());
  testutil::writeFile(s.dir / "files/pkg.zip", std::string(3000, 'x'));
  testutil::writeFile(s.dir / "victim.txt", "victim");
  const std::string dest = s.dir / "out.zip";
  // dest is a symlink to victim.txt. The download must fail with "could not write", and both the
  // link and its target must stay as they were.
  std::filesystem::create_symlink(s.dir / "victim.txt", dest);
  std::string err;
  EXPECT_FALSE(net::download(kHost, s.port(), "/files/pkg.zip", dest, {}, err));
  EXPECT_EQ(err, "could not write " + dest);
  EXPECT_EQ(testutil::readFile(s.dir / "victim.txt"), "victim");
  EXPECT_TRUE(std::filesystem::is_symlink(dest));
}

}  // namespace
