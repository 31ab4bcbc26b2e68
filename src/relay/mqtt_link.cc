/*
 * Wraps one libmosquitto client for a relay that runs its own loop. Create builds the client with
 * the node name as client id and this object as the callback context, and StartConnect begins a
 * non-blocking connect; the caller then waits on Socket and WantWrite and calls Read, Write and
 * Misc. libmosquitto's callbacks arrive in the static Handle functions, which cast the context
 * back and pass each event to the listener. The handlers, Drop and Disconnect share connected_ and
 * connecting_, so a lost connection is reported as OnDisconnected once it was established and as
 * OnConnectFailed while it was still being set up.
 */
#include "relay/mqtt_link.h"

#include <mosquitto.h>
#include <sys/socket.h>

#include "relay/wire.h"

namespace ravlen::relay {

namespace {

// Publishes, the subscription and the will all use QoS 1: the broker acknowledges each message,
// and delivery is at least once.
constexpr int kQos = 1;

struct LibraryInit {
  LibraryInit() { mosquitto_lib_init(); }
  ~LibraryInit() { mosquitto_lib_cleanup(); }
};

std::string ErrorText(int rc) {
  if (rc == MOSQ_ERR_ERRNO) return mosquitto_strerror(rc) + std::string(" (system error)");
  return mosquitto_strerror(rc);
}

}  // namespace

MqttLink::MqttLink(const Settings& settings, MqttListener* listener)
    : settings_(settings), listener_(listener) {
  static LibraryInit init;
}

MqttLink::~MqttLink() {
  if (client_ != nullptr) mosquitto_destroy(client_);
}

bool MqttLink::Create(std::string* error) {
  // A persistent session: the broker keeps this client id's subscriptions and queued QoS 1
  // messages between connections, so the id must stay the same node name.
  client_ = mosquitto_new(settings_.node.c_str(), /*clean_session=*/false, this);
  if (client_ == nullptr) {
    *error = "the MQTT client could not be created";
    return false;
  }
  mosquitto_threaded_set(client_, true);
  mosquitto_int_option(client_, MOSQ_OPT_TCP_NODELAY, 1);
  // The relay bounds what it has in flight itself (a window of PO entries).
  mosquitto_max_inflight_messages_set(client_, 0);
  mosquitto_connect_callback_set(client_, &MqttLink::HandleConnect);
  mosquitto_disconnect_callback_set(client_, &MqttLink::HandleDisconnect);
  mosquitto_publish_callback_set(client_, &MqttLink::HandlePublish);
  mosquitto_message_callback_set(client_, &MqttLink::HandleMessage);
  int rc = MOSQ_ERR_SUCCESS;
  if (!settings_.user.empty()) {
    rc = mosquitto_username_pw_set(client_, settings_.user.c_str(),
                                   settings_.password.empty() ? nullptr : settings_.password.c_str());
  }
  if (rc == MOSQ_ERR_SUCCESS && !settings_.ca_file.empty()) {
    // Only a CA file is given: the broker's certificate is checked, and no client certificate is
    // offered.
    rc = mosquitto_tls_set(client_, settings_.ca_file.c_str(), nullptr, nullptr, nullptr, nullptr);
  }
  if (rc != MOSQ_ERR_SUCCESS) {
    *error = "the MQTT client could not be set up: " + ErrorText(rc);
    return false;
  }
  return true;
}

bool MqttLink::StartConnect(std::string* error) {
  // Set before the call, so a failure that Read or Write meets during the handshake reaches Drop
  // and is reported as OnConnectFailed.
  connected_ = false;
  connecting_ = true;
  const int rc = mosquitto_connect_async(client_, settings_.host.c_str(), settings_.port,
                                         kKeepAliveSeconds);
  if (rc != MOSQ_ERR_SUCCESS) {
    connecting_ = false;
    *error = ErrorText(rc);
    return false;
  }
  return true;
}

bool MqttLink::SetWill(std::string_view payload) {
  const std::string presence = PresenceTopic(settings_.node);
  return mosquitto_will_set(client_, presence.c_str(), static_cast<int>(payload.size()),
                            payload.data(), kQos, /*retain=*/true) == MOSQ_ERR_SUCCESS;
}

int MqttLink::Socket() const { return client_ == nullptr ? -1 : mosquitto_socket(client_); }

bool MqttLink::WantWrite() const { return client_ != nullptr && mosquitto_want_write(client_); }

void MqttLink::Read() {
  const int rc = mosquitto_loop_read(client_, 1);
  // An error while neither connected nor connecting, after Disconnect say, is ignored.
  if (rc != MOSQ_ERR_SUCCESS && (connected_ || connecting_)) Drop();
}

void MqttLink::Write() {
  const int rc = mosquitto_loop_write(client_, 1);
  if (rc != MOSQ_ERR_SUCCESS && (connected_ || connecting_)) Drop();
}

void MqttLink::Misc() {
  if (client_ != nullptr) mosquitto_loop_misc(client_);
}

void MqttLink::Drop() {
  const int socket = Socket();
  // shutdown, not close: the descriptor still belongs to libmosquitto, which closes it itself.
  if (socket >= 0) shutdown(socket, SHUT_RDWR);
  const bool was_connected = connected_;
  const bool was_connecting = connecting_;
  // Cleared before the read below, so a disconnect callback that the read may raise finds neither
  // flag set and reports nothing; Drop reports the loss once itself.
  connected_ = connecting_ = false;
  // Lets libmosquitto notice the closed socket and release it.
  mosquitto_loop_read(client_, 1);
  if (was_connected) listener_->OnDisconnected("connection lost");
  if (was_connecting && !was_connected) listener_->OnConnectFailed("the broker did not answer");
}

void MqttLink::Disconnect() {
  // mosquitto_disconnect only queues the packet; the writes send it, stopping once the client has
  // no socket or after ten tries, so a stuck broker cannot hold up the stop.
  if (connected_) mosquitto_disconnect(client_);
  for (int i = 0; i < 10 && Socket() >= 0; ++i) mosquitto_loop_write(client_, 1);
  connected_ = connecting_ = false;
}

bool MqttLink::Publish(const std::string& topic, std::string_view payload, bool retain,
                       int* mid) {
  const int rc = mosquitto_publish(client_, mid, topic.c_str(), static_cast<int>(payload.size()),
                                   payload.data(), kQos, retain);
  return rc == MOSQ_ERR_SUCCESS;
}

bool MqttLink::Subscribe(const std::string& filter) {
  return mosquitto_subscribe(client_, nullptr, filter.c_str(), kQos) == MOSQ_ERR_SUCCESS;
}

void MqttLink::HandleConnect(mosquitto*, void* self, int rc) {
  auto* link = static_cast<MqttLink*>(self);
  link->connecting_ = false;
  if (rc != 0) {
    // A nonzero rc is the broker's refusal code from its connect answer.
    link->listener_->OnConnectFailed(mosquitto_connack_string(rc));
    return;
  }
  link->connected_ = true;
  link->listener_->OnConnected();
}

void MqttLink::HandleDisconnect(mosquitto*, void* self, int rc) {
  auto* link = static_cast<MqttLink*>(self);
  const bool was_connected = link->connected_;
  const bool was_connecting = link->connecting_;
  link->connected_ = link->connecting_ = false;
  if (was_connected) link->listener_->OnDisconnected(rc == 0 ? "disconnected" : ErrorText(rc));
  if (was_connecting && !was_connected) link->listener_->OnConnectFailed(ErrorText(rc));
}

void MqttLink::HandlePublish(mosquitto*, void* self, int mid) {
  // mid is the one Publish returned; for QoS 1 it comes once the broker has acknowledged the
  // message.
  static_cast<MqttLink*>(self)->listener_->OnPublished(mid);
}

void MqttLink::HandleMessage(mosquitto*, void* self, const ::mosquitto_message* message) {
  // The payload is not null-terminated and belongs to libmosquitto, so the view is good only
  // during OnMessage.
  std::string_view payload(static_cast<const char*>(message->payload),
                           static_cast<std::size_t>(message->payloadlen));
  static_cast<MqttLink*>(self)->listener_->OnMessage(message->topic, payload);
}

}  // namespace ravlen::relay
