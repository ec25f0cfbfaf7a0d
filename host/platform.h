// The few things that differ between macOS and Linux. One implementation per
// platform (platform_mac.cpp, platform_linux.cpp); everything else is shared.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace orvl::platform {

// Full path of the running executable as the system reports it; empty on failure.
std::string executablePath();

// True when the launcher at `executablePath` runs from a temporary copy the
// system made of it (macOS App Translocation: a quarantined app started from
// where it was unpacked runs from a random read-only folder). Never on Linux.
bool runsTranslocated(const std::string& executablePath);

// Executable path of every running process except this one (processes whose
// path cannot be read are left out). Empty when the process table is unreadable.
std::vector<std::string> otherProcessExecutables();

// How writes on a volume become durable, asked once per volume.
enum class FlushWay {
  // One volume-wide flush writes and flushes everything written on the volume
  // (Linux syncfs on ext4, XFS, btrfs, f2fs; tmpfs, which has no device).
  VolumeSync,
  // Each file (and folder) is flushed to the device on its own, and the
  // device's cache once per phase (macOS fsync, then F_FULLFSYNC).
  FileThenDevice,
  // Only a file's (or folder's) own flush reaches the device; a volume-wide
  // sync reaches nothing (FUSE volumes such as ntfs-3g, NFS, SMB, any type
  // not known).
  FileByFile,
};
struct Volume {
  FlushWay way = FlushWay::FileByFile;
  std::string type;  // the file system's name, as the log says it
};

// The volume that holds the open file or folder `fd`.
Volume volumeOf(int fd);

// Hand one open file's data (or one folder's names) to the device: fsync. On
// a Mac it may still sit in the drive's cache until the next volume flush. A
// failed flush is final: never call it again on the same file to "retry".
bool fileFlush(int fd);

// The volume-wide flush of the volume that holds `fd`: Linux syncfs; macOS
// F_FULLFSYNC (through the drive's cache; plain fsync only where the file
// system does not support it). Costly on a Mac: once per phase of a batch.
bool volumeFlush(int fd);

// errno-like results of the calls below: 0 on success, kNotSupported when the
// system or file system cannot do it (callers fall back), another errno value
// on a real failure.
inline constexpr int kNotSupported = -1;

// Swap the two names in one atomic step (Linux renameat2 RENAME_EXCHANGE,
// macOS renamex_np RENAME_SWAP). Both must exist on one volume.
int exchangeFiles(const std::string& a, const std::string& b);

// Make `dst` (which must not exist) a copy-on-write clone of `src` that shares
// its blocks (Linux FICLONE, macOS clonefile), with `src`'s modification time.
int cloneFile(const std::string& src, const std::string& dst);

// Start writing a range of an open file to the device without waiting for it,
// so that a later full flush has less left to do. Only a hint: it may do nothing.
void startWriteback(int fd, long long offset, long long length);

// Shell command lines of the folder pickers, tried in order; each prints the
// chosen folder on standard output, nothing when cancelled, and exits 127 when
// the picker program is not installed.
std::vector<std::string> folderPickerCommands();

// X-Plane's executable, relative to the X-Plane root.
const char* xplaneExecutable();

// Folder of the plugin's loadable file inside a plugin folder ("mac_x64" / "lin_x64").
const char* pluginArchFolder();

// Product word under which launcher builds for this platform are published.
const char* launcherProductWord();

// What a launcher build must be to run here: its file format and the machine
// (CPU type) of the running process. ELF e_machine, Mach-O cputype (the slice
// that runs now, so a universal file must hold it), PE Machine.
enum class ExeFormat { Elf, MachO, Pe };
struct ExeTarget {
  ExeFormat format;
  uint32_t machine;
};
ExeTarget ownExecutableTarget();

// The folder of the single-instance lock, given the temporary folder and the
// settings folder: on Linux $XDG_RUNTIME_DIR when it is a folder of this user
// that no one else may enter, else the settings folder (/tmp is shared by
// every user); on macOS the temporary folder, which is per user already.
std::string singleLockFolder(const std::string& tempDir, const std::string& configDir);

// X-Plane 12's install record, for a home folder (no trailing "/").
std::string installRecordPath(const std::string& home);

// Steam roots to try, in order, for a home folder.
std::vector<std::string> steamRoots(const std::string& home);

// One line telling the user what to do when the system refuses access to the
// X-Plane folder (EPERM, EACCES): the macOS privacy consent, or the folder's
// owner and permissions.
const char* permissionHint();

}  // namespace orvl::platform
