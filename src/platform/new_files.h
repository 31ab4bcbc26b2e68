// The names that Env::CreateNewFiles may make in a folder, beside those it holds.
#pragma once

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/env.h"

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

// Makes the file of each name that `names` lets Take with `create` (a new file of that
// name, or nullptr), writes its text and closes it; the names made, a file whose text
// could not be written among them (it is there).
std::vector<std::string> MakeNewFiles(
    NewNames& names, const std::vector<Env::NewFileText>& files,
    const std::function<std::unique_ptr<WritableFile>(const std::string& name)>& create);

}  // namespace ravlen::platform
