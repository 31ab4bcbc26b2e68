// ravlen-relay: delivers this node's queue entries to other nodes through an MQTT
// broker and their texts to this node's Ravlen (see relay.h, ravlen-relay --help).
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>

#include "databank/data.h"
#include "messaging/file.h"
#include "platform/env.h"
#include "relay/relay.h"
#include "relay/settings.h"

int main(int argc, char** argv) {
  using namespace ravlen;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::cout << relay::HelpText();
      return 0;
    }
    std::cerr << "ravlen-relay: unknown argument " << argv[i]
              << " (settings come from the environment or the settings databank; see --help)\n";
    return 2;
  }
  std::unique_ptr<platform::StopSignals> stop = platform::Current().CatchStopSignals();
  Data::InitPaths();
  Data::TempFolder = relay::RelayFolder();
  File::QueueTempFolder = Data::TempFolder;
  relay::Settings settings;
  std::vector<std::string> problems;
  auto variable = [](const char* name) {
    const char* value = std::getenv(name);
    return std::string(value == nullptr ? "" : value);
  };
  if (!relay::LoadSettings(variable, platform::Current().HostName(), &settings, &problems)) {
    for (const std::string& problem : problems) std::cerr << "ravlen-relay: " << problem << "\n";
    return 2;
  }
  relay::Relay relay(settings);
  return relay.Run(*stop);
}
