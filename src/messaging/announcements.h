// Texts that the window sends to the remote user when the map or its points change.
#pragma once

namespace ravlen::IO {

inline constexpr const char* kAnnounceLoad = "Ravlen: Load, ";
inline constexpr const char* kAnnounceAdd = "Ravlen: Add, ";
inline constexpr const char* kAnnounceRemove = "Ravlen: Remove, ";
inline constexpr const char* kAnnounceSelect = "Ravlen: Select, ";

}  // namespace ravlen::IO
