// The copy of an unpacked package into the plugin folder.
#pragma once
#include <string>

namespace orvl {

// Copies the folder `from` over the folder `to`: folders are made where
// missing, files replaced, and files of `to` that `from` lacks stay. Nothing
// is followed or made that is a symbolic link, on either side: an entry of
// `from` that is not a plain file or folder, or a link where `to` needs a
// folder, fails the copy; a file is written under a temporary name
// (+ ".orvane-part") in its folder and renamed over its place, so a link
// standing there is replaced, never written through. Modes: 0755 when the
// source file has any execute bit, else 0644 (no set-id bits).
// False with the system's text for the failing call in `err`.
bool copyPackageInto(const std::string& from, const std::string& to, std::string& err);

}  // namespace orvl
