/*
 * Builds the relay's Settings from environment variables, a settings databank and defaults, and
 * collects problems for the log. LoadSettings finds the databank through the locator, else a
 * default file in the relay folder, and drops the default file when it is not this user's own.
 * Each setting then goes through Read, where a set variable wins over the databank property, and
 * the password comes from the databank only when the file is private to its owner. Problems that
 * leave the relay unable to work make the return false; a dropped databank is reported but does
 * not. HelpText carries the usage text shown to the user.
 */
#include "relay/settings.h"

#include <charconv>
#include <optional>

#include "databank/data.h"
#include "platform/env.h"
#include "registry/locator_keys.h"
#include "relay/order.h"

namespace ravlen::relay {

namespace {

// A setting's name as a databank property and as an environment variable.
struct Source {
  const char* property;
  const char* variable;
};

constexpr Source kHost{"Broker host", "RAVLEN_RELAY_HOST"};
constexpr Source kPort{"Broker port", "RAVLEN_RELAY_PORT"};
constexpr Source kCaFile{"CA file", "RAVLEN_RELAY_CA_FILE"};
constexpr Source kUser{"User name", "RAVLEN_RELAY_USER"};
constexpr Source kPassword{"Password", "RAVLEN_RELAY_PASSWORD"};
constexpr Source kNode{"Node name", "RAVLEN_RELAY_NODE"};

std::string Read(const VariableReader& variable, const Settings& settings,
                 const Source& source) {
  std::string value = variable(source.variable);
  // An empty variable counts as unset. The databank is asked only while one is kept; LoadSettings
  // clears it when it must not be read, and Read then gives the variable alone.
  if (value.empty() && !settings.databank.empty()) {
    value = Data::Query(settings.databank, source.property);
  }
  return value;
}

// The default settings databank lies in the relay's folder, the temp folder that other
// users write to: a file there that is not this user's own (another user's, or a link)
// could point the relay at a broker of theirs, which it would then send the password.
// Such a file is not read (the relay goes on with its environment and defaults, so a
// planted file stops nothing); the problem says why. Empty when the databank may be read.
std::string ForeignDatabank(const std::string& databank) {
  // Only the default path is checked; a databank the locator names is read as it is.
  if (databank != RelayFolder() + "\\Ravlenrelaycfg") return "";
  platform::Env& env = platform::Current();
  const std::string path = Data::ResolvePath(databank);
  // A missing file or one of this user's own passes; only a foreign one is refused.
  if (env.InspectOwn(path, nullptr) != platform::OwnFile::kForeign) return "";
  return "the settings databank " + databank + " (" + env.HostPath(path) +
         ") is not a file of this user's own (another user's file, or a link) and is not "
         "read (the environment and the defaults hold): remove it, or name another in the "
         "locator under \"Ravlen relay configuration\"";
}

// A CA file named by a Windows path ("C:\certs\ca.pem") lies on the node's drives.
std::string HostFile(const std::string& name) {
  // A second character ':' marks a drive letter, as in "C:\certs\ca.pem"; such a name is turned
  // into the host's path, and any other name is used as given.
  if (name.size() >= 2 && name[1] == ':') return platform::Current().HostPath(name);
  return name;
}

// The settings databank's password, taken only from a file that its owner alone may
// read or write; false (and no password) when the databank holds one but others may.
bool ReadPrivatePassword(const Settings& settings, std::string* password) {
  // Cleared first so that a false return never leaves a password behind.
  password->clear();
  if (settings.databank.empty()) return true;
  std::string value = Data::Query(settings.databank, kPassword.property);
  if (value.empty()) return true;
  const std::optional<bool> private_to_owner =
      platform::Current().PrivateToOwner(Data::ResolvePath(settings.databank));
  // A system that cannot tell gives no value, which counts as not private: the password is
  // refused.
  if (!private_to_owner.value_or(false)) return false;
  *password = std::move(value);
  return true;
}

}  // namespace

std::string RelayFolder() {
  platform::Env& env = platform::Current();
  // The first of these variables that is set and not empty names the folder; with none, "C:" makes
  // the default databank "C:\Ravlenrelaycfg".
  for (const char* variable : {"ZOR", "TEMP", "TMP"}) {
    std::string value = env.GetVariable(variable);
    if (!value.empty()) return value;
  }
  return "C:";
}

bool LoadSettings(const VariableReader& variable, const std::string& host_name,
                  Settings* settings, std::vector<std::string>* problems) {
  auto read = [&](const Source& source) { return Read(variable, *settings, source); };
  settings->databank = Data::Query(STATUS::kLocator, kSettingsKey);
  if (settings->databank.empty()) settings->databank = RelayFolder() + "\\Ravlenrelaycfg";
  bool usable = true;
  if (const std::string problem = ForeignDatabank(settings->databank); !problem.empty()) {
    problems->push_back(problem);
    settings->databank.clear();
  }
  // An empty result keeps the host already in settings.
  if (std::string host = read(kHost); !host.empty()) settings->host = host;
  settings->ca_file = HostFile(read(kCaFile));
  // A CA file changes the default port before the port setting is read, so a port that is given
  // still wins.
  if (!settings->ca_file.empty()) settings->port = 8883;
  if (std::string port = read(kPort); !port.empty()) {
    int value = 0;
    const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
    // The whole text must be one number from 1 to 65535: "80x" stops at "x" and is refused, and so
    // are "0", "70000" and a number too large for an int.
    if (error != std::errc() || end != port.data() + port.size() || value < 1 || value > 65535) {
      problems->push_back("the broker port \"" + port + "\" is no number from 1 to 65535");
      usable = false;
    } else {
      settings->port = value;
    }
  }
  settings->node = read(kNode);
  // Node and user defaults chain: no node name gives "Win_" and the host name, and no user name
  // gives the node name.
  if (settings->node.empty()) settings->node = "Win_" + host_name;
  settings->user = read(kUser);
  if (settings->user.empty()) settings->user = settings->node;
  // The variable alone is read here; the databank is asked only when the variable is empty, and
  // then only through ReadPrivatePassword.
  settings->password = variable(kPassword.variable);
  if (settings->password.empty() && !ReadPrivatePassword(*settings, &settings->password)) {
    problems->push_back("the settings databank " + settings->databank +
                        " holds a password but is open to others than its owner; the "
                        "password is not used (let only its owner read it, e.g. chmod 600 " +
                        platform::Current().HostPath(Data::ResolvePath(settings->databank)) +
                        ", or give the password in " + kPassword.variable + ")");
    usable = false;
  }
  // Checked after the default is applied, so a host name that cannot form a valid node name is
  // caught too.
  if (!IsValidNodeName(settings->node)) {
    problems->push_back("the node name \"" + settings->node +
                        "\" cannot name a node file (1 to 128 printable characters, none of "
                        "\\ / : * ? \" < > | [ ] + # = ;)");
    usable = false;
  }
  return usable;
}

std::string HelpText() {
  // A raw string, so the backslashes of the Windows paths and the quotes stand as they are
  // printed.
  return R"(Usage: ravlen-relay [--help]
       ravlen-relay --status [--json] [--warn-after SECONDS]

Delivers the queue entries of this node's programs to other nodes through an MQTT
broker (Eclipse Mosquitto), and the other nodes' texts to this node's Ravlen.

  - "SENDTO [node] text" entries of the PO input queue (locator key "ZORC PO Input")
    go to that node; "DO Ravlen: text" goes to this node's Ravlen; other entries are
    written to the trace log and dropped. An entry leaves the queue once it is in the
    relay's outbox, on the disk; the text stays there, and is sent again after every
    reconnection, restart and return of its node, until that node's relay confirms
    that it appended it. Texts for a node that is offline wait there (at most 20,000
    texts or 8 MB; a full outbox leaves further entries in the PO input queue).
  - A text "Ravlen: text" from another node is appended, as "text" under the source
    line "SET SOURCE = <that node>", to the queue the locator names under
    "Ravlen interface".
  - A text longer than 1 MB is refused, and so is one that would not read back
    from the queue as one entry under its sender's name (a line that begins with
    "---", a first line "SET SOURCE ..."); a log line shows at most 200 characters
    of a text.
  - Every other node whose relay is online has a node file in the folder named by
    "ZORC Cluster Nodes", so Ravlen's "Remote user:" list offers it. A node whose
    name differs from a known one only in case is refused. The MQTT keep-alive is
    10 seconds: a relay that hangs is taken for offline by the others within 20
    seconds (the broker ends a silent connection after 15).
  - A locator without "ZORC PO Input" or "ZORC Cluster Nodes" gets C:\ZORC\PO.in
    and C:\ZORC\Nodes registered.

Settings: an environment variable that is set wins over the property of the settings
databank, which wins over the default. The settings databank is the file the locator
"C:\FileLoc" names under "Ravlen relay configuration", else Ravlenrelaycfg in the
relay's folder (the folder named by ZOR, TEMP or TMP, else C:\); there, where other
users may put files, only a file of this user's own is read.

  property       environment variable    default
  Broker host    RAVLEN_RELAY_HOST       127.0.0.1
  Broker port    RAVLEN_RELAY_PORT       1883, or 8883 with a CA file
  CA file        RAVLEN_RELAY_CA_FILE    none (no TLS); with one, TLS to the broker,
                                         whose certificate must be signed by it
  User name      RAVLEN_RELAY_USER       the node name (the broker's user for the
                                         node, see ravlen-broker-add-node)
  Password       RAVLEN_RELAY_PASSWORD   none; never shown in a log or trace. One in
                                         the settings databank is used only when the
                                         databank is readable by its owner alone
                                         (chmod 600); otherwise the relay refuses to
                                         start.
  Node name      RAVLEN_RELAY_NODE       "Win_" and the host name

The relay's own files lie in its folder: Ravlenrelay.<node>.outbox (the texts not
yet confirmed), Ravlenrelay.<node>.state (how far each sender's texts got, so that
a restart neither loses nor repeats one) and the trace log Ravlenrelay.<node>.log
(8 MB at most; the one before is kept as Ravlenrelay.<node>.log.old). It stops on SIGTERM or SIGINT (Ctrl+C), telling the other
nodes that it went offline. One relay serves a node: while one runs (it holds
Ravlenrelay.<node>.lock), a second for the same node says so and stops.

--status tells how the node's relay stands, from Ravlenrelay.<node>.status, which
the running relay keeps up to date, without changing anything: whether it runs and
is connected to the broker (since when), the peers online, and for each destination
the texts waiting, how long the oldest has waited and when the last confirmation
came. --json prints the same as one JSON object. Exit status: 0 when the relay runs
and is connected; 1 when it runs but is not connected, or (with --warn-after) texts
to a destination have waited longer than SECONDS; 2 when it does not run.
)";
}

}  // namespace ravlen::relay
