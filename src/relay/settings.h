// The relay's settings: where the broker is and who this node is.
//
// Each setting comes from the environment variable named below when it is set and not
// empty, else from the property of the relay's settings databank, else its default.
// The settings databank is the file the locator names under "Ravlen relay
// configuration", else Ravlenrelaycfg in the relay's folder (see RelayFolder).
//
//   property       variable               default
//   Broker host    RAVLEN_RELAY_HOST      127.0.0.1
//   Broker port    RAVLEN_RELAY_PORT      1883 (8883 with a CA file)
//   CA file        RAVLEN_RELAY_CA_FILE   none: no TLS
//   User name      RAVLEN_RELAY_USER      the node name
//   Password       RAVLEN_RELAY_PASSWORD  none
//
// A password from the settings databank is taken only when that file gives no access
// to anyone but its owner; otherwise LoadSettings refuses (the password is not used).
//   Node name      RAVLEN_RELAY_NODE      "Win_" and the host name
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace ravlen::relay {

inline constexpr const char* kSettingsKey = "Ravlen relay configuration";

struct Settings {
  std::string host = "127.0.0.1";
  int port = 1883;
  std::string ca_file;  // a host path (a Windows path in the databank is mapped); empty: no TLS
  std::string user;
  std::string password;  // never written to any log or trace
  std::string node;
  std::string databank;  // where the settings were looked up
};

// The folder of the relay's own files (settings, state, trace log): the first of the
// environment variables ZOR, TEMP and TMP that is set, else the root of drive C:.
std::string RelayFolder();

// Reads the settings. False, with the reasons in *problems, when a setting is
// unusable (a port that is no number from 1 to 65535, a node name that no node file
// could carry, a password in a settings databank that others may read); the other
// settings are read all the same. A default settings databank in the relay's folder
// that is not this user's own file is not read at all, which *problems says while
// the result stays true. No problem text holds the password.
// `variable` gives an environment variable's value exactly as set ("" when unset).
using VariableReader = std::function<std::string(const char* name)>;
bool LoadSettings(const VariableReader& variable, const std::string& host_name,
                  Settings* settings, std::vector<std::string>* problems);

// The text of `ravlen-relay --help`.
std::string HelpText();

}  // namespace ravlen::relay
