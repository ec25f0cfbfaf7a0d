// The row, feature and splitting code over one airport block (the input's
// lines) under XDMA's demo maps. Properties: the split adds exactly two rows
// per cut (an end node and a repeated "120" header) and leaves the rows as
// they were when it changes nothing; the spatial index gives the very rows of
// the plain scan; the taken runs have two points or more and a taken code; a
// stripped row strips to itself; a row's code is its first token's; a
// flattened segment ends exactly at its end node.
#include <cstdint>
#include <cstring>

#include "aptdat/codes.h"
#include "aptdat/coverage_index.h"
#include "aptdat/rows.h"
#include "aptdat/split.h"
#include "aptdat/taken.h"
#include "tests/fuzz/demo_scopes.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> rows;
  const std::string text(reinterpret_cast<const char*>(data), size);
  for (size_t from = 0; from <= text.size();) {
    size_t nl = text.find('\n', from);
    if (nl == std::string::npos) nl = text.size();
    rows.push_back(text.substr(from, nl - from));
    from = nl + 1;
  }

  std::vector<ftg::Node> nodes;
  for (const std::string& row : rows) {
    const std::vector<std::string> t = ftg::tok(row);
    fuzz::check(ftg::rowCode(row) == (t.empty() ? ftg::rowcode::kNone : ftg::codeOf(t[0])),
                "a row's code is its first token's");
    const std::string stripped = ftg::stripLightCodes(row);
    fuzz::check(ftg::stripLightCodes(stripped) == stripped, "a stripped row strips to itself");
    if (t.size() >= 3 && ftg::isNode(ftg::codeOf(t[0]))) {
      nodes.push_back(ftg::parseNode(t));
      fuzz::check(nodes.back().light == -1 || (nodes.back().light >= 100 && nodes.back().light <= 199),
                  "a node's light is a lighting code or -1");
    }
  }
  for (size_t i = 1; i < nodes.size(); ++i) {
    std::vector<ftg::Pt> pts;
    ftg::bezSegment(nodes[i - 1], nodes[i], pts, 8);
    const bool bezier = nodes[i - 1].isBezier || nodes[i].isBezier;
    fuzz::check(pts.size() == (bezier ? 8u : 1u), "a segment flattens into 1 or 8 points");
    fuzz::check(std::memcmp(&pts.back(), &nodes[i].pos, sizeof(ftg::Pt)) == 0, "a segment ends at its end node");
  }

  const ftg::SuppressScope scope = fuzz::demoScope("XDMA");
  std::vector<std::string> split = rows, plain = rows;
  int32_t cuts = 0, plainCuts = 0;
  std::vector<ftgdb::TakenRun> runs;
  const bool changed = ftgdb::takeAndSplit(split, ftg::buildCoverageIndex(scope), &runs, cuts);
  const bool plainChanged = ftg::splitBlockLights(plain, ftg::buildCoverageIndex(scope, false), plainCuts);
  fuzz::check(split.size() == rows.size() + 2 * static_cast<size_t>(cuts), "rows after = rows before + 2 x cuts");
  fuzz::check(changed || split == rows, "an unchanged block keeps its rows");
  fuzz::check(changed == plainChanged && cuts == plainCuts && split == plain, "the index splits as the plain scan");
  for (const ftgdb::TakenRun& run : runs)
    fuzz::check(run.points.size() >= 2 && ftg::isTakenLight(run.code), "a taken run has two points and a taken code");
  return 0;
}
