// What the file system says about one path, without opening it. Nothing here
// throws.
#pragma once
#include <string>

namespace orvl {

// The path names an existing entry of any kind (a link counts when its target exists).
bool fileExists(const std::string& path);

// The size in bytes of the regular file at `path` (a link's target), or -1 when
// there is none or it cannot be read.
long long sizeOf(const std::string& path);

}  // namespace orvl
