// The log callback that long operations take: one message line per call.
// An empty callback means "write nothing".
#pragma once
#include <functional>
#include <string>

namespace orvl {

using LogFn = std::function<void(const std::string&)>;

// Hands `line` to `log` unless the callback is empty.
inline void say(const LogFn& log, const std::string& line) {
  if (log) log(line);
}

}  // namespace orvl
