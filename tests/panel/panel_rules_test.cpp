// SPDX-License-Identifier: LGPL-2.1-or-later
// SPDX-FileCopyrightText: 2026 Ormel host software contributors
// The panel's rules that need no server: board names, the guard's table and
// the metrics' label escaping.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <optional>
#include <string>
#include <vector>

#include "tools/ormpanel/board_names.h"
#include "tools/ormpanel/guard.h"
#include "tools/ormpanel/metrics.h"
#include "tools/ormpanel/options.h"

namespace ormpanel {
namespace {

// Sets the three fields that a board name can match on and leaves the rest of the state at its
// defaults. A nullopt index makes a board that has no number, yet it may still carry a location
// and a serial.
BoardState board(std::optional<int> index, std::string location, std::string serial) {
  BoardState state;
  state.index = index;
  state.location = std::move(location);
  state.serial = std::move(serial);
  return state;
}

// The expected position is an offset into the boards vector, not the board's own index; nullopt
// means the name must find nothing.
struct NameCase {
  const char* name;
  std::optional<std::size_t> position;
};

TEST(PanelBoardNames, IndexLocationAndSerialFormsFindTheirBoard) {
  const std::vector<BoardState> boards{board(0, "1-2", "A1"), board(1, "1-2.3", ""),
                                       board(std::nullopt, "2-1", "GONE")};
  // A number is matched against a board's index, not its place in the vector: "2" finds nothing
  // although a board sits at position 2, because that board has no index. "00" still reads as 0.
  // Serials need the prefix and their exact case, so "A1" and "serial:a1" both miss, and "serial:"
  // must not pick board 1 through its empty serial.
  const NameCase cases[] = {
      {"0", 0},
      {"1", 1},
      {"2", std::nullopt},
      {"00", 0},
      {"1-2", 0},
      {"1-2.3", 1},
      {"2-1", 2},
      {"1-9", std::nullopt},
      {"serial:A1", 0},
      {"serial:GONE", 2},
      {"serial:", std::nullopt},
      {"serial:a1", std::nullopt},
      {"", std::nullopt},
      {"A1", std::nullopt},
      {"-1", std::nullopt},
      {"1000", std::nullopt},
      {"0x1", std::nullopt},
  };
  for (const NameCase& c : cases) EXPECT_EQ(findBoard(boards, c.name), c.position) << c.name;
}

TEST(PanelBoardNames, BoardsWithoutLocationOrSerialAreNotFoundByEmptyOnes) {
  // Both text fields are empty here, so a plain comparison of what follows "serial:" would match
  // this board. An empty field has to count as having no name at all.
  const std::vector<BoardState> boards{board(0, "", "")};
  EXPECT_EQ(findBoard(boards, "serial:"), std::nullopt);
  EXPECT_EQ(findBoard(boards, "-"), std::nullopt);
}

TEST(PanelGuard, AllowedHostsNameTheServerOnly) {
  // The vectors are compared element by element, so the order of the hosts is checked along with
  // their text.
  EXPECT_EQ(allowedHosts("127.0.0.1", 8420, ListenScope::loopback, {}),
            (std::vector<std::string>{"127.0.0.1:8420", "localhost:8420", "[::1]:8420"}));
  // Extra names come out in lower case with the port added, and a network address brings no
  // loopback names with it.
  EXPECT_EQ(allowedHosts("192.168.1.5", 8080, ListenScope::network, {"Lab-PC"}),
            (std::vector<std::string>{"192.168.1.5:8080", "lab-pc:8080"}));
  // The wildcard address is not a host a client may name, so the loopback names stand in its
  // place.
  EXPECT_EQ(allowedHosts("0.0.0.0", 1, ListenScope::any, {}),
            (std::vector<std::string>{"127.0.0.1:1", "localhost:1", "[::1]:1"}));
  // A name that starts like a loopback address but is bound elsewhere.
  EXPECT_EQ(allowedHosts("127.evil.example", 8430, ListenScope::network, {}),
            (std::vector<std::string>{"127.evil.example:8430"}));
  // On port 80 a browser leaves the port out of Host.
  EXPECT_EQ(allowedHosts("127.0.0.1", 80, ListenScope::loopback, {}),
            (std::vector<std::string>{"127.0.0.1:80", "127.0.0.1", "localhost:80", "localhost",
                                      "[::1]:80", "[::1]"}));
}

// Builds the address as a bound socket would report it, with the port and the other fields left
// zero. Any family other than AF_INET is treated as IPv6. inet_pton returns 1 only for text it
// could parse, so a mistyped row shows up here with its text.
sockaddr_storage boundAddress(int family, const char* text) {
  sockaddr_storage storage{};
  if (family == AF_INET) {
    auto* in = reinterpret_cast<sockaddr_in*>(&storage);
    in->sin_family = AF_INET;
    EXPECT_EQ(inet_pton(AF_INET, text, &in->sin_addr), 1) << text;
  } else {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
    in6->sin6_family = AF_INET6;
    EXPECT_EQ(inet_pton(AF_INET6, text, &in6->sin6_addr), 1) << text;
  }
  return storage;
}

TEST(PanelGuard, LoopbackIsDecidedOnTheBoundAddress) {
  const struct {
    int family;
    const char* address;
    ListenScope scope;
  } cases[] = {
      {AF_INET, "127.0.0.1", ListenScope::loopback},
      {AF_INET, "127.255.0.9", ListenScope::loopback},
      {AF_INET, "0.0.0.0", ListenScope::any},
      {AF_INET, "128.0.0.1", ListenScope::network},
      {AF_INET, "10.127.0.1", ListenScope::network},
      {AF_INET6, "::1", ListenScope::loopback},
      {AF_INET6, "::ffff:127.0.0.1", ListenScope::loopback},
      {AF_INET6, "::", ListenScope::any},
      {AF_INET6, "::ffff:10.0.0.1", ListenScope::network},
      {AF_INET6, "fe80::1", ListenScope::network},
  };
  for (const auto& c : cases) {
    const sockaddr_storage address = boundAddress(c.family, c.address);
    EXPECT_EQ(listenScope(reinterpret_cast<const sockaddr&>(address)), c.scope) << c.address;
  }
}

using Text = std::optional<std::string_view>;

// A field left out stays nullopt, which means the request did not carry it; that differs from
// carrying an empty one. The optional arguments share one type, so a swapped pair still compiles:
// keep to the order origin, authorization, accessToken, contentType.
RequestFacts facts(std::string_view method, std::string_view path, Text host, Text origin = {},
                   Text authorization = {}, Text accessToken = {}, Text contentType = {}) {
  RequestFacts request;
  request.method = method;
  request.path = path;
  request.host = host;
  request.origin = origin;
  request.authorization = authorization;
  request.accessToken = accessToken;
  request.contentType = contentType;
  return request;
}

// withToken says that the server is set up with a token, not that the request brings one; what the
// request brings is in its facts.
struct GuardCase {
  const char* what;
  RequestFacts request;
  bool readOnly;
  bool withToken;
  int status;  // 0: let through
};

TEST(PanelGuard, RefusesWhatItMust) {
  const std::string_view json = "application/json";
  const std::string_view host = "127.0.0.1:8420";
  // Rows come in near pairs that differ in one fact, so a wrong status points at one rule. The
  // right bearer token lets a foreign origin write, where the same kind of request without it gets
  // 403. The scheme word matches in any case, but the token must match whole: "t0" fails against
  // "t0k". A token sent as a parameter counts for /api/events and not for /api/boards.
  const GuardCase cases[] = {
      {"plain read", facts("GET", "/api/boards", host), false, false, 0},
      {"Host any case", facts("GET", "/api/boards", "LOCALHOST:8420"), false, false, 0},
      {"no Host", facts("GET", "/api/boards", std::nullopt), false, false, 403},
      {"foreign Host", facts("GET", "/", "evil.example:8420"), false, false, 403},
      {"write",
       facts("PUT", "/api/boards/0/lines", host, std::nullopt, std::nullopt, std::nullopt, json),
       false, false, 0},
      {"write with charset",
       facts("PUT", "/x", host, std::nullopt, std::nullopt, std::nullopt,
             "application/json; charset=utf-8"),
       false, false, 0},
      {"write not JSON",
       facts("PUT", "/x", host, std::nullopt, std::nullopt, std::nullopt, "text/plain"), false,
       false, 415},
      {"write JSON-like type",
       facts("PUT", "/x", host, std::nullopt, std::nullopt, std::nullopt, "application/jsonx"),
       false, false, 415},
      {"same origin",
       facts("PUT", "/x", host, "http://127.0.0.1:8420", std::nullopt, std::nullopt, json), false,
       false, 0},
      {"other origin",
       facts("PUT", "/x", host, "http://127.0.0.1:9999", std::nullopt, std::nullopt, json), false,
       false, 403},
      {"other origin, token",
       facts("PUT", "/api/x", host, "http://a.example", "Bearer t0k", std::nullopt, json), false,
       true, 0},
      {"read-only write", facts("PUT", "/x", host, std::nullopt, std::nullopt, std::nullopt, json),
       true, false, 403},
      {"read-only read", facts("GET", "/api/boards", host), true, false, 0},
      {"token missing", facts("GET", "/metrics", host), false, true, 401},
      {"token wrong", facts("GET", "/api/boards", host, std::nullopt, "Bearer t0x"), false, true,
       401},
      {"token prefix", facts("GET", "/api/boards", host, std::nullopt, "Bearer t0"), false, true,
       401},
      {"token right", facts("GET", "/api/boards", host, std::nullopt, "bearer t0k"), false, true,
       0},
      {"token as parameter", facts("GET", "/api/events", host, std::nullopt, std::nullopt, "t0k"),
       false, true, 0},
      {"parameter elsewhere", facts("GET", "/api/boards", host, std::nullopt, std::nullopt, "t0k"),
       false, true, 401},
      {"page without token", facts("GET", "/", host), false, true, 0},
  };
  for (const GuardCase& c : cases) {
    // Settings are made anew for each row, so a token or read-only flag from one row cannot leak
    // into the next.
    GuardSettings settings;
    settings.hosts = allowedHosts("127.0.0.1", 8420, ListenScope::loopback, {});
    settings.readOnly = c.readOnly;
    if (c.withToken) settings.token = "t0k";
    const std::optional<Outcome> refusal = checkRequest(settings, c.request);
    // A missing outcome means the request was let through and is mapped to 0, the value the table
    // uses for that.
    EXPECT_EQ(refusal ? refusal->status : 0, c.status) << c.what;
  }
}

TEST(PanelGuard, OnlyCanonicalPathsPassAndOnlyThePageGoesWithoutToken) {
  using namespace std::string_literals;
  struct PathCase {
    // Has to be a std::string: one row holds a NUL byte, and a C string would end there and test
    // the valid path "/api/boards" instead.
    std::string path;
    int withoutToken;  // the status without the token; 0: let through
  };
  // Three groups: the page's own files pass without a token, other well-formed paths get 401 even
  // if nothing is known to live there, and malformed ones get 400. Malformed covers an empty path,
  // a missing leading slash, doubled or trailing slashes, "." and ".." segments, backslashes and
  // control characters. A space is still allowed.
  const PathCase cases[] = {
      {"/", 0},
      {"/panel.js", 0},
      {"/index.html", 0},
      {"/api/boards", 401},
      {"/metrics", 401},
      {"/api", 401},
      {"/nothing.html", 401},
      {"/panel.js/x", 401},
      {"/api/boards/serial:A 1", 401},
      {"", 400},
      {"api/boards", 400},
      {"//api/boards", 400},
      {"/api//boards", 400},
      {"/metrics/", 400},
      {"//metrics", 400},
      {"//", 400},
      {"/./api/boards", 400},
      {"/api/./boards", 400},
      {"/api/../api/boards", 400},
      {"/api/boards/..", 400},
      {"/panel.js/.", 400},
      {"/api\\boards", 400},
      {"/api/boards\0x"s, 400},
      {"/api/boards\r", 400},
  };
  GuardSettings settings;
  // Every request below names this host, so the Host rule never decides a result.
  settings.hosts = {"127.0.0.1:8420"};
  settings.token = "t0k";
  for (const PathCase& c : cases) {
    const std::optional<Outcome> refusal =
        checkRequest(settings, facts("GET", c.path, "127.0.0.1:8420"));
    EXPECT_EQ(refusal ? refusal->status : 0, c.withoutToken) << c.path;
    const std::optional<Outcome> withToken =
        checkRequest(settings, facts("GET", c.path, "127.0.0.1:8420", {}, "Bearer t0k"));
    // The right token turns 401 into a pass but does not rescue a malformed path: "/metrics" goes
    // from 401 to 0, while "/metrics/" stays at 400. Since 400 also wins without a token, the
    // shape of the path is judged ahead of the token.
    EXPECT_EQ(withToken ? withToken->status : 0, c.withoutToken == 400 ? 400 : 0) << c.path;
  }
}

TEST(PanelGuard, TooManyHeaderFieldsAreRefused) {
  GuardSettings settings;
  settings.hosts = {"127.0.0.1:8420"};
  RequestFacts request = facts("GET", "/", "127.0.0.1:8420");
  // One past the limit, taken from the settings so that the test follows a changed default. The
  // request would otherwise pass, so the count alone causes the refusal.
  request.headerCount = settings.maxHeaders + 1;
  // ASSERT ends the test here if nothing was refused; the next line would otherwise dereference an
  // empty optional.
  ASSERT_TRUE(checkRequest(settings, request));
  EXPECT_EQ(checkRequest(settings, request)->status, 431);
}

TEST(PanelGuard, SecretsCompareWhole) {
  EXPECT_TRUE(sameSecret("abc", "abc"));
  EXPECT_FALSE(sameSecret("abc", "abd"));
  // A matching prefix is not enough; the lengths must agree too.
  EXPECT_FALSE(sameSecret("abc", "ab"));
  EXPECT_FALSE(sameSecret("", "a"));
  EXPECT_TRUE(sameSecret("", ""));
}

TEST(PanelMetrics, LabelValuesAreEscaped) {
  // Behind the C++ escapes, seven characters become ten: the backslash and the quote each gain a
  // backslash, and the newline becomes a backslash followed by the letter n.
  EXPECT_EQ(escapeLabel("a\\b\"c\nd"), "a\\\\b\\\"c\\nd");
  Snapshot snapshot;
  BoardState odd = board(0, "", "");
  odd.name = "x\"y";
  // Left as it is, this closing backslash would escape the quote that ends the label and spoil the
  // line.
  odd.model = "M\\";
  odd.connected = true;
  snapshot.boards.push_back(odd);
  Metrics metrics;
  // Checks that the escaping is applied in the rendered output as well: the board label comes from
  // the name, and the trailing 1 stands for connected.
  EXPECT_NE(renderMetrics(snapshot, metrics)
                .find("ormel_board_connected{board=\"x\\\"y\",model=\"M\\\\\"} 1"),
            std::string::npos);
}

TEST(PanelMetrics, PollHistogramIsCumulative) {
  // Each bucket counts all observations up to its bound. 300 µs falls under 0.0005 s, giving 1; 3
  // ms joins by 0.005 s, giving 2; 2 s lies past the 1 s bound, so that bucket stays at 2 and only
  // +Inf reaches 3, equal to the count.
  PollHistogram histogram;
  histogram.observe(std::chrono::microseconds(300));
  histogram.observe(std::chrono::milliseconds(3));
  histogram.observe(std::chrono::seconds(2));
  const std::string text = histogram.render("t");
  // The newline in the searched text pins the whole number; without it, a value of 10 would match
  // as well.
  EXPECT_NE(text.find("t_bucket{le=\"0.0005\"} 1\n"), std::string::npos);
  EXPECT_NE(text.find("t_bucket{le=\"0.005\"} 2\n"), std::string::npos);
  EXPECT_NE(text.find("t_bucket{le=\"1\"} 2\n"), std::string::npos);
  EXPECT_NE(text.find("t_bucket{le=\"+Inf\"} 3\n"), std::string::npos);
  EXPECT_NE(text.find("t_count 3\n"), std::string::npos);
}

TEST(PanelOptions, ListenAddressesAndLimits) {
  // std::get throws if parsing returned a UsageError, which fails the test before any field is
  // read.
  const auto options =
      std::get<Options>(parseOptions({"--listen", "[::1]:9000", "--interval", "5ms"}));
  EXPECT_EQ(options.address, "[::1]");
  EXPECT_EQ(options.port, 9000);
  EXPECT_EQ(options.interval, std::chrono::milliseconds(5));
  // The parsed address keeps its IPv6 brackets, and socketAddress takes them off to give the bare
  // address.
  EXPECT_EQ(socketAddress("[::1]"), "::1");
  // Among these, an IPv6 address without brackets cannot be told from its port, 70000 is beyond
  // the 16-bit port range, and a listen address must name a port. Event clients must stay below
  // the connection limit, so 4 of 4 is refused. The last row fails because --token-file lacks its
  // value.
  const std::vector<std::vector<std::string_view>> bad{
      {"--listen", "::1:80"},
      {"--listen", "127.0.0.1:70000"},
      {"--listen", "127.0.0.1"},
      {"--interval", "2m"},
      {"--interval", "0.5us"},
      {"--history", "0"},
      {"--max-connections", "4", "--max-event-clients", "4"},
      {"--read-only", "--token-file"}};
  for (const auto& args : bad)
    EXPECT_TRUE(std::holds_alternative<UsageError>(parseOptions(args)))
        << args.front() << " " << args.back();
  // Fractions are accepted when they come out as a usable interval: 0.25 s is 250 ms.
  EXPECT_EQ(std::get<Options>(parseOptions({"--interval", "0.25s"})).interval,
            std::chrono::milliseconds(250));
}

}  // namespace
}  // namespace ormpanel
