// The launcher's command line: "--root" folder and "--host" host[:port].
#pragma once
#include <string>

struct CommandLine {
  std::string root;  // as given, unchecked
  std::string host;
  int port = 443;
};

// Reads argv into `cl`, which carries the defaults in. Options take the next
// argument as their value; an option in the last position is ignored, and a
// value is itself examined as a possible option.
void parseCommandLine(int argc, const char* const* argv, CommandLine& cl);

// "--help" (or "-h") and "--version" anywhere on the command line ask for a
// text instead of a run; the first of them counts. When one is there, prints
// `usage` or the launcher's version on standard output and returns true.
bool answerInfoRequest(int argc, const char* const* argv, const std::string& usage);

// What "--version" prints: "Orvane Launcher " + version, and " (unsigned
// build)" for a build made without the publisher's key, which checks no
// signature of what it installs.
std::string versionLine(bool unsignedBuild);

// The launcher's options, for "--help".
std::string launcherUsage();
