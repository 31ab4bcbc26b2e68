/*
 * A name without a colon goes under app_folder; a result that then begins with a backslash goes
 * under temp_folder.
 */
#include "platform/path_names.h"

namespace ravlen::platform {

std::string ResolveUnderWorkFolders(const std::string& name, const std::string& app_folder,
                                    const std::string& temp_folder) {
  std::string path = name.find(':') == std::string::npos ? app_folder + "\\" + name : name;
  if (!path.empty() && path.front() == '\\') path = temp_folder + path;
  return path;
}

}  // namespace ravlen::platform
