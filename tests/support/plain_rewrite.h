// The block rewrite as the plainest code would make it, for tests to hold the
// streamer against: the whole text split at "\n", one "\r" dropped per line,
// blocks from a row whose first token is 1/16/17 to the next or to a "99", every block's
// identifier from ftg::blockIcao over all its rows. `onBlock` may change a
// block's rows and says whether it did; `changed` (when given) tells whether
// any block changed.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "aptdat/rows.h"

namespace testutil {

inline std::string plainRewrite(
    const std::string& text,
    const std::function<bool(const std::string& id, std::vector<std::string>& rows)>& onBlock,
    bool* changed = nullptr) {
  std::string out;
  std::vector<std::string> block;
  bool open = false, any = false;
  auto close = [&] {
    if (!open) return;
    if (onBlock(ftg::blockIcao(ftg::tok(block[0]), block), block)) any = true;
    for (const std::string& r : block) out += r + "\n";
    block.clear();
    open = false;
  };
  size_t from = 0;
  while (from < text.size()) {
    size_t nl = text.find('\n', from);
    if (nl == std::string::npos) nl = text.size();
    std::string line = text.substr(from, nl - from);
    from = nl + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::vector<std::string> tokens = ftg::tok(line);  // leading blanks and tabs as X-Plane reads them
    const std::string code = tokens.empty() ? std::string() : tokens[0];
    if (code == "1" || code == "16" || code == "17") {
      close();
      open = true;
      block.push_back(line);
    } else if (open && code == "99") {
      close();
      out += line + "\n";
    } else if (open) {
      block.push_back(line);
    } else {
      out += line + "\n";
    }
  }
  close();
  if (changed) *changed = any;
  return out;
}

}  // namespace testutil
