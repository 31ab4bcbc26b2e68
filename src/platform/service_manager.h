// Telling the service manager that started the process how the service stands:
// systemd's notification protocol, one datagram of "KEY=value" lines to the socket that
// NOTIFY_SOCKET names. A process that no service manager started (no NOTIFY_SOCKET)
// sends nothing, so the same program runs by hand and as a service.
#pragma once

#include <string_view>

namespace ravlen::platform {

// Sends `state` (for example "READY=1" or "STATUS=connected") to the service manager.
// False when none listens or the datagram could not be sent; nothing else is done
// about it, since a service manager that does not listen cannot be told anything.
bool NotifyServiceManager(std::string_view state);

}  // namespace ravlen::platform
