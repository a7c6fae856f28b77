// SPDX-License-Identifier: LGPL-2.1-or-later
// SPDX-FileCopyrightText: 2026 Ormel host software contributors
#include "tools/ormmqtt/mqtt_link.h"

#include <mosquitto.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

namespace ormmqtt {
namespace {

// libmosquitto's process-wide set-up, once for the program.
struct LibraryInit {
  LibraryInit() { mosquitto_lib_init(); }
  ~LibraryInit() { mosquitto_lib_cleanup(); }
};

// Null tells libmosquitto that the setting is not given. The pointer is borrowed from the optional
// and lasts only as long as that string.
const char* text(const std::optional<std::string>& value) {
  return value ? value->c_str() : nullptr;
}

}  // namespace

// Non-blocking, so neither the callbacks nor the program's thread can hang on the descriptor. A
// failure to create it is reported by start(), as the constructor has no way to.
MqttLink::MqttLink(LinkSettings settings)
    : settings_(std::move(settings)), wakeFd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

MqttLink::~MqttLink() {
  if (client_ != nullptr) {
    if (looping_) {
      // Reached only when stop() was not called after a successful start; the loop is then ended
      // by force. The client goes before the descriptor, because its callbacks write to it.
      mosquitto_disconnect(client_);
      mosquitto_loop_stop(client_, true);
    }
    mosquitto_destroy(client_);
  }
  if (wakeFd_ >= 0) close(wakeFd_);
}

// Adds one to the eventfd's counter. Several signals before the next read merge into one wake-up,
// which is enough because take() empties the whole inbox. The write could fail only with the
// counter full, and then the descriptor is readable already.
void MqttLink::signal() {
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = write(wakeFd_, &one, sizeof one);
}

bool MqttLink::start(std::string& error) {
  // Made at the first start and undone at program exit, however many links there are.
  static LibraryInit init;
  // `true` asks for a clean session: the broker forgets the subscriptions at a disconnect, so
  // onConnect makes them again. `this` comes back as `self` in the callbacks.
  client_ = mosquitto_new(settings_.clientId.c_str(), true, this);
  if (wakeFd_ < 0) {
    error = "no event descriptor";
    return false;
  }
  if (client_ == nullptr) {
    error = "the MQTT client could not be created";
    return false;
  }
  mosquitto_int_option(client_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
  mosquitto_connect_callback_set(client_, &MqttLink::onConnect);
  mosquitto_disconnect_callback_set(client_, &MqttLink::onDisconnect);
  mosquitto_message_callback_set(client_, &MqttLink::onMessage);
  mosquitto_publish_callback_set(client_, &MqttLink::onPublish);
  mosquitto_reconnect_delay_set(client_, 1, 16, true);
  // The will travels in the connect packet, so it has to be set before connecting.
  const Publication& will = settings_.will;
  if (const int rc =
          mosquitto_will_set(client_, will.topic.c_str(), static_cast<int>(will.payload.size()),
                             will.payload.data(), 1, will.retain);
      rc != MOSQ_ERR_SUCCESS) {
    error = std::string("the last will: ") + mosquitto_strerror(rc);
    return false;
  }
  if (settings_.username) {
    if (const int rc = mosquitto_username_pw_set(client_, settings_.username->c_str(),
                                                 text(settings_.password));
        rc != MOSQ_ERR_SUCCESS) {
      error = std::string("the user name: ") + mosquitto_strerror(rc);
      return false;
    }
  }
  if (settings_.tlsCa) {
    if (const int rc = mosquitto_tls_set(client_, settings_.tlsCa->c_str(), nullptr,
                                         text(settings_.tlsCert), text(settings_.tlsKey), nullptr);
        rc != MOSQ_ERR_SUCCESS) {
      error = std::string("TLS: ") + mosquitto_strerror(rc);
      return false;
    }
  }
  // A broker that cannot be reached now is tried again (retry): libmosquitto's
  // thread only starts its own reconnecting once an attempt has gone out.
  const int rc =
      mosquitto_connect_async(client_, settings_.host.c_str(), settings_.port, settings_.keepalive);
  // Only an invalid argument is final. Other failures, such as a host name that does not resolve
  // yet, leave attempted_ false, and retry() takes over.
  if (rc == MOSQ_ERR_INVAL) {
    error = std::string("the broker's address: ") + mosquitto_strerror(rc);
    return false;
  }
  attempted_ = rc == MOSQ_ERR_SUCCESS;
  nextTry_ = std::chrono::steady_clock::now() + retryDelay_;
  if (const int loop = mosquitto_loop_start(client_); loop != MOSQ_ERR_SUCCESS) {
    error = std::string("the MQTT thread: ") + mosquitto_strerror(loop);
    return false;
  }
  looping_ = true;
  return true;
}

// As long as attempts fail, they follow start() after 1 s and then one another after 2, 4, 8, 16
// and again 16 s. Once one has gone out this does nothing more, so it never competes with
// libmosquitto's own reconnecting.
void MqttLink::retry(std::chrono::steady_clock::time_point now) {
  if (attempted_ || client_ == nullptr || now < nextTry_) return;
  attempted_ = mosquitto_reconnect_async(client_) == MOSQ_ERR_SUCCESS;
  retryDelay_ = std::min(retryDelay_ * 2, std::chrono::seconds(16));
  nextTry_ = now + retryDelay_;
}

void MqttLink::stop(const Publication& last, std::chrono::milliseconds wait) {
  if (client_ == nullptr || !looping_) return;
  if (connected_.load()) {
    inFlight_ = 0;
    publish(last);
    const auto end = std::chrono::steady_clock::now() + wait;
    // onPublish lowers the count from libmosquitto's thread. A lost connection ends the wait
    // early, since no acknowledgement can come then.
    while (inFlight_.load() > 0 && connected_.load() && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // The disconnect must come first: the unforced loop_stop joins the thread, which ends only once
  // it has been told to disconnect.
  mosquitto_disconnect(client_);
  mosquitto_loop_stop(client_, false);
  looping_ = false;
}

// Runs on libmosquitto's thread, as do the other callbacks, so what is shared with the program's
// thread is either atomic or guarded by mutex_.
void MqttLink::onConnect(mosquitto* client, void* self, int rc) {
  auto& link = *static_cast<MqttLink*>(self);
  if (rc != 0) return;  // refused: the loop tries again
  for (const std::string& filter : link.settings_.filters)
    mosquitto_subscribe(client, nullptr, filter.c_str(), 1);
  // Reset before connected_ becomes true: publish() refuses until then, so no new message can be
  // counted and then wiped out.
  link.inFlight_ = 0;
  link.connected_ = true;
  {
    std::lock_guard lock(link.mutex_);
    ++link.connections_;
  }
  link.signal();
}

void MqttLink::onDisconnect(mosquitto*, void* self, int) {
  auto& link = *static_cast<MqttLink*>(self);
  link.connected_ = false;
  link.signal();
}

void MqttLink::onMessage(mosquitto*, void* self, const mosquitto_message* message) {
  auto& link = *static_cast<MqttLink*>(self);
  {
    std::lock_guard lock(link.mutex_);
    if (link.messages_.size() >= kMaxMessages) {
      ++link.dropped_;
      // No signal is needed: the messages filling the queue have each given one.
      return;
    }
    Received received;
    received.topic = message->topic;
    // The message belongs to libmosquitto and is gone after the callback, hence the copies. An
    // empty payload may have no data pointer, so it is not touched.
    if (message->payloadlen > 0)
      received.payload.assign(static_cast<const char*>(message->payload),
                              static_cast<std::size_t>(message->payloadlen));
    received.retained = message->retain;
    link.messages_.push_back(std::move(received));
  }
  link.signal();
}

void MqttLink::onPublish(mosquitto*, void* self, int) {
  auto& link = *static_cast<MqttLink*>(self);
  // fetch_sub returns the value before the subtraction. An acknowledgement that arrives with the
  // count at 0, say for a message sent before a reconnect, would make it -1 and widen the window;
  // it is put back to 0.
  if (link.inFlight_.fetch_sub(1) <= 0) link.inFlight_ = 0;
  // A free place in the window: the program's thread may send more.
  link.signal();
}

void MqttLink::waitUntil(std::chrono::steady_clock::time_point until, const std::vector<int>& fds) {
  std::vector<pollfd> waits;
  waits.push_back({wakeFd_, POLLIN, 0});
  for (const int fd : fds) waits.push_back({fd, POLLIN, 0});
  // Rounded up: with 0.4 ms left, rounding down would give a timeout of 0 and the caller would
  // spin until the time came.
  const auto left =
      std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
  // A time already past becomes 0, a plain check. A wait beyond 60 s returns early, so callers
  // must look at the clock themselves.
  const int timeout = static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, 60'000));
  if (poll(waits.data(), waits.size(), timeout) > 0 && (waits[0].revents & POLLIN) != 0) {
    // The read sets the counter back to 0; otherwise the next poll would return at once. The other
    // descriptors are left for their owners to read.
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t got = read(wakeFd_, &count, sizeof count);
  }
}

void MqttLink::wake() {
  signal();
}

// Hands over and resets the inbox under one lock, so that nothing arriving meanwhile is lost or
// reported twice.
MqttLink::Taken MqttLink::take() {
  Taken taken;
  std::lock_guard lock(mutex_);
  taken.connectedAgain = connections_ != 0;
  connections_ = 0;
  taken.connected = connected_.load();
  taken.messages.assign(std::make_move_iterator(messages_.begin()),
                        std::make_move_iterator(messages_.end()));
  messages_.clear();
  taken.dropped = dropped_;
  dropped_ = 0;
  return taken;
}

bool MqttLink::publish(const Publication& publication) {
  if (!connected_.load()) return false;
  // Counted before the call, because the acknowledgement can arrive on the other thread before
  // mosquitto_publish returns. Counting afterwards would leave one message in flight for ever.
  ++inFlight_;
  const int rc = mosquitto_publish(client_, nullptr, publication.topic.c_str(),
                                   static_cast<int>(publication.payload.size()),
                                   publication.payload.data(), 1, publication.retain);
  if (rc != MOSQ_ERR_SUCCESS) {
    --inFlight_;
    return false;
  }
  return true;
}

}  // namespace ormmqtt
