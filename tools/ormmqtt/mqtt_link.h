/* SPDX-License-Identifier: LGPL-2.1-or-later */
/* SPDX-FileCopyrightText: 2026 Ormel host software contributors */
// The connection to the broker, over libmosquitto's C API. libmosquitto's
// own thread keeps the connection: it connects, answers keepalives, and
// after a loss reconnects with a growing delay (1 s doubling to 16 s). Its
// callbacks only note what happened in an inbox (connection changes, and
// messages in a queue of at most kMaxMessages: when it is full a new message
// is dropped and counted); the program's thread takes them from there.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tools/ormmqtt/publication.h"

struct mosquitto;
struct mosquitto_message;

namespace ormmqtt {

struct LinkSettings {
  std::string host = "localhost";
  int port = 1883;
  std::string clientId;
  std::optional<std::string> username;
  std::optional<std::string> password;
  std::optional<std::string> tlsCa;
  std::optional<std::string> tlsCert;
  std::optional<std::string> tlsKey;
  int keepalive = 5;
  Publication will;                  // the bridge's availability: offline, retained
  std::vector<std::string> filters;  // subscribed after every connection
};

struct Received {
  std::string topic;
  std::string payload;
  bool retained = false;
};

class MqttLink {
 public:
  static constexpr std::size_t kMaxMessages = 256;
  // Messages published and not yet acknowledged by the broker: beyond this
  // the caller keeps the rest (see Outbox).
  static constexpr int kWindow = 100;

  explicit MqttLink(LinkSettings settings);
  ~MqttLink();
  MqttLink(const MqttLink&) = delete;
  MqttLink& operator=(const MqttLink&) = delete;

  // Sets the client up and starts connecting; false and a message when the
  // settings cannot be used (a TLS file, the client library).
  bool start(std::string& error);
  // Publishes `last` (the offline availability), waits up to `wait` for the
  // broker to take it, and disconnects cleanly (the will is not published).
  void stop(const Publication& last, std::chrono::milliseconds wait);

  // Waits until something is in the inbox, `until` passes, wake() is called,
  // or one of `fds` is readable.
  void waitUntil(std::chrono::steady_clock::time_point until, const std::vector<int>& fds = {});
  void wake();
  // Taken from the inbox: the number of connections made since the last call
  // (only the latest matters), and the messages.
  struct Taken {
    bool connectedAgain = false;
    bool connected = false;
    std::vector<Received> messages;
    std::uint64_t dropped = 0;
  };
  Taken take();

  // Until the first connection attempt has gone out (the broker could not be
  // reached at all), tries again with the same growing delay; libmosquitto's
  // thread takes over from there. Call it now and then.
  void retry(std::chrono::steady_clock::time_point now);

  bool connected() const { return connected_.load(); }
  bool roomInWindow() const { return inFlight_.load() < kWindow; }
  // QoS 1. False when not connected or the client refused it.
  bool publish(const Publication& publication);

 private:
  static void onConnect(mosquitto*, void* self, int rc);
  static void onDisconnect(mosquitto*, void* self, int rc);
  static void onMessage(mosquitto*, void* self, const mosquitto_message* message);
  static void onPublish(mosquitto*, void* self, int mid);

  LinkSettings settings_;
  mosquitto* client_ = nullptr;
  bool looping_ = false;
  bool attempted_ = false;  // a connection attempt is under way: the loop owns reconnecting
  std::chrono::seconds retryDelay_{1};
  std::chrono::steady_clock::time_point nextTry_{};

  void signal();

  std::mutex mutex_;
  int wakeFd_ = -1;  // an eventfd: readable when the program's thread has something to do
  std::deque<Received> messages_;
  std::uint64_t connections_ = 0;  // connections made, not yet taken
  std::uint64_t dropped_ = 0;
  std::atomic<bool> connected_{false};
  std::atomic<int> inFlight_{0};
};

}  // namespace ormmqtt
