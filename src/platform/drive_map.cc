/*
 * Maps Windows path texts onto host paths and back. ParseWindowsPath resolves a text against a
 * current path into a drive letter and a list of parts. DriveMap turns those into a host path
 * under its drives root, with Z: on "/": HostOf spells each part as given, while LookupHost
 * matches existing parts without regard to case. WindowsOf goes the other way. Case-blind matches
 * read the folder with readdir; inside a ScopedFolderListings, the thread instead keeps one
 * listing per folder in a thread-local map that the outermost scope creates and deletes.
 */
#include "platform/drive_map.h"

#include <dirent.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <unordered_map>

namespace ravlen::platform {
namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

char ToUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

char ToLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Applies the parts of `text` to `parts`, Windows style.
void AppendParts(std::string_view text, std::vector<std::string>* parts) {
  // The loop runs while start <= size, so the part after a final separator is also visited; an
  // empty part is then dropped. ".." never climbs above the root. For example, "a\b\..\c\" appends
  // "a" and "c".
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = start;
    while (end < text.size() && !IsSeparator(text[end])) ++end;
    std::string_view part = text.substr(start, end - start);
    if (part == "..") {
      if (!parts->empty()) parts->pop_back();
    } else if (!part.empty() && part != ".") {
      parts->emplace_back(part);
    }
    start = end + 1;
  }
}

std::string CurrentHostFolder() {
  char buffer[PATH_MAX];
  // If the working folder cannot be read, "/" is used.
  if (getcwd(buffer, sizeof buffer) == nullptr) return "/";
  return buffer;
}

// Each folder listed within a ScopedFolderListings: its names by their folded form (the
// first in byte order of those that fold alike). Null outside any scope.
using FoldedNames = std::unordered_map<std::string, std::string>;
// Each thread has its own cache. The outermost ScopedFolderListings on that thread owns the map;
// the pointer is null outside any scope.
thread_local std::unordered_map<std::string, FoldedNames>* listings = nullptr;

std::optional<std::string> FindInListing(const std::string& folder, const std::string& name) {
  // A folder that cannot be opened is erased again rather than cached empty, so a later look at it
  // tries once more.
  auto [it, fresh] = listings->try_emplace(folder);
  if (fresh) {
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) {
      listings->erase(it);
      return std::nullopt;
    }
    while (dirent* entry = readdir(dir)) {
      std::string_view candidate = entry->d_name;
      if (candidate == "." || candidate == "..") continue;
      auto [named, added] = it->second.try_emplace(FoldCase(candidate), candidate);
      // Among names that fold alike, the smallest in byte order is kept, the same choice
      // FindWithoutCase makes when no listing is cached.
      if (!added && candidate < named->second) named->second = std::string(candidate);
    }
    closedir(dir);
  }
  const auto found = it->second.find(FoldCase(name));
  if (found == it->second.end()) return std::nullopt;
  return found->second;
}

// The name in `folder` equal to `name` without regard to case, first in byte order.
std::optional<std::string> FindWithoutCase(const std::string& folder, const std::string& name) {
  // Inside a scope, the cached listing is used; otherwise the folder is read once for this name
  // alone.
  if (listings != nullptr) return FindInListing(folder, name);
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return std::nullopt;
  std::optional<std::string> best;
  while (dirent* entry = readdir(dir)) {
    std::string_view candidate = entry->d_name;
    if (candidate == "." || candidate == "..") continue;
    if (EqualsIgnoreCase(candidate, name) && (!best || candidate < *best)) best = std::string(candidate);
  }
  closedir(dir);
  return best;
}

// `host` (normalized) relative to `folder`: the rest after "<folder>/", or "" when
// equal; nullopt when outside.
std::optional<std::string_view> Below(std::string_view host, std::string_view folder) {
  // Normalized host paths begin with "/", so under the root folder the rest is everything after
  // the first byte, and "" for "/" itself.
  if (folder == "/") return host.substr(1);
  if (host.size() < folder.size() || host.substr(0, folder.size()) != folder) return std::nullopt;
  if (host.size() == folder.size()) return std::string_view();
  // This boundary check keeps "/x/drivesA" from counting as lying below "/x/drives".
  if (host[folder.size()] != '/') return std::nullopt;
  return host.substr(folder.size() + 1);
}

}  // namespace

std::string WindowsPath::Text() const {
  std::string text{drive, ':'};
  // A drive with no parts gives its root, for example "C:\".
  if (parts.empty()) return text + "\\";
  for (const std::string& part : parts) text += "\\" + part;
  return text;
}

bool IsFullyQualified(std::string_view path) {
  return path.size() >= 3 && IsLetter(path[0]) && path[1] == ':' && IsSeparator(path[2]);
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (ToLower(a[i]) != ToLower(b[i])) return false;
  }
  return true;
}

std::string FoldCase(std::string_view name) {
  std::string folded(name);
  for (char& c : folded) c = ToLower(c);
  return folded;
}

std::optional<WindowsPath> ParseWindowsPath(std::string_view path, const WindowsPath& current) {
  if (path.empty() || path.find('\0') != std::string_view::npos) return std::nullopt;
  // A text beginning with two separators is a UNC path and is refused.
  if (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1])) return std::nullopt;
  WindowsPath result;
  std::string_view rest = path;
  if (path.size() >= 2 && IsLetter(path[0]) && path[1] == ':') {
    result.drive = ToUpper(path[0]);
    rest = path.substr(2);
    // "D:" or "D:x" is relative: it continues from the current parts only when the current path is
    // on the same drive, and otherwise from D:'s root.
    if (rest.empty() || !IsSeparator(rest[0])) {
      if (result.drive == current.drive) result.parts = current.parts;
    }
  } else {
    result.drive = current.drive;
    // A leading separator starts at the current drive's root; any other text continues from the
    // current parts.
    if (!IsSeparator(path[0])) result.parts = current.parts;
  }
  AppendParts(rest, &result.parts);
  return result;
}

std::string NormalizeHostPath(std::string_view host) {
  std::vector<std::string> parts;
  size_t start = 0;
  // This works as AppendParts does, but only "/" separates. For example, "/a//b/../c" gives
  // "/a/c", and an empty result gives "/".
  while (start <= host.size()) {
    size_t end = host.find('/', start);
    if (end == std::string_view::npos) end = host.size();
    std::string_view part = host.substr(start, end - start);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.emplace_back(part);
    }
    start = end + 1;
  }
  std::string text;
  for (const std::string& part : parts) text += "/" + part;
  return text.empty() ? "/" : text;
}

std::string DrivesRoot() {
  std::string root;
  if (const char* drives = std::getenv("RAVLEN_DRIVES"); drives != nullptr && *drives != '\0') {
    root = drives;
  } else if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && *xdg == '/') {
    root = std::string(xdg) + "/ravlen/drives";
  } else {
    const char* home = std::getenv("HOME");
    root = std::string(home != nullptr && *home != '\0' ? home : "/") + "/.local/share/ravlen/drives";
  }
  // A relative value from the environment is taken from the host's working folder.
  if (root[0] != '/') root = CurrentHostFolder() + "/" + root;
  return NormalizeHostPath(root);
}

// Only the first scope on a thread creates the map. Nested scopes share it and leave it alone when
// they end.
ScopedFolderListings::ScopedFolderListings() : outermost_(listings == nullptr) {
  if (outermost_) listings = new std::unordered_map<std::string, FoldedNames>;
}

ScopedFolderListings::~ScopedFolderListings() {
  if (!outermost_) return;
  delete listings;
  listings = nullptr;
}

DriveMap::DriveMap(std::string drives_root) : root_(NormalizeHostPath(drives_root)) {}

std::string DriveMap::DriveFolder(char drive) const {
  drive = ToUpper(drive);
  // Drive folders are lower-case letters under the root. A root of "/" gives "/c" rather than
  // "//c".
  if (drive == 'Z') return "/";
  return root_ == "/" ? std::string{'/', ToLower(drive)} : root_ + "/" + ToLower(drive);
}

std::string DriveMap::HostOf(const WindowsPath& path) const {
  std::string host = DriveFolder(path.drive);
  for (const std::string& part : path.parts) {
    if (host.back() != '/') host += '/';
    host += part;
  }
  return host;
}

std::string DriveMap::LookupHost(const WindowsPath& path) const {
  // Most paths exist as spelled: one look for the whole path then settles every part.
  if (const std::string exact = HostOf(path); !path.parts.empty()) {
    struct stat st;
    if (lstat(exact.c_str(), &st) == 0) return exact;
  }
  std::string host = DriveFolder(path.drive);
  // After the first part that exists in no case, no further lookups are made, and that part and
  // all later ones keep the spelling they were given.
  bool looking = true;
  for (const std::string& part : path.parts) {
    std::string folder = host;
    if (host.back() != '/') host += '/';
    if (looking) {
      struct stat st;
      if (lstat((host + part).c_str(), &st) == 0) {
        host += part;
        continue;
      }
      if (std::optional<std::string> listed = FindWithoutCase(folder, part)) {
        host += *listed;
        continue;
      }
      looking = false;
    }
    host += part;
  }
  return host;
}

WindowsPath DriveMap::WindowsOf(std::string_view host) const {
  // A relative host path is taken from the host's working folder before normalizing.
  std::string normal = NormalizeHostPath(host[0] == '/' ? std::string(host)
                                                        : CurrentHostFolder() + "/" + std::string(host));
  std::vector<std::string> roots = {root_};
  char real[PATH_MAX];
  // The root is also matched in its resolved form, so a path reached through the real location of
  // a linked root still maps to its drive.
  if (realpath(root_.c_str(), real) != nullptr && root_ != real) roots.emplace_back(real);
  for (const std::string& root : roots) {
    std::optional<std::string_view> below = Below(normal, root);
    if (!below || below->empty()) continue;
    char letter = (*below)[0];
    // Only a single letter a to y, followed by the end or "/", names a drive. For example,
    // "<root>/c/Ravlen" gives below = "c/Ravlen", so the drive is C: with the part "Ravlen". A
    // folder named "z" or "cc" falls through to Z:.
    if (letter < 'a' || letter > 'y' || (below->size() > 1 && (*below)[1] != '/')) continue;
    WindowsPath path{ToUpper(letter), {}};
    if (below->size() > 2) AppendParts(below->substr(2), &path.parts);
    return path;
  }
  // Any other path lies on Z:, and all of its normalized parts become the Windows parts.
  WindowsPath path{'Z', {}};
  AppendParts(std::string_view(normal).substr(1), &path.parts);
  return path;
}

}  // namespace ravlen::platform
