// SPDX-License-Identifier: LGPL-2.1-or-later
// SPDX-FileCopyrightText: 2026 Ormel host software contributors
// ormmqtt: the boards of this host on an MQTT broker, with Home Assistant
// discovery.
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "common/vendor_id.h"
#include "common/version_line.h"
#include "tools/ormmqtt/bridge.h"
#include "tools/ormmqtt/mqtt_link.h"
#include "tools/ormmqtt/options.h"
#include "tools/ormmqtt/outbox.h"
#include "tools/ormmqtt/watched_boards.h"

namespace {

using Clock = std::chrono::steady_clock;

// Goes to stderr and is flushed per line, so that the service's log is current. The bridge gets
// this function too.
void log(const std::string& line) {
  std::cerr << line << std::endl;
}

// The password: the file's first line, without its line end.
std::optional<std::string> readPassword(const std::string& path) {
  std::ifstream file(path);
  std::string line;
  // An empty file counts as unreadable, while a file whose first line is blank gives an empty
  // password.
  if (!file || !std::getline(file, line)) return std::nullopt;
  // getline drops only the '\n', so a file with CRLF line ends would otherwise leave '\r' in the
  // password.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// SIGINT and SIGTERM go to one thread, which asks the main loop to stop.
class StopOnSignals {
 public:
  StopOnSignals() {
    sigemptyset(&signals_);
    sigaddset(&signals_, SIGINT);
    sigaddset(&signals_, SIGTERM);
    // Not a stop request from outside: the destructor uses it to get the waiting thread out of
    // sigwait.
    sigaddset(&signals_, SIGUSR1);
    // Blocked signals stay pending until sigwait takes them. Threads inherit the mask of the
    // thread that starts them, so a thread started earlier could still be hit by SIGINT's default
    // action and end the program.
    pthread_sigmask(SIG_BLOCK, &signals_, nullptr);
    // A write to a connection the other end has closed then fails with an error instead of killing
    // the process.
    std::signal(SIGPIPE, SIG_IGN);
  }
  void watch(ormmqtt::MqttLink& link) {
    thread_ = std::jthread([this, &link] {
      int signal = 0;
      sigwait(&signals_, &signal);
      // Set before the wake-up, so that the main loop finds it when its wait returns.
      stop_ = true;
      link.wake();
    });
  }
  bool stopped() const { return stop_.load(); }
  ~StopOnSignals() {
    // Without a signal the thread would sit in sigwait for good, and the jthread's destructor
    // would wait for it without end.
    if (thread_.joinable() && !stop_) pthread_kill(thread_.native_handle(), SIGUSR1);
  }
  StopOnSignals(const StopOnSignals&) = delete;
  StopOnSignals& operator=(const StopOnSignals&) = delete;

 private:
  sigset_t signals_{};
  std::atomic<bool> stop_{false};
  // Declared last and so destroyed first: the thread is joined while the signal set and the flag
  // it uses still exist.
  std::jthread thread_;
};

std::string hostName() {
  // Zero-filled and filled to one byte less than its size, so the name ends in a NUL even when it
  // is cut short.
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return "host";
  std::string text(name);
  // The short name: a node id is one topic level.
  if (const auto dot = text.find('.'); dot != std::string::npos && dot > 0) text.resize(dot);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  // The views point into argv, which lasts as long as the program.
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  const ormmqtt::ParsedOptions parsed = ormmqtt::parseOptions(args, hostName());
  if (std::holds_alternative<ormmqtt::HelpRequest>(parsed)) {
    std::cout << ormmqtt::kUsage << ormmqtt::kHelpText;
    return 0;
  }
  if (std::holds_alternative<ormmqtt::VersionRequest>(parsed)) {
    std::cout << orm::versionLine("ormmqtt", ORM_VENDOR_ID);
    return 0;
  }
  // Exit status 2 stands for settings that cannot be used, 1 for a client that could not be
  // started.
  if (const auto* error = std::get_if<ormmqtt::UsageError>(&parsed)) {
    std::cerr << "ormmqtt: " << error->message << '\n' << ormmqtt::kUsage;
    return 2;
  }
  const auto& options = std::get<ormmqtt::Options>(parsed);
  presets::ReadResult presetsRead =
      presets::readPresetsIfAny(options.presets, options.presetsNamed);
  if (const auto* error = std::get_if<presets::FileError>(&presetsRead)) {
    std::cerr << "ormmqtt: " << error->text() << '\n';
    return 2;
  }

  ormmqtt::LinkSettings link;
  link.host = options.host;
  link.port = options.port;
  link.clientId = options.clientId.value_or("ormmqtt-" + options.nodeId);
  link.username = options.username;
  link.tlsCa = options.tlsCa;
  link.tlsCert = options.tlsCert;
  link.tlsKey = options.tlsKey;
  link.keepalive = options.keepalive;
  std::optional<std::string> passwordFile = options.passwordFile;
  if (!passwordFile && options.username) {
    // systemd's credential, when the unit passes one.
    if (const char* directory = std::getenv("CREDENTIALS_DIRECTORY"); directory != nullptr) {
      const std::string credential = std::string(directory) + "/mqtt-password";
      // A credential that is absent is no error: the link then goes on with the user name and no
      // password. A file named by the option must be readable.
      if (access(credential.c_str(), R_OK) == 0) passwordFile = credential;
    }
  }
  if (passwordFile) {
    link.password = readPassword(*passwordFile);
    if (!link.password) {
      std::cerr << "ormmqtt: cannot read the password file " << *passwordFile << '\n';
      return 2;
    }
  }

  StopOnSignals signals;  // before any thread starts, so that all inherit the mask

  ormmqtt::WatchSettings watch;
  watch.interval = options.interval;
  watch.rescan = options.rescan;
  watch.boards = options.boards;
  watch.counters = options.counters;
  ormmqtt::WatchedBoards boards(watch);

  ormmqtt::BridgeSettings settings;
  settings.baseTopic = options.baseTopic;
  settings.nodeId = options.nodeId;
  settings.discoveryPrefix = options.discoveryPrefix;
  settings.discovery = options.discovery;
  settings.readOnly = options.readOnly;
  settings.interval = options.interval;
  settings.version = ORM_VERSION;
  // The error case has returned above, so the variant holds the file here.
  settings.presets = std::get<presets::PresetsFile>(std::move(presetsRead));
  ormmqtt::Bridge bridge(settings, boards, log);

  // The will and the filters come from the bridge, so the bridge is built first. MqttLink takes
  // its settings by value: a change to `link` after the next lines would not reach it.
  link.will = bridge.offline();
  link.filters = bridge.subscriptions();
  ormmqtt::MqttLink mqtt(link);
  std::string error;
  // A broker that is merely unreachable does not fail here; the loop's retry() goes on trying.
  if (!mqtt.start(error)) {
    std::cerr << "ormmqtt: " << error << '\n';
    return 1;
  }
  signals.watch(mqtt);
  const std::string broker = options.host + ":" + std::to_string(options.port);
  std::cout << "ormmqtt: node " << options.nodeId << ", topics under " << bridge.topics().root()
            << "/, broker " << broker << (options.readOnly ? " (read-only)" : "") << std::endl;

  ormmqtt::Outbox outbox;
  auto due = Clock::now();
  bool wasConnected = false;
  std::uint64_t lostSaid = 0;
  while (!signals.stopped()) {
    // With something to send and room in the window the wait must not sleep. When the window is
    // full it may: each acknowledgement wakes it.
    const bool sendable = mqtt.connected() && mqtt.roomInWindow() && outbox.size() != 0;
    // The watches' events are taken as they come; the interval's tick looks
    // for boards and ages the frequencies.
    mqtt.waitUntil(sendable ? Clock::now() : due, boards.descriptors());
    if (signals.stopped()) break;
    const auto now = Clock::now();
    mqtt.retry(now);
    ormmqtt::MqttLink::Taken taken = mqtt.take();
    if (taken.dropped != 0) {
      const std::string said =
          std::to_string(taken.dropped) + " messages from the broker dropped: the queue was full";
      log("ormmqtt: " + said);
      if (taken.connected)
        outbox.put({bridge.topics().error(), "{\"error\":\"" + said + ".\"}", false});
    }
    // Either the connection is down now, or it was lost and made again between two takes, which
    // only connectedAgain shows.
    if (wasConnected && (!taken.connected || taken.connectedAgain)) {
      log("ormmqtt: the connection to " + broker + " was lost; connecting again");
      outbox.clear();
    }
    if (taken.connectedAgain && taken.connected) {
      std::cout << "ormmqtt: connected to " << broker << std::endl;
      // Anything queued before this connection is out of date; what bridge.connected() returns
      // takes its place.
      outbox.clear();
      for (auto& publication : bridge.connected(now)) outbox.put(std::move(publication));
    }
    wasConnected = taken.connected;
    for (const ormmqtt::Received& received : taken.messages)
      for (auto& publication :
           bridge.message(received.topic, received.payload, received.retained, now))
        if (mqtt.connected()) outbox.put(std::move(publication));
    for (auto& publication : bridge.poll(now))
      if (mqtt.connected()) outbox.put(std::move(publication));
    if (now >= due) {
      due += options.interval;
      // With a 50 ms interval and a tick due at 1000 ms, handling it at 1010 sets the next to
      // 1050, so the rhythm does not drift. Handling it at 1200 would leave 1050, already past, so
      // it becomes 1250.
      if (due < now) due = now + options.interval;  // behind: skip, not race
    }
    // Sends until the outbox is empty or the window is full; the rest waits for acknowledgements.
    while (mqtt.connected() && mqtt.roomInWindow()) {
      std::optional<ormmqtt::Publication> next = outbox.take();
      if (!next) break;
      mqtt.publish(*next);
    }
    // lost() is a running total, so only the increase is reported: after 3 and then 10, the second
    // message says 7.
    if (outbox.lost() != lostSaid) {
      log("ormmqtt: " + std::to_string(outbox.lost() - lostSaid) +
          " events not sent (the connection was down or the queue full)");
      lostSaid = outbox.lost();
    }
  }
  // A clean disconnect makes the broker discard the will, so the offline state has to be published
  // here, with at most two seconds for it to arrive.
  mqtt.stop(bridge.offline(), std::chrono::milliseconds(2000));
  std::cout << "ormmqtt: stopped" << std::endl;
  return 0;
}
