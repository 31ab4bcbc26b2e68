// The names that Env::CreateNewFiles may make in a folder, beside those it holds.
#pragma once

#include <set>
#include <string>
#include <string_view>

namespace ravlen::platform {

class NewNames {
 public:
  // A name that the folder holds (a file, a folder, anything).
  void AddListed(std::string_view name);
  // Whether `name` is one plain part of a path (not empty, not "." or "..", no
  // separator) that nothing bears yet in any letter case; it is then taken, so that a
  // second name that differs only in case is not.
  bool Take(std::string_view name);

 private:
  std::set<std::string> taken_;  // folded (FoldCase)
};

}  // namespace ravlen::platform
