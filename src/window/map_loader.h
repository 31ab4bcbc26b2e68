// Reads and decodes large map images beside the window's thread, on one worker thread
// that is reused for every load and joined when the loader ends. The worker touches no
// control, databank or queue: it reads one file and decodes it, then hands the image
// to a callback (which must only post it to the window's thread). A load that a newer
// one replaces before the worker began it is never read.
#pragma once

#include <QImage>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace ravlen {

class MapLoader {
 public:
  // Called with the load's number and its image: on the worker once the load is done
  // (null when the file could not be read or decoded), or on the caller of Load, with
  // a null image, for a load that a newer one replaced before the worker began it.
  using Finished = std::function<void(int load, QImage image)>;

  MapLoader(std::size_t max_file_bytes, Finished finished);
  // Stops the worker after the load it is working on, and joins it.
  ~MapLoader();
  MapLoader(const MapLoader&) = delete;
  MapLoader& operator=(const MapLoader&) = delete;

  // Loads the file at the host path `host` (a regular file of at most max_file_bytes,
  // opened without blocking); replaces a load that has not begun yet, whose Finished
  // then comes at once with a null image.
  void Load(int load, std::string host);

 private:
  struct Job {
    int load = 0;
    std::string host;
  };
  void Run();

  const std::size_t max_file_bytes_;
  const Finished finished_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::optional<Job> next_;
  bool stopping_ = false;
  std::thread worker_;  // started on the first load
};

}  // namespace ravlen
