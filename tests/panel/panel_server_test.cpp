// SPDX-License-Identifier: LGPL-2.1-or-later
// SPDX-FileCopyrightText: 2026 Ormel host software contributors
// The HTTP side over the simulated bus: what the board list and the metrics
// say while looking for boards fails.
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "common/vendor_id.h"
#include "host/sim/sim_bus.h"
#include "library/ormlink.h"
#include "tools/ormpanel/board_owner.h"
#include "tools/ormpanel/http_api.h"

namespace ormpanel {
namespace {

using namespace std::chrono_literals;

// The order matters: both boards are polled while the bus works, then the fault is set, and the
// client asks only after waiting for a snapshot that carries the error. So the answers show known
// boards together with a failing search.
TEST(PanelServer, AFailingDiscoveryShowsInTheBoardListAndTheMetrics) {
  sim::bus().reset();
  ASSERT_GE(queryDevices(), 0);
  sim::bus().plugProgrammed(ORM_VENDOR_ID, 0x8001);
  sim::bus().plugProgrammed(ORM_VENDOR_ID, 0x8030);
  OwnerSettings settings;
  settings.interval = 1ms;
  settings.rescan = 5ms;
  EventHub events(4, 1000);
  Metrics metrics;
  BoardOwner owner(settings, events, metrics);
  // Without this wait the fault could come before the boards are found, and the list below might
  // lack them.
  owner.waitForFirstPoll();
  GuardSettings guard;
  guard.readOnly = true;
  PanelServer server(guard, ServerLimits{}, owner, events, metrics);
  ASSERT_TRUE(server.bind("127.0.0.1", 0));
  // Port 0 lets the system pick a free port, so the allowed host can be put together only after
  // bind.
  const std::string host = "127.0.0.1:" + std::to_string(server.port());
  server.setAllowedHosts({host});
  std::jthread serving([&] { server.serve(); });
  // Stopped before `serving` is joined, however the test ends.
  const struct StopAtEnd {
    PanelServer& server;
    // Locals are destroyed in reverse order, so this has to stay declared after `serving`: the
    // jthread's destructor joins, and that join needs serve() to return.
    ~StopAtEnd() { server.stop(); }
  } stopAtEnd{server};

  sim::bus().editFaults([](sim::BusFaults& f) { f.masterPortStatus = host::kIOReturnError; });
  const auto end = std::chrono::steady_clock::now() + 20s;
  while (owner.snapshot()->discoveryError.empty() && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(2ms);

  httplib::Client client("127.0.0.1", server.port());
  client.set_connection_timeout(5);
  // The server may not listen yet: a refused connection is tried again.
  auto boards = client.Get("/api/boards", {{"Host", host}});
  // Only a missing response is retried, up to 200 times 10 ms apart; a response with an error
  // status ends the loop too.
  for (int attempt = 0; attempt < 200 && !boards; ++attempt) {
    std::this_thread::sleep_for(10ms);
    boards = client.Get("/api/boards", {{"Host", host}});
  }
  ASSERT_TRUE(boards);
  EXPECT_EQ(boards->status, 200);
  EXPECT_EQ(boards->get_header_value("Ormel-Discovery-Error"),
            std::string("Looking for boards failed: ") + ormStatusText(ORM_NO_MASTER_PORT));
  EXPECT_EQ(boards->get_header_value("Ormel-Read-Only"), "1");
  const auto list = nlohmann::json::parse(boards->body);
  ASSERT_EQ(list.size(), 2U) << "the boards stay listed";
  for (const auto& board : list) EXPECT_TRUE(board["connected"].get<bool>());

  const auto text = client.Get("/metrics", {{"Host", host}});
  ASSERT_TRUE(text);
  // The newlines on both sides make this match a whole line, so a value such as 10 would not pass.
  EXPECT_NE(text->body.find("\normel_discovery_failing 1\n"), std::string::npos) << text->body;

  sim::bus().reset();
}

}  // namespace
}  // namespace ormpanel
