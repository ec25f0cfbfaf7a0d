#include "scenery/airport_block.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/types.h>

#include "aptdat/rows.h"

namespace ftgdb {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r' || c == '\n'; }

// The row's first token, without building the token list.
std::string firstToken(const std::string& row) {
  size_t b = 0;
  while (b < row.size() && isBlank(row[b])) ++b;
  size_t e = b;
  while (e < row.size() && !isBlank(row[e])) ++e;
  return row.substr(b, e - b);
}

bool isHeader(const std::string& code) { return code == "1" || code == "16" || code == "17"; }

struct File {
  std::FILE* f = nullptr;
  char* line = nullptr;
  size_t cap = 0;
  ~File() {
    std::free(line);
    if (f) std::fclose(f);
  }
};

}  // namespace

bool readAirportBlock(const std::string& path, const std::string& icao,
                      std::vector<std::string>& rows, std::string& err) {
  rows.clear();
  File in;
  in.f = std::fopen(path.c_str(), "rb");
  if (!in.f) {
    err = "cannot open " + path + " (" + std::strerror(errno) + ")";
    return false;
  }
  // The block being read: rows[0, n) with its header first; n == 0 outside a block.
  size_t n = 0;
  auto blockMatches = [&]() {
    if (n == 0) return false;
    rows.resize(n);
    return ftg::blockIcao(ftg::tok(rows[0]), rows) == icao;
  };
  for (;;) {
    const ssize_t len = ::getline(&in.line, &in.cap, in.f);
    if (len < 0) break;
    size_t l = static_cast<size_t>(len);
    if (l > 0 && in.line[l - 1] == '\n') --l;
    if (l > 0 && in.line[l - 1] == '\r') --l;
    std::string row(in.line, l);
    const std::string code = firstToken(row);
    if (isHeader(code) || code == "99") {
      if (blockMatches()) return true;
      n = 0;
      if (code == "99") continue;
    } else if (n == 0) {
      continue;  // rows before the first header or after "99"
    }
    if (n < rows.size())
      rows[n].swap(row);
    else
      rows.push_back(std::move(row));
    ++n;
  }
  if (std::ferror(in.f)) {
    err = "read error in " + path;
    rows.clear();
    return false;
  }
  if (blockMatches()) return true;
  rows.clear();
  err = "no airport " + icao + " in " + path;
  return false;
}

}  // namespace ftgdb
