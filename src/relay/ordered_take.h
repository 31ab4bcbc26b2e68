// Removal of a queue's top entry that keeps the order of the entries, also while
// other programs append.
//
// File::TakeTopEntry moves the queue aside and puts the remaining entries back
// behind whatever other programs appended meanwhile, so an entry appended during a
// removal can overtake older ones. The relay promises each receiver the order in
// which the entries stood, so it removes differently (see ordered_take.cc).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ravlen::relay {

// Removes the first `count` entries of `queue` and returns their texts (each as
// ReadTopEntry gives it), fewer when the queue holds fewer; nothing when no entry was
// removed (no queue file, or the file kept changing or was held by another program on
// every try: the queue is then unchanged). `staging` is a file name of the caller's
// own for the new content.
std::optional<std::vector<std::string>> TakeTopEntriesInOrder(const std::string& queue,
                                                              std::size_t count,
                                                              const std::string& staging);

// The texts of the first `count` entries of a queue's content (each as ReadTopEntry
// would give it), and in *rest_start where the entries after them begin.
std::vector<std::string> TopEntries(std::string_view content, std::size_t count,
                                    std::size_t* rest_start);

}  // namespace ravlen::relay
