// The relay's connection to the broker, over libmosquitto, driven from the relay's own
// loop (Socket, WantWrite, Read, Write, Misc).
//
// The client runs in libmosquitto's threaded mode although it has one thread: then a
// QoS 1 acknowledgement is only queued while a message is being handled and goes out
// with the next Write, after OnMessage has returned. A message is thus acknowledged
// to the broker only after OnMessage did its work, and a relay that stops in the
// middle gets the message again (libmosquitto 2.0 has no manual acknowledgement).
#pragma once

#include <string>
#include <string_view>

#include "relay/settings.h"

struct mosquitto;
struct mosquitto_message;

namespace ravlen::relay {

// The MQTT keep-alive: without traffic the client pings the broker after this long,
// and the broker ends a connection that stays silent for one and a half times it (a
// hung relay's last will then says it is offline).
inline constexpr int kKeepAliveSeconds = 10;

class MqttListener {
 public:
  virtual ~MqttListener() = default;
  virtual void OnConnected() = 0;
  virtual void OnConnectFailed(const std::string& reason) = 0;
  virtual void OnDisconnected(const std::string& reason) = 0;
  virtual void OnPublished(int mid) = 0;
  virtual void OnMessage(const std::string& topic, std::string_view payload) = 0;
};

class MqttLink {
 public:
  MqttLink(const Settings& settings, MqttListener* listener);
  ~MqttLink();
  MqttLink(const MqttLink&) = delete;
  MqttLink& operator=(const MqttLink&) = delete;

  // Creates the client with the settings (persistent session under the node name).
  // False with the reason.
  bool Create(std::string* error);
  // Starts connecting; the outcome comes as OnConnected or OnConnectFailed /
  // OnDisconnected. False with the reason when the attempt could not even start.
  bool StartConnect(std::string* error);
  bool connected() const { return connected_; }
  // The last will for the next connection: `payload` on the node's presence topic.
  bool SetWill(std::string_view payload);

  int Socket() const;
  bool WantWrite() const;
  void Read();
  void Write();
  void Misc();
  // Closes the connection at once, without a word to the broker: what is not yet
  // acknowledged will be delivered again.
  void Drop();
  // Says goodbye to the broker (the last will is then not sent).
  void Disconnect();

  // Publishes; false (with no mid) when the client refused it.
  bool Publish(const std::string& topic, std::string_view payload, bool retain, int* mid);
  bool Subscribe(const std::string& filter);

 private:
  static void HandleConnect(mosquitto*, void* self, int rc);
  static void HandleDisconnect(mosquitto*, void* self, int rc);
  static void HandlePublish(mosquitto*, void* self, int mid);
  static void HandleMessage(mosquitto*, void* self, const ::mosquitto_message* message);

  Settings settings_;
  MqttListener* listener_;
  mosquitto* client_ = nullptr;
  bool connected_ = false;
  bool connecting_ = false;
};

}  // namespace ravlen::relay
