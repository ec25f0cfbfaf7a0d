// A fake X-Plane 12 folder for tests, in a temporary folder of its own: the
// version file that makes it count as X-Plane, the plugin folder's path, and
// the places and list of the scenery's apt.dat files.
#pragma once
#include <string>
#include <vector>

#include "tests/support/tmpdir.h"

namespace testutil {

struct FakeXPlane {
  TempDir dir;                                                 // holds the folder; free for other files
  std::string root = dir / "X-Plane 12/";                      // folder form
  std::string pluginDir = root + "Resources/plugins/Orvane";   // not created
  FakeXPlane() { writeFile(root + "Resources/version.txt", "12.1.0\n"); }

  // The apt.dat of the custom pack `name`, and that of the global airports.
  std::string pack(const std::string& name) const {
    return root + "Custom Scenery/" + name + "/Earth nav data/apt.dat";
  }
  std::string global() const { return root + "Global Scenery/Global Airports/Earth nav data/apt.dat"; }

  // Custom Scenery/scenery_packs.ini listing the custom packs `packs` in
  // order, "*" standing for the global airports.
  void packList(const std::vector<std::string>& packs) const {
    std::string ini = "I\n1000 Version\nSCENERY\n\n";
    for (const auto& p : packs)
      ini += p == "*" ? "SCENERY_PACK *GLOBAL_AIRPORTS*\n" : "SCENERY_PACK Custom Scenery/" + p + "/\n";
    writeFile(root + "Custom Scenery/scenery_packs.ini", ini);
  }
};

}  // namespace testutil
