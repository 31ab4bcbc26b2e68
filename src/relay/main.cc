// ravlen-relay: delivers this node's queue entries to other nodes through an MQTT
// broker and their texts to this node's Ravlen (see relay.h, ravlen-relay --help);
// with --status, tells how a running relay stands (status_report.h).
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "databank/data.h"
#include "messaging/file.h"
#include "platform/env.h"
#include "relay/relay.h"
#include "relay/settings.h"
#include "relay/status_command.h"

int main(int argc, char** argv) {
  using namespace ravlen;
  relay::StatusOptions status;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "--help" || argument == "-h") {
      std::cout << relay::HelpText();
      return 0;
    }
    if (argument == "--status") {
      status.wanted = true;
    } else if (argument == "--json") {
      status.json = true;
    } else if (argument == "--warn-after" && i + 1 < argc) {
      std::optional<std::int64_t> seconds = relay::ReadSeconds(argv[++i]);
      if (!seconds) {
        std::cerr << "ravlen-relay: --warn-after takes a number of seconds\n";
        return 2;
      }
      status.warn_after_ms = *seconds * 1000;
    } else {
      std::cerr << "ravlen-relay: unknown argument " << argument
                << " (settings come from the environment or the settings databank; see --help)\n";
      return 2;
    }
  }
  if ((status.json || status.warn_after_ms >= 0) && !status.wanted) {
    std::cerr << "ravlen-relay: --json and --warn-after go with --status\n";
    return 2;
  }
  Data::InitPaths();
  Data::TempFolder = relay::RelayFolder();
  File::QueueTempFolder = Data::TempFolder;
  relay::Settings settings;
  std::vector<std::string> problems;
  auto variable = [](const char* name) {
    const char* value = std::getenv(name);
    return std::string(value == nullptr ? "" : value);
  };
  const bool usable =
      relay::LoadSettings(variable, platform::Current().HostName(), &settings, &problems);
  // The status needs only the node's name, which a wrong password does not hide.
  if (status.wanted) return relay::RunStatus(settings, status, std::cout);
  for (const std::string& problem : problems) std::cerr << "ravlen-relay: " << problem << "\n";
  if (!usable) return 2;
  std::unique_ptr<platform::StopSignals> stop = platform::Current().CatchStopSignals();
  relay::Relay relay(settings);
  return relay.Run(*stop);
}
