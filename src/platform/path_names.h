// How the program turns a short file name into a full Windows path, against the two
// work folders it keeps (the application folder and the work folder for temporary
// files). Pure text rules: nothing here touches a file.
#pragma once

#include <string>

namespace ravlen::platform {

// A name without ":" goes under `app_folder` ("\" between); a name that then begins
// with "\" is put under `temp_folder`. The empty name gives `app_folder` + "\".
std::string ResolveUnderWorkFolders(const std::string& name, const std::string& app_folder,
                                    const std::string& temp_folder);

}  // namespace ravlen::platform
