// The POSIX side of waiting.h and of Env's machine calls (env_posix.cc forwards to
// these): inotify, signalfd, poll, CLOCK_MONOTONIC, mkdir and gethostname.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/waiting.h"

namespace ravlen::platform {

std::int64_t HostMonotonicMs();
std::unique_ptr<FolderWatch> NewHostFolderWatch();
std::unique_ptr<StopSignals> CatchHostStopSignals();
void WaitForHost(const std::vector<Waiting*>& waiting, int timeout_ms);
bool HostReadableNow(int fd);
// Creates a host folder and its missing parents (mkdir -p); true when it is a folder
// afterwards.
bool MakeHostFolders(const std::string& host_folder);
std::string HostMachineName();

}  // namespace ravlen::platform
