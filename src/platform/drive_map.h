// Windows path texts and the host paths they stand for.
//
// The drive folder (RAVLEN_DRIVES, else $XDG_DATA_HOME/ravlen/drives, else
// ~/.local/share/ravlen/drives) holds one subfolder per drive letter: C: is <drives>/c,
// D: is <drives>/d. Z: is the host root "/", as in Wine, so every host path has a
// Windows name. Paths are resolved as text first (ParseWindowsPath), then mapped onto
// the host, optionally looking up each existing part without regard to letter case.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ravlen::platform {

// An absolute Windows path resolved as text: a drive and the names below its root.
struct WindowsPath {
  char drive = 'C';                // 'A'..'Z'
  std::vector<std::string> parts;  // never "", "." or ".."

  // "C:\a\b"; the root of a drive is "C:\".
  std::string Text() const;
  bool operator==(const WindowsPath&) const = default;
};

// True when `path` names its drive and starts at the drive's root ("C:\x", "c:/x"),
// so that resolving it needs no current folder.
bool IsFullyQualified(std::string_view path);

// Resolves `path` as Windows does, as text: "\" and "/" both separate, "." and ".."
// are applied (".." stops at the drive's root), a relative path is taken from
// `current`, a path beginning with a single separator is on the current drive, and
// "D:x" is relative to the current folder when that is on D:, else to D:'s root.
// Drive letters are taken without regard to case. nullopt for texts that name no
// path here: the empty text, UNC paths ("\\server\share") and texts holding NUL.
std::optional<WindowsPath> ParseWindowsPath(std::string_view path, const WindowsPath& current);

// True when the names are equal without regard to letter case (ASCII letters, as the
// program's texts are single-byte).
bool EqualsIgnoreCase(std::string_view a, std::string_view b);
// The name in one letter case: names that EqualsIgnoreCase finds equal fold alike.
std::string FoldCase(std::string_view name);

// The host folder that holds the drive folders, read from the environment on every
// call (tests switch it). Always absolute.
std::string DrivesRoot();

// Host text of an absolute host path with ".", ".." and repeated "/" removed.
std::string NormalizeHostPath(std::string_view host);

// While an object lives, a name that the calling thread looks up without regard to
// letter case and that does not exist as spelled (LookupHost) is found in one listing
// of its folder, taken at the first such look there, instead of a listing for each
// name: for a pass over many files of one folder. Names that others make or remove
// meanwhile in another letter case may be missed until the object ends. Scopes nest.
class ScopedFolderListings {
 public:
  ScopedFolderListings();
  ~ScopedFolderListings();
  ScopedFolderListings(const ScopedFolderListings&) = delete;
  ScopedFolderListings& operator=(const ScopedFolderListings&) = delete;

 private:
  bool outermost_;
};

class DriveMap {
 public:
  explicit DriveMap(std::string drives_root);
  // A map over DrivesRoot().
  static DriveMap FromEnvironment() { return DriveMap(DrivesRoot()); }

  const std::string& drives_root() const { return root_; }
  // The host folder of a drive: <drives>/c for 'C', "/" for 'Z'.
  std::string DriveFolder(char drive) const;
  // The host path, exactly as the parts are spelled (no look at the disk).
  std::string HostOf(const WindowsPath& path) const;
  // The host path with every part that exists, exactly or without regard to letter
  // case, spelled as its folder lists it (when several differ only in case, the
  // first in byte order of the names wins). Parts from the first one that does not
  // exist keep the case they were given.
  std::string LookupHost(const WindowsPath& path) const;
  // The Windows name of an absolute host path: a path inside a drive folder gives
  // that drive ("<drives>/c/Ravlen" is C:\Ravlen), any other path lies on Z:.
  WindowsPath WindowsOf(std::string_view host) const;

 private:
  std::string root_;
};

}  // namespace ravlen::platform
