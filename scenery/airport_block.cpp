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

// The row's first token, in place.
struct Token {
  const char* p;
  size_t n;
  bool is(const char* t) const { return std::strlen(t) == n && std::memcmp(p, t, n) == 0; }
};
Token firstToken(const char* row, size_t len) {
  size_t b = 0;
  while (b < len && isBlank(row[b])) ++b;
  size_t e = b;
  while (e < len && !isBlank(row[e])) ++e;
  return Token{row + b, e - b};
}

struct File {
  std::FILE* f = nullptr;
  char* line = nullptr;
  size_t cap = 0;
  ~File() {
    std::free(line);
    if (f) std::fclose(f);
  }
};

// The block being read, as its bytes and row offsets: no string per row
// while the identifier is not known.
struct Block {
  std::string bytes;
  std::vector<size_t> ends;  // end of each row in bytes
  std::vector<std::string> idRows;  // the header and the "1302" rows

  bool empty() const { return ends.empty(); }
  void clear() {
    bytes.clear();
    ends.clear();
    idRows.clear();
  }
  void add(const char* row, size_t len) {
    bytes.append(row, len);
    ends.push_back(bytes.size());
    if (ends.size() == 1 || (len >= 4 && std::memcmp(row, "1302", 4) == 0)) idRows.emplace_back(row, len);
  }
  // The identifier as ftg::blockIcao gives it: only the header's tokens and
  // the rows beginning with "1302" take part in it.
  bool is(const std::string& icao) const {
    return !empty() && ftg::blockIcao(ftg::tok(idRows[0]), idRows) == icao;
  }
  void rowsInto(std::vector<std::string>& rows) const {
    rows.clear();
    size_t b = 0;
    for (size_t e : ends) {
      rows.emplace_back(bytes, b, e - b);
      b = e;
    }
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
  Block block;
  for (;;) {
    const ssize_t len = ::getline(&in.line, &in.cap, in.f);
    if (len < 0) break;
    size_t l = static_cast<size_t>(len);
    if (l > 0 && in.line[l - 1] == '\n') --l;
    if (l > 0 && in.line[l - 1] == '\r') --l;
    const Token code = firstToken(in.line, l);
    const bool header = code.is("1") || code.is("16") || code.is("17");
    if (header || code.is("99")) {
      if (block.is(icao)) {
        block.rowsInto(rows);
        return true;
      }
      block.clear();
      if (!header) continue;
    } else if (block.empty()) {
      continue;  // rows before the first header or after "99"
    }
    block.add(in.line, l);
  }
  if (std::ferror(in.f)) {
    err = "read error in " + path;
    return false;
  }
  if (block.is(icao)) {
    block.rowsInto(rows);
    return true;
  }
  err = "no airport " + icao + " in " + path;
  return false;
}

}  // namespace ftgdb
