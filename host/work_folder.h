// Private working folders for downloads, staging and the self-update's new
// build. Each is made by mkdtemp (mode 0700, a fresh random name) as
// prefix "orvane-work-" inside a parent folder: the temporary folder, or the
// folder where a rename must follow. Names in a shared folder such as /tmp
// can then neither be guessed nor pre-created by another local user. Files in
// it are created with O_CREAT|O_EXCL|O_NOFOLLOW. The folder goes when its
// WorkFolder goes; one left by a crashed run is removed by sweepWorkFolders.
#pragma once
#include <string>

namespace orvl {

inline constexpr const char* kWorkPrefix = "orvane-work-";

class WorkFolder {
 public:
  // Makes parent + "orvane-work-XXXXXX"; ok() false with `error()` when the
  // system refused ("could not make a private folder in " + parent + ": " + text).
  explicit WorkFolder(const std::string& parent);
  ~WorkFolder();  // removes the folder and everything in it, following no link
  WorkFolder(const WorkFolder&) = delete;
  WorkFolder& operator=(const WorkFolder&) = delete;

  bool ok() const { return !path_.empty(); }
  const std::string& error() const { return error_; }
  // The folder, without a trailing "/"; empty when it could not be made.
  const std::string& path() const { return path_; }
  // path() + "/" + name.
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

  // Creates the empty file `name` in the folder (O_CREAT|O_EXCL|O_NOFOLLOW,
  // `mode` less the umask) and closes it; false with errno set when it exists
  // or fails.
  bool createFile(const std::string& name, unsigned mode = 0600) const;

 private:
  std::string path_, error_;
};

// Removes every folder named "orvane-work-" + 6 characters directly in
// `parent` that is a real folder (not a link) owned by this user: what a
// crashed run left. Only while this process holds the single-instance lock,
// so that no live run's folder is taken. Returns how many were removed.
int sweepWorkFolders(const std::string& parent);

}  // namespace orvl
