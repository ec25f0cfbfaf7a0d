// Small text and list helpers shared by the layers above.
#pragma once
#include <algorithm>
#include <string>
#include <vector>

namespace orvl {

// Only the ASCII letters A-Z lowered; every other byte stays as it is.
inline std::string lowerAscii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// `s` is one of the entries of `list`.
inline bool listed(const std::vector<std::string>& list, const std::string& s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

}  // namespace orvl
