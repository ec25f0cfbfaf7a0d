// Well-known places, the two settings files, the single-instance lock and the
// sweep of old launcher copies. Nothing here throws; missing things read as
// empty strings or defaults.
#pragma once
#include <string>

namespace orvl {

std::string homeDir();     // $HOME, else the password database; no trailing "/"
std::string configDir();   // homeDir + "/Library/Application Support/Orvane"
std::string tempDir();     // $TMPDIR or "/tmp", in folder form (trailing "/")
std::string selfPath();    // the running executable, cached
std::string exeDir();      // folder of the running executable, "." when unknown
std::string savedRootPath();         // configDir + "/xproot.txt"
std::string savedQuitRestorePath();  // configDir + "/restore-on-quit.txt"

// Backslashes become "/"; a non-empty text gets a trailing "/".
std::string slashes(std::string s);
std::string folderForm(std::string s);

// The single-instance lock: "orvane-launcher.lock" in a folder of this user
// only (platform::singleLockFolder); empty when there is none.
std::string singleLockPath();
// `attempts` tries 500 ms apart; the lock lives as long as the process. The
// file is opened with O_NOFOLLOW; a link or another owner's file in its place
// is replaced, never followed or adopted.
bool acquireSingleLock(int attempts = 24);
bool loadQuitRestore();    // default true
void rememberQuitRestore(bool on);
void rememberRoot(const std::string& root);
void sweepOldSelf();       // removes self.old, self.old.old, ... while the chain holds

}  // namespace orvl
