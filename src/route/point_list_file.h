// The point-list file of a map: its labels in list order, one per line, in the
// application folder under the map's file name plus ".pixlist".
#pragma once

#include <optional>
#include <string>

#include "route/text_list.h"

namespace ravlen {

// app_folder + "\" + the map's file name (after its last "\" or "/") + ".pixlist";
// nullopt when the map name has no folder part.
std::optional<std::string> PointListPath(const std::string& map_file,
                                         const std::string& app_folder);

// Writes every label followed by CR LF (creating or emptying the file).
void SavePointList(const std::string& map_file, const std::string& app_folder,
                   const TextList& points);

// Empties the list and fills it with the fields of the map's point-list file. False
// when a point-list file exists but cannot be opened: the list then does not show
// the stored points, and saving it would replace them.
bool LoadPointList(const std::string& map_file, const std::string& app_folder,
                   TextList& points);

}  // namespace ravlen
