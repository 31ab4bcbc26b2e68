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

namespace ravlen::relay {

// Removes the top entry of `queue` and returns its text (as ReadTopEntry gives it);
// nothing when no entry was removed (no queue file, or the file kept changing or was
// held by another program on every try: the queue is then unchanged). `staging` is a
// file name of the caller's own for the new content.
std::optional<std::string> TakeTopEntryInOrder(const std::string& queue,
                                               const std::string& staging);

}  // namespace ravlen::relay
