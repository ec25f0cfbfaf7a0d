// The demo's published maps as the pass applies them: the base maps of the
// demo geometry (XDMA, XDMB), XDMA with its canonical FTG network.
#pragma once
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "maps/ftg_net.h"
#include "maps/geometry.h"
#include "scenery/suppress_file.h"

namespace fuzz {

inline std::string demoFixture(const std::string& name) {
  std::ifstream in(std::string(ORVL_SOURCE_DIR) + "/tools/demo-fixtures/" + name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline const ftgdb::Scopes& demoScopes() {
  static const ftgdb::Scopes s = [] {
    orvl::Geometry g;
    orvl::FtgNet net;
    std::string err;
    if (!orvl::readGeometryAnswer("demo", demoFixture("geometry.json"), g, err) ||
        !orvl::readFtgNetAnswer("demo", "XDMA", demoFixture("ftg/XDMA.json"), net, err))
      std::abort();
    ftgdb::Scopes out;
    for (const auto& a : g.airports) out[a.first] = a.second.base;
    out["XDMA"].ftgRuns = net.edges;
    return out;
  }();
  return s;
}

// The scope of `icao` for the analysis (its lists; no list when it has none).
inline ftg::SuppressScope demoScope(const std::string& icao) {
  ftg::SuppressScope s;
  auto it = demoScopes().find(icao);
  if (it == demoScopes().end()) return s;
  s.bars = ftg::scopeRef(it->second.bars);
  s.leadOns = ftg::scopeRef(it->second.leadOns);
  s.ftgRuns = ftg::scopeRef(it->second.ftgRuns);
  return s;
}

}  // namespace fuzz
