// Another local user for tests of shared folders: a system account made with
// `useradd -M` when missing, and programs run as it with `setpriv --reuid`.
// Needs root; callers skip with the reason otherwise.
#pragma once
#include <pwd.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "host/process.h"

namespace testutil {

struct OtherUser {
  uid_t uid = 0;
  gid_t gid = 0;
  std::string why;  // why there is none; empty when there is one
  bool ok() const { return why.empty(); }

  // The arguments of setpriv that run argv as this user, with no
  // supplementary groups.
  std::vector<std::string> setprivArgs(const std::vector<std::string>& argv) const {
    std::vector<std::string> out{"--reuid=" + std::to_string(uid), "--regid=" + std::to_string(gid),
                                 "--clear-groups", "--"};
    out.insert(out.end(), argv.begin(), argv.end());
    return out;
  }
  // The whole command line.
  std::vector<std::string> as(const std::vector<std::string>& argv) const {
    std::vector<std::string> out{"setpriv"};
    const std::vector<std::string> rest = setprivArgs(argv);
    out.insert(out.end(), rest.begin(), rest.end());
    return out;
  }
};

inline OtherUser otherUser() {
  const char* kName = "orvane-other";
  OtherUser u;
  if (::getuid() != 0) {
    u.why = "needs root to make and become another local user";
    return u;
  }
  // Tests running side by side may both try to make it: a few tries.
  for (int i = 0; i < 10 && !::getpwnam(kName); ++i) {
    int code = -1;
    orvl::runQuiet({"useradd", "-M", "-r", "-s", "/usr/sbin/nologin", kName}, code);
    if (!::getpwnam(kName)) ::usleep(200000);
  }
  const passwd* pw = ::getpwnam(kName);
  if (!pw) {
    u.why = "useradd could not make the user orvane-other";
    return u;
  }
  u.uid = pw->pw_uid;
  u.gid = pw->pw_gid;
  return u;
}

}  // namespace testutil
