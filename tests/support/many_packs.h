// An installation of N custom packs, each an apt.dat of about `bytes` bytes
// holding one covered airport (a bar across its lit taxiway) and filler
// airports, and the geometry that covers them. For the batch tests and the
// many-packs benchmark.
#pragma once
#include <sys/stat.h>
#include <sys/time.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "maps/geometry.h"
#include "tests/support/pass_fixture.h"

namespace testutil {

inline ino_t inodeOf(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Every name under `dir` that the pass or the restore makes beside a file
// (backups, marks, temporaries, part files) and the plugin's taken-runs list.
inline std::vector<std::string> ourLeftovers(const std::string& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    const std::string p = it->path().string();
    if (p.find(".orvane-") != std::string::npos || p.find("orv_taken.json") != std::string::npos) out.push_back(p);
  }
  return out;
}

struct ManyPacks {
  std::string root;    // ends with "/"
  std::string plugin;  // the plugin folder
  std::map<std::string, std::string> originals;  // apt.dat path -> bytes
  orvl::Geometry geometry;

  static std::string icaoOf(int i) { return "P" + std::to_string(100000 + i); }

  ManyPacks(const std::string& base, int packs, size_t bytes = 2000) {
    root = base + "/X-Plane 12/";
    plugin = root + "Resources/plugins/Orvane";
    std::filesystem::create_directories(plugin);
    std::string ini = "I\n1000 Version\nSCENERY\n\n";
    geometry.rev = "r1";
    for (int i = 0; i < packs; ++i) {
      const std::string pack = "Pack " + std::to_string(i);
      ini += "SCENERY_PACK Custom Scenery/" + pack + "/\n";
      const double lat = 40.0 + 0.01 * (i % 1000), lon = 8.5 + 0.01 * (i / 1000);
      std::string text = "I\n1200 Version\n\n" + joinRows(airportRows(icaoOf(i), lat, lon));
      for (int k = 0; text.size() < bytes; ++k)
        text += joinRows(airportRows("F" + std::to_string(i) + "X" + std::to_string(k), lat + 1, lon));
      text += "99\n";
      add(root + "Custom Scenery/" + pack + "/Earth nav data/apt.dat", text);
      geometry.airports[icaoOf(i)].base.bars = {barAcross(lat, lon, 1)};
    }
    ini += "SCENERY_PACK *GLOBAL_AIRPORTS*\n";
    write(root + "Custom Scenery/scenery_packs.ini", ini);
    write(root + "Resources/version.txt", "12.1.0\n");
  }

  void add(const std::string& path, const std::string& text) {
    write(path, text);
    struct timeval tv[2] = {{1600000000, 0}, {1600000000, 0}};
    ::utimes(path.c_str(), tv);
    originals[path] = text;
  }

  static void write(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  }
};

}  // namespace testutil
