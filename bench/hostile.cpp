// What hostile answers and packages cost: peak memory and time of the largest
// documents the bounds accept and of refused ones, each in a child process of
// its own (its peak resident set is the child's ru_maxrss), against the
// development server on loopback.
//
//   bench-hostile [--quick]    (--quick: smaller rejected inputs)
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>

#include "aptdat/coverage_index.h"
#include "host/work_folder.h"
#include "maps/bounds.h"
#include "maps/ftg_net.h"
#include "maps/geometry.h"
#include "net/net.h"
#include "update/package_check.h"

namespace fs = std::filesystem;

namespace {

const std::string kHost = "127.0.0.1";
std::string g_dir;  // fixture folder
int g_port = 0;

void writeFile(const std::string& path, const std::string& s) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << s;
}

// A polyline of n points from (lat, lon), `step` degrees of latitude apart,
// as JSON text with five decimals (about a metre).
void line(std::string& out, size_t n, double lat, double lon, double step) {
  out += '[';
  char buf[64];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(buf, sizeof buf, "%s[%.5f,%.5f]", i ? "," : "", lat + step * static_cast<double>(i), lon);
    out += buf;
  }
  out += ']';
}

// Runs `fn` in a child; prints its time and the child's peak resident set.
void measure(const char* name, const std::function<std::string()>& fn) {
  std::fflush(stdout);
  int pipefd[2];
  if (pipe(pipefd) != 0) return;
  const pid_t pid = fork();
  if (pid == 0) {
    close(pipefd[0]);
    const auto t0 = std::chrono::steady_clock::now();
    const std::string what = fn();
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    char buf[512];
    const int n = std::snprintf(buf, sizeof buf, "%7.2f s  %s", s, what.substr(0, 300).c_str());
    if (write(pipefd[1], buf, static_cast<size_t>(n)) < 0) _exit(1);
    _exit(0);
  }
  close(pipefd[1]);
  std::string out;
  char buf[512];
  ssize_t n;
  while ((n = read(pipefd[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  close(pipefd[0]);
  int status = 0;
  rusage ru{};
  wait4(pid, &status, 0, &ru);
  std::printf("%-52s peak %7.1f MiB  %s\n", name, ru.ru_maxrss / 1024.0, out.c_str());
}

std::string geometryOutcome() {
  orvl::Geometry g;
  std::string err;
  if (!orvl::fetchGeometry(kHost, g_port, g, err)) return "refused: " + err;
  size_t pts = 0;
  const orvl::AirportGeom* largest = nullptr;
  size_t largestPts = 0;
  for (const auto& [id, a] : g.airports) {
    size_t p = 0;
    for (const auto& l : a.base.leadOns) p += l.size();
    pts += p;
    if (p > largestPts) largestPts = p, largest = &a;
  }
  // The pass's spatial index over the largest airport's lines.
  ftg::SuppressScope s;
  s.leadOns = ftg::scopeRef(largest->base.leadOns);
  const ftg::CoverageIndex idx = ftg::buildCoverageIndex(s);
  return "accepted: " + std::to_string(g.airports.size()) + " airports, " + std::to_string(pts) +
         " points; index cells " + std::to_string(idx.leadOns.cellStart.size()) + ", items " +
         std::to_string(idx.leadOns.cellItems.size());
}

// Fetches networks XN0.. XN<n-1> the way one pass does: kept, one budget.
std::string networksOutcome(int n) {
  orvl::NetBudget budget;
  std::vector<orvl::FtgNet> kept;
  std::string first;
  int refused = 0;
  size_t items = 0;
  for (int i = 0; i < n; ++i) {
    orvl::FtgNet net;
    std::string err;
    if (!orvl::fetchFtgNet(kHost, g_port, "XN" + std::to_string(i), "", net, err, &budget)) {
      ++refused;
      if (first.empty()) first = err;
    } else {
      ftg::SuppressScope s;
      s.ftgRuns = ftg::scopeRef(net.edges);
      items += ftg::buildCoverageIndex(s).ftgRuns.cellItems.size();
    }
    kept.push_back(std::move(net));
  }
  return std::to_string(n - refused) + " accepted, " + std::to_string(refused) + " refused" +
         (first.empty() ? "" : " (" + first + ")") + "; index items " + std::to_string(items);
}

void writeNetworks(int n, size_t pointsEach) {
  for (int i = 0; i < n; ++i) {
    std::string doc = R"({"available":true,"nodes":{"a":[47,8],"b":[47,8]},"edges":[{"a":"a","b":"b","shape":)";
    line(doc, pointsEach - 2, 47, 8 + 0.01 * i, 1e-5);
    doc += "}]}";
    writeFile(g_dir + "/ftg/XN" + std::to_string(i) + ".json", doc);
  }
}

// One entry of `bytes` zeros, or of noise that does not compress.
bool writeZip(const std::string& path, const std::string& name, size_t bytes, bool noise) {
  archive* a = archive_write_new();
  archive_write_set_format_zip(a);
  bool ok = archive_write_open_filename(a, path.c_str()) == ARCHIVE_OK;
  archive_entry* e = archive_entry_new();
  archive_entry_set_pathname(e, name.c_str());
  archive_entry_set_filetype(e, AE_IFREG);
  archive_entry_set_perm(e, 0644);
  archive_entry_set_size(e, static_cast<la_int64_t>(bytes));
  ok = ok && archive_write_header(a, e) == ARCHIVE_OK;
  std::string chunk(1 << 20, '\0');
  uint32_t x = 1;
  for (size_t done = 0; ok && done < bytes; done += chunk.size()) {
    if (noise)
      for (char& c : chunk) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
    const size_t n = std::min(chunk.size(), bytes - done);
    ok = archive_write_data(a, chunk.data(), n) == static_cast<la_ssize_t>(n);
  }
  archive_entry_free(e);
  ok = archive_write_close(a) == ARCHIVE_OK && ok;
  archive_write_free(a);
  return ok;
}

// Checked and unpacked into a private folder beside it, removed after.
std::string packageOutcome(const std::string& zip) {
  std::string err;
  const orvl::WorkFolder work(fs::path(zip).parent_path().string());
  const int fd = ::open(zip.c_str(), O_RDONLY | O_CLOEXEC);
  const bool ok = work.ok() && fd >= 0 &&
                  orvl::unpackPackage(fd, fs::path(zip).filename().string(), work.path(), orvl::PackageLimits(), err);
  if (fd >= 0) ::close(fd);
  return (ok ? "accepted" : "refused: " + err) + " (" + std::to_string(fs::file_size(zip) >> 10) +
         " KiB archive)";
}

pid_t startServer(const std::string& exe) {
  int p[2];
  if (pipe(p) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(p[1], 1);
    close(p[0]);
    execl(exe.c_str(), exe.c_str(), g_dir.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(p[1]);
  char buf[32] = {0};
  if (read(p[0], buf, sizeof buf - 1) > 0) g_port = std::atoi(buf);
  close(p[0]);
  return pid;
}

void control(const std::string& target) {
  std::string body;
  net::get(kHost, g_port, target, body, "");
}

}  // namespace

int main(int argc, char** argv) {
  const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
  char tmpl[] = "/tmp/orvl-bench-hostile-XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  g_dir = tmpl;
  const std::string exe = (fs::read_symlink("/proc/self/exe").parent_path() / "orvane-devserver").string();
  const pid_t server = startServer(exe);
  if (server <= 0 || g_port <= 0) {
    std::fprintf(stderr, "could not start %s\n", exe.c_str());
    return 1;
  }
  std::printf("bounds: geometry %zu MiB / JSON cost %zu MiB / %zu points; network %zu MiB / JSON cost %zu MiB;\n"
              "        per airport or network %zu points, %.0f km; per pass %zu network points\n\n",
              orvl::kGeometryMaxBytes >> 20, orvl::kGeometryMaxJsonCost >> 20, orvl::kGeometryMaxPoints,
              orvl::kNetMaxBytes >> 20, orvl::kNetMaxJsonCost >> 20, orvl::LineBounds().maxPoints,
              orvl::LineBounds().maxLengthM / 1000, orvl::kPassMaxNetPoints);

  // A child inherits the parent's resident pages: this is the floor of every figure.
  measure("baseline (a child that does nothing)", [] { return std::string("-"); });

  // Largest accepted geometry: 14 airports of 250,000 points each, 3.5
  // million points, ~60 MB of text: every bound nearly met at once.
  {
    std::string doc = R"({"airports":{)";
    for (int i = 0; i < 14; ++i) {
      doc += (i ? "," : "") + std::string("\"XA") + std::to_string(i) + "\":{\"lead\":[";
      line(doc, 250000, 20 + i, 8, 1e-4);
      doc += "]}";
    }
    doc += "}}";
    writeFile(g_dir + "/geometry.json", doc);
    std::printf("geometry document: %.1f MiB\n", doc.size() / 1048576.0);
  }
  measure("geometry, largest accepted", geometryOutcome);
  control("/_fault?path=/api/suppress/geometry&kind=gzip");
  measure("geometry, same sent gzip", geometryOutcome);

  // Refused: 256 MiB of blanks after a valid document, gzip (~256 KB on the
  // wire; the development server compresses it for each request, so much
  // more would not reach the client within the 4 s of a request).
  {
    std::string doc = R"({"airports":{"XA":{"lead":[[[47,8],[47.1,8]]]}}})";
    doc.resize(quick ? (100u << 20) : (256u << 20), ' ');
    writeFile(g_dir + "/geometry.json", doc);
  }
  measure("geometry, gzip decoding to 256 MiB: refused", geometryOutcome);
  control("/_fault?path=/api/suppress/geometry&kind=endless");
  measure("geometry, endless body: refused", geometryOutcome);
  control("/_fault?path=/api/suppress/geometry&kind=none");

  // Refused: 40 MB of lead-on lines spanning the world.
  {
    std::string doc = R"({"airports":{"XW":{"lead":[)";
    for (size_t i = 0; doc.size() < (40u << 20); ++i) doc += (i ? "," : "") + std::string("[[-80,-170],[80,170]]");
    doc += "]}}}";
    writeFile(g_dir + "/geometry.json", doc);
  }
  measure("geometry, 40 MB of lines spanning the world: refused", geometryOutcome);
  // Refused: dense JSON past its cost (empty arrays, 3 bytes each, 60 MB).
  {
    std::string doc = R"({"airports":{"XE":{"lead":[)";
    for (size_t i = 0; doc.size() < (60u << 20); ++i) doc += i ? ",[]" : "[]";
    doc += "]}}}";
    writeFile(g_dir + "/geometry.json", doc);
  }
  measure("geometry, 60 MB of empty arrays: refused", geometryOutcome);

  // Networks: a pass's worth at the bounds (16 x 250,000 points = the budget),
  // then 10 of 5 MB (~300,000 points each: past the per-network bound).
  writeNetworks(16, 250000);
  measure("16 FTG networks of 250,000 points, one pass", [] { return networksOutcome(16); });
  writeNetworks(17, 250000);
  measure("17 FTG networks of 250,000 points, one pass", [] { return networksOutcome(17); });
  writeNetworks(10, 300000);
  measure("10 FTG networks of 5 MB (300,000 points)", [] { return networksOutcome(10); });

  measure("baseline (a child that does nothing)", [] { return std::string("-"); });
  // Packages: a zip bomb (2 GB of zeros, ~2 MB) and a large plain package.
  const std::string bomb = g_dir + "/bomb.zip", big = g_dir + "/big.zip";
  if (writeZip(bomb, "Orvane/bomb.bin", quick ? (200u << 20) : (2000u << 20), false))
    measure("package, zip bomb: refused", [&] { return packageOutcome(bomb); });
  if (writeZip(big, "Orvane/big.bin", 256u << 20, true))
    measure("package, 256 MiB of incompressible data", [&] { return packageOutcome(big); });

  kill(server, SIGKILL);
  waitpid(server, nullptr, 0);
  fs::remove_all(g_dir);
  return 0;
}
