// Publishes one message to a broker, as a hostile or careless client would, for the
// relay tests:
//
//   mqtt_tool PORT CLIENT_ID TOPIC FILE [retain]   the payload is the file's bytes
//
// Connects to 127.0.0.1:PORT without a user name, publishes with QoS 1 and waits
// for the broker's acknowledgement. Exit status 0 once acknowledged.
#include <mosquitto.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

namespace {

bool acknowledged = false;

void OnPublish(mosquitto*, void*, int) { acknowledged = true; }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5 && argc != 6) {
    std::cerr << "usage: mqtt_tool PORT CLIENT_ID TOPIC FILE [retain]\n";
    return 2;
  }
  std::ifstream in(argv[4], std::ios::binary);
  const std::string payload((std::istreambuf_iterator<char>(in)), {});
  mosquitto_lib_init();
  mosquitto* client = mosquitto_new(argv[2], true, nullptr);
  if (client == nullptr) return 1;
  mosquitto_publish_callback_set(client, &OnPublish);
  if (mosquitto_connect(client, "127.0.0.1", std::atoi(argv[1]), 10) != MOSQ_ERR_SUCCESS) return 1;
  int mid = 0;
  if (mosquitto_publish(client, &mid, argv[3], static_cast<int>(payload.size()), payload.data(), 1,
                        argc == 6) != MOSQ_ERR_SUCCESS) {
    return 1;
  }
  for (int i = 0; i < 300 && !acknowledged; ++i) mosquitto_loop(client, 100, 1);
  mosquitto_disconnect(client);
  mosquitto_loop(client, 100, 1);
  mosquitto_destroy(client);
  mosquitto_lib_cleanup();
  return acknowledged ? 0 : 1;
}
