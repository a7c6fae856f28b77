// SPDX-License-Identifier: LGPL-2.1-or-later
// SPDX-FileCopyrightText: 2026 Ormel host software contributors
// ormpanel: the boards of this host in a web page, a JSON API and
// Prometheus metrics.
#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/vendor_id.h"
#include "common/version_line.h"
#include "tools/ormpanel/board_owner.h"
#include "tools/ormpanel/events.h"
#include "tools/ormpanel/guard.h"
#include "tools/ormpanel/http_api.h"
#include "tools/ormpanel/metrics.h"
#include "tools/ormpanel/options.h"

namespace {

constexpr std::size_t kEventQueueLimit = 4096;

// The token: the file's first line without surrounding blanks. Nothing (and
// a message) when it cannot be read or holds no token.
std::optional<std::string> readToken(const std::string& path) {
  std::ifstream file(path);
  std::string line;
  if (!file) {
    std::cerr << "ormpanel: cannot read the token file " << path << '\n';
    return std::nullopt;
  }
  if (!std::getline(file, line)) {
    if (file.bad()) {
      std::cerr << "ormpanel: cannot read the token file " << path << '\n';
      return std::nullopt;
    }
    line.clear();  // an empty file
  }
  const auto first = line.find_first_not_of(" \t\r");
  const auto last = line.find_last_not_of(" \t\r");
  if (first == std::string::npos) {
    std::cerr << "ormpanel: the token file " << path << " holds no token on its first line\n";
    return std::nullopt;
  }
  return line.substr(first, last - first + 1);
}

// SIGINT and SIGTERM go to one thread, which stops the server; blocked from
// the start of main, so a stop during start-up waits for that thread, which
// stops the server as soon as it runs. SIGUSR1, blocked as well, only ends
// that thread when the program ends otherwise.
class StopOnSignals {
 public:
  StopOnSignals() {
    sigemptyset(&signals_);
    sigaddset(&signals_, SIGINT);
    sigaddset(&signals_, SIGTERM);
    sigaddset(&signals_, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &signals_, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
  }
  void watch(ormpanel::PanelServer& server) {
    thread_ = std::jthread([this, &server] {
      int signal = 0;
      sigwait(&signals_, &signal);
      if (signal == SIGUSR1) return;
      // A stop before the server listens finds nothing to stop (serve()
      // then returns at once); one in the moment it starts to, is repeated.
      std::unique_lock lock(mutex_);
      do {
        server.stop();
      } while (!finished_.wait_for(lock, std::chrono::milliseconds(100), [this] { return done_; }));
    });
  }
  // Ends the watching thread (before the server it stops goes).
  void release() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    finished_.notify_all();
    if (thread_.joinable()) {
      pthread_kill(thread_.native_handle(), SIGUSR1);
      thread_.join();
    }
  }
  ~StopOnSignals() { release(); }
  StopOnSignals(const StopOnSignals&) = delete;
  StopOnSignals& operator=(const StopOnSignals&) = delete;

 private:
  sigset_t signals_{};
  std::mutex mutex_;
  std::condition_variable finished_;
  bool done_ = false;
  std::jthread thread_;
};

}  // namespace

int main(int argc, char** argv) {
  StopOnSignals signals;  // before any thread starts, so that all inherit the mask
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  const ormpanel::ParsedOptions parsed = ormpanel::parseOptions(args);
  if (std::holds_alternative<ormpanel::HelpRequest>(parsed)) {
    std::cout << ormpanel::kUsage << ormpanel::kHelpText;
    return 0;
  }
  if (std::holds_alternative<ormpanel::VersionRequest>(parsed)) {
    std::cout << orm::versionLine("ormpanel", ORM_VENDOR_ID);
    return 0;
  }
  if (const auto* error = std::get_if<ormpanel::UsageError>(&parsed)) {
    std::cerr << "ormpanel: " << error->message << '\n' << ormpanel::kUsage;
    return 2;
  }
  const auto& options = std::get<ormpanel::Options>(parsed);

  ormpanel::GuardSettings guard;
  guard.readOnly = options.readOnly;
  if (options.tokenFile) {
    guard.token = readToken(*options.tokenFile);
    if (!guard.token) return 2;
  }

  ormpanel::Metrics metrics;
  ormpanel::EventHub events(options.maxEventClients, kEventQueueLimit);
  ormpanel::OwnerSettings ownerSettings;
  ownerSettings.interval = options.interval;
  ownerSettings.rescan = options.rescan;
  ownerSettings.history = std::chrono::seconds(options.historySeconds);
  ormpanel::ServerLimits limits;
  limits.connections = options.maxConnections;
  limits.historySeconds = options.historySeconds;

  presets::ReadResult presetsRead =
      presets::readPresetsIfAny(options.presets, options.presetsNamed);
  if (const auto* error = std::get_if<presets::FileError>(&presetsRead)) {
    std::cerr << "ormpanel: " << error->text() << '\n';
    return 2;
  }

  ormpanel::BoardOwner owner(ownerSettings, events, metrics);
  ormpanel::PanelServer server(guard, limits, owner, events, metrics);
  server.setPresets(std::make_shared<const presets::PresetsFile>(
      std::get<presets::PresetsFile>(std::move(presetsRead))));
  if (!server.bind(ormpanel::socketAddress(options.address), options.port)) {
    std::cerr << "ormpanel: cannot listen on " << options.address << ":" << options.port << '\n';
    return 1;
  }
  // Loopback is decided on the address as bound: a name that merely starts
  // like one ("127.example.net") is another machine's.
  const ormpanel::ListenScope scope = server.scope();
  if (scope != ormpanel::ListenScope::loopback && !guard.token) {
    std::cerr << "ormpanel: listening on " << options.address
              << " reaches other machines: give a bearer token with --token-file FILE\n";
    return 2;
  }
  server.setAllowedHosts(ormpanel::allowedHosts(
      options.address, static_cast<unsigned>(server.port()), scope, options.hostNames));
  signals.watch(server);
  const std::unique_ptr<StopOnSignals, void (*)(StopOnSignals*)> released(
      &signals, [](StopOnSignals* watcher) { watcher->release(); });
  owner.waitForFirstPoll();  // the first answers already show the boards
  if (server.stopping()) {
    std::cout << "ormpanel: stopped" << std::endl;
    return 0;
  }
  std::cout << "ormpanel: serving http://"
            << (options.address == "0.0.0.0" || options.address == "[::]" ? "127.0.0.1"
                                                                          : options.address)
            << ":" << server.port() << "/" << (options.readOnly ? " (read-only)" : "") << std::endl;
  if (!server.serve()) {
    std::cerr << "ormpanel: the server stopped with an error\n";
    return 1;
  }
  std::cout << "ormpanel: stopped" << std::endl;
  return 0;
}
