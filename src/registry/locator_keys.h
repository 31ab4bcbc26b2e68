// The locator databank and the well-known keys that the node's programs read from it.
#pragma once

#include <string>

namespace ravlen::STATUS {

inline constexpr const char* kLocator = "C:\\FileLoc";

inline constexpr const char* kStatusKey = "STATUS";                      // status databank
inline constexpr const char* kClusterNodesKey = "ZORC Cluster Nodes";    // node files folder
inline constexpr const char* kConfigurationKey = "Ravlen configuration"; // our settings
inline constexpr const char* kPoInputKey = "ZORC PO Input";              // shell's input queue

// The key of a program's own queue: the name, a space, then "interface" or "outbox".
inline std::string QueueKey(const std::string& program, const std::string& kind_word) {
  return program + " " + kind_word;
}

}  // namespace ravlen::STATUS
