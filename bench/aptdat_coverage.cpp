// Coverage analysis on one large synthetic airport block: split and taken-run
// times through the grid index and through the plain scan, for growing sizes,
// and both in the one walk that the pass makes (takeAndSplit).
//
//   bench-aptdat_coverage [--plain-max N]   (plain scan up to N node rows; default 20000)
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <ctime>
#include <vector>

#include "aptdat/coverage_index.h"
#include "aptdat/split.h"
#include "aptdat/taken.h"

using ftg::Polyline;
using ftg::Pt;

namespace {

// Origin of the synthetic airport; at() inverts offsetM's metric, so offsets in metres stay metres
// when the analysis measures them.
const Pt kOrigin{50.0, 8.5};

Pt at(double eastM, double northM) {
  return Pt{kOrigin.lat + northM / ftg::metresPerDegree,
            kOrigin.lon + eastM / (ftg::metresPerDegree * ftg::metricCos(kOrigin.lat))};
}

std::string fmt(const char* code, const Pt& p, const Pt* c, const char* attrs) {
  char buf[160];
  if (c)
    std::snprintf(buf, sizeof buf, "%s %.8f %.8f %.8f %.8f%s", code, p.lat, p.lon, c->lat, c->lon, attrs);
  else
    std::snprintf(buf, sizeof buf, "%s %.8f %.8f%s", code, p.lat, p.lon, attrs);
  return buf;
}

struct Airport {
  std::vector<std::string> rows;
  std::vector<Polyline> bars, leadOns, ftgRuns;
};

// nodeRows node rows in features of 20, at the density of 20,000 node rows
// on a 4 km square; edges network edges of 5 points, most following a stretch
// of some feature within 3 m.
Airport makeAirport(int nodeRows, int edges, uint32_t seed) {
  std::mt19937 rng(seed);
  // The half-width grows with the square root of the node count, keeping the density constant:
  // 20000 nodes give 2000 m (a 4 km square), 80000 give 4000 m.
  const double half = 2000 * std::sqrt(nodeRows / 20000.0);
  auto uni = [&](double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng); };
  Airport ap;
  ap.rows.push_back("1 400 0 0 XBEN Bench airport");
  ap.rows.push_back("1302 icao_code XBEN");
  std::vector<std::vector<std::pair<double, double>>> shapes;  // feature nodes in metres
  // Each feature has 20 nodes, so 2500 node rows make 125 features.
  const int features = nodeRows / 20;
  for (int f = 0; f < features; ++f) {
    ap.rows.push_back("120 Taxiway " + std::to_string(f));
    double e = uni(-half, half), n = uni(-half, half), h = uni(0, 2 * M_PI);
    shapes.emplace_back();
    for (int i = 0; i < 20; ++i) {
      // Odd nodes are bezier nodes, with a control point 4 m away at the heading plus 0.3 rad.
      const bool last = i == 19, bez = i % 2 == 1;
      const Pt p = at(e, n), c = at(e + 4 * std::cos(h + 0.3), n + 4 * std::sin(h + 0.3));
      // Node 0 sets code 101, node 10 switches to 105 and node 15 to 102.
      const char* attrs = i == 0 ? " 1 101" : i == 10 ? " 1 105" : i == 15 ? " 102" : " 1";
      const char* code = last ? (bez ? "116" : "115") : (bez ? "112" : "111");
      ap.rows.push_back(fmt(code, p, bez ? &c : nullptr, attrs));
      shapes.back().emplace_back(e, n);
      h += uni(-0.2, 0.2);
      // Nodes are 15 m apart, and the heading drifts by up to 0.2 rad per step.
      e += 15 * std::cos(h);
      n += 15 * std::sin(h);
    }
  }
  // This non-node row ends the last feature.
  ap.rows.push_back("1300 50.0 8.5 90 gate heavy Stand 1");
  for (int k = 0; k < edges; ++k) {
    Polyline p;
    // Seven edges in ten copy five consecutive nodes of a random feature, each jittered by up to 3
    // m. Because from is below 15, from + 5 never passes node 20.
    if (k % 10 < 7 && !shapes.empty()) {
      const auto& s = shapes[rng() % shapes.size()];
      const size_t from = rng() % 15;
      for (size_t i = from; i < from + 5; ++i) p.push_back(at(s[i].first + uni(-3, 3), s[i].second + uni(-3, 3)));
    } else {
      double e = uni(-half, half), n = uni(-half, half);
      for (int i = 0; i < 5; ++i, e += uni(-40, 40), n += uni(-40, 40)) p.push_back(at(e, n));
    }
    ap.ftgRuns.push_back(p);
  }
  // edges / 20 bars, each 20 m east-west through a random node, and the same number of lead-ons
  // along nodes 3 to 5 of a random feature.
  for (int k = 0; k < edges / 20 && !shapes.empty(); ++k) {
    const auto& s = shapes[rng() % shapes.size()];
    const auto& q = s[rng() % 20];
    ap.bars.push_back({at(q.first - 10, q.second), at(q.first + 10, q.second)});
    const auto& r = shapes[rng() % shapes.size()];
    ap.leadOns.push_back({at(r[3].first, r[3].second), at(r[4].first, r[4].second), at(r[5].first, r[5].second)});
  }
  return ap;
}

// Time on this thread's CPU, so that other work on a shared machine does not
// blur the figures.
double cpuMs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

struct Timing {
  double takenMs = 0, splitMs = 0, walkMs = 0;
  size_t runs = 0;
  int32_t splits = 0;
  std::vector<std::string> rows;
  bool walkSame = true;  // the one walk gave the runs, rows and cuts of the two calls
};

// Times taken runs alone, then a split on one copy, then takeAndSplit on another copy. walkSame
// compares the rows, the cut count and only the number of runs.
Timing measure(const Airport& ap, const ftg::CoverageIndex& index) {
  Timing t;
  double t0 = cpuMs();
  t.runs = ftgdb::takenByPass(ap.rows, index).size();
  t.takenMs = cpuMs() - t0;
  t.rows = ap.rows;
  t0 = cpuMs();
  ftg::splitBlockLights(t.rows, index, t.splits);
  t.splitMs = cpuMs() - t0;
  std::vector<std::string> rows = ap.rows;
  std::vector<ftgdb::TakenRun> runs;
  int32_t splits = 0;
  t0 = cpuMs();
  ftgdb::takeAndSplit(rows, index, &runs, splits);
  t.walkMs = cpuMs() - t0;
  t.walkSame = rows == t.rows && splits == t.splits && runs.size() == t.runs;
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  int plainMax = 20000;
  // A trailing --plain-max with no value is ignored.
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "--plain-max") == 0) plainMax = std::atoi(argv[i + 1]);
  std::printf("%8s %6s %8s | %9s %9s %9s %9s | %9s %9s | %9s %9s %9s | %6s %6s %s\n", "nodes", "edges",
              "segments", "build ms", "taken ms", "split ms", "both+bld", "walk ms", "walk+bld", "plain tk",
              "plain sp", "ratio", "runs", "cuts", "same");
  for (int nodes : {2500, 5000, 10000, 20000, 40000, 80000}) {
    // Edges scale at 3000 per 20000 nodes, so 40000 nodes give 6000 edges.
    const int edges = static_cast<int>(3000.0 * nodes / 20000);
    // The seed depends only on the size, so every run builds the same airport.
    const Airport ap = makeAirport(nodes, edges, 12345u + static_cast<uint32_t>(nodes));
    ftg::SuppressScope s;
    s.bars = ftg::scopeRef(ap.bars);
    s.leadOns = ftg::scopeRef(ap.leadOns);
    s.ftgRuns = ftg::scopeRef(ap.ftgRuns);
    size_t segments = 0;
    for (const auto* l : {&ap.bars, &ap.leadOns, &ap.ftgRuns})
      for (const Polyline& p : *l) segments += p.size() - 1;

    double buildMs = 1e30, walkMs = 1e30;
    bool walkSame = true;
    Timing best;
    best.takenMs = best.splitMs = 1e30;
    // Build and walk times take their own minimum, so the printed columns may come from different
    // repetitions.
    for (int rep = 0; rep < 3; ++rep) {  // best of three
      const double t0 = cpuMs();
      const ftg::CoverageIndex index = ftg::buildCoverageIndex(s);
      buildMs = std::min(buildMs, cpuMs() - t0);
      Timing t = measure(ap, index);
      walkMs = std::min(walkMs, t.walkMs);
      walkSame = walkSame && t.walkSame;
      if (t.takenMs + t.splitMs < best.takenMs + best.splitMs) best = std::move(t);
    }
    char plainTk[32] = "-", plainSp[32] = "-", ratio[32] = "-";
    const char* same = "(plain skipped)";
    if (nodes <= plainMax) {
      // The plain-scan figures come from one run; "same" compares its rows, run count and cuts
      // with the best indexed run.
      const Timing p = measure(ap, ftg::buildCoverageIndex(s, false));
      std::snprintf(plainTk, sizeof plainTk, "%.1f", p.takenMs);
      std::snprintf(plainSp, sizeof plainSp, "%.1f", p.splitMs);
      std::snprintf(ratio, sizeof ratio, "%.0fx", (p.takenMs + p.splitMs) / (best.takenMs + best.splitMs));
      same = p.rows == best.rows && p.runs == best.runs && p.splits == best.splits ? "yes" : "NO";
    }
    // A mismatch in the one walk overrides the plain comparison.
    if (!walkSame) same = "NO (one walk)";
    // both+bld counts the build twice, once for each standalone call.
    std::printf("%8d %6d %8zu | %9.2f %9.2f %9.2f %9.2f | %9.2f %9.2f | %9s %9s %9s | %6zu %6d %s\n", nodes,
                edges, segments, buildMs, best.takenMs, best.splitMs, buildMs * 2 + best.takenMs + best.splitMs,
                walkMs, buildMs + walkMs, plainTk, plainSp, ratio, best.runs, best.splits, same);
    std::fflush(stdout);
  }
  std::printf("times: thread CPU ms, best of 3 (plain: one run). both+bld: taken runs and split\n"
              "as the standalone calls run them, with one index build each; walk+bld: both in one\n"
              "walk (takeAndSplit) on one index build, as the pass runs them\n");
  return 0;
}
