/*
 * Keeps at most one pending job in next_. Load replaces it under the mutex and wakes the worker,
 * which takes the job, reads and decodes the file without holding the lock, and then calls
 * finished_.
 */
#include "window/map_loader.h"

#include <utility>

#include "platform/env.h"

namespace ravlen {

MapLoader::MapLoader(std::size_t max_file_bytes, Finished finished)
    : max_file_bytes_(max_file_bytes), finished_(std::move(finished)) {}

MapLoader::~MapLoader() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
  if (worker_.joinable()) worker_.join();
}

void MapLoader::Load(int load, std::string host) {
  std::optional<Job> replaced;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    replaced = std::exchange(next_, Job{load, std::move(host)});
    if (!worker_.joinable()) worker_ = std::thread([this] { Run(); });
  }
  wake_.notify_one();
  // Called after the lock is released, so the callback may call Load again without deadlocking.
  if (replaced) finished_(replaced->load, QImage());
}

void MapLoader::Run() {
  for (;;) {
    Job job;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || next_.has_value(); });
      // Checked before next_: a job still waiting when the loader ends is dropped without a
      // Finished call.
      if (stopping_) return;
      job = std::move(*next_);
      next_.reset();
    }
    QImage image;
    {
      std::string bytes;
      if (platform::ReadSmallFileAt(job.host, max_file_bytes_, &bytes)) {
        image.loadFromData(reinterpret_cast<const uchar*>(bytes.data()), static_cast<int>(bytes.size()));
      }
    }  // the file's bytes go before the image is handed on
    finished_(job.load, std::move(image));
  }
}

}  // namespace ravlen
