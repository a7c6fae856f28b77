// SPDX-License-Identifier: LGPL-2.1-or-later
// SPDX-FileCopyrightText: 2026 Ormel host software contributors
#include "tools/ormpanel/http_api.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <charconv>
#include <optional>
#include <string_view>
#include <vector>

#include "tools/ormpanel/board_json.h"
#include "tools/ormpanel/board_names.h"
#include "tools/ormpanel/connection_pool.h"
#include "tools/ormpanel/page_files.h"
#include "tools/ormpanel/preset_state.h"

namespace ormpanel {
namespace {

using nlohmann::json;

// Serves the panel over HTTP: page files, metrics, an event stream and a JSON API for the boards.
// The constructor wires limits, body reading, error answers and counting into the HTTP library; a
// request then goes through refuse(), which feeds the guard, and on to route(), which chooses by
// path segments and method. Board lists come from the owner's snapshot, while writes, counter
// reads and history are calls on the owner, whose Outcome becomes the answer. bind() has to come
// before scope() and serve(), since both rely on the bound socket.
constexpr int kListenBacklog = 1024;
// The longest one call of the stream provider waits for an event before it looks at the
// subscription's state and the keep-alive time again.
constexpr auto kEventWait = std::chrono::milliseconds(1000);
constexpr auto kKeepAliveComment = std::chrono::seconds(5);

// The views point into `path`, which must outlive them. Slashes are skipped, so "/" gives an empty
// list and "/api/boards" gives "api" and "boards"; empty segments would vanish here, which is why
// the guard refuses them first.
std::vector<std::string_view> segments(std::string_view path) {
  std::vector<std::string_view> out;
  while (!path.empty()) {
    if (path.front() == '/') {
      path.remove_prefix(1);
      continue;
    }
    const std::size_t end = std::min(path.find('/'), path.size());
    out.push_back(path.substr(0, end));
    path.remove_prefix(end);
  }
  return out;
}

// A small decimal number in a path ("3"); nothing for anything else.
std::optional<unsigned> pathNumber(std::string_view text) {
  unsigned value = 0;
  // Four digits at most, so the value cannot overflow: "9999" passes and "12345" does not.
  // from_chars takes no sign for an unsigned value, and the end check refuses "3x".
  if (text.empty() || text.size() > 4) return std::nullopt;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Headers already set stay in place, and callers add their own after this call.
void answer(httplib::Response& response, const Outcome& outcome) {
  response.status = outcome.status;
  response.set_content(outcome.body, outcome.contentType.c_str());
  if (!outcome.fileName.empty())
    response.set_header("Content-Disposition", "attachment; filename=\"" + outcome.fileName + "\"");
}

// The JSON object of a request body, or the refusal.
std::optional<json> bodyObject(const httplib::Request& request, Outcome& refusal) {
  // With exceptions turned off, malformed text comes back as a discarded value and becomes a 400;
  // a throw would end in the 500 handler. An empty body is malformed too, so a request without
  // fields must still send {}.
  json body = json::parse(request.body, nullptr, false);
  if (body.is_discarded() || !body.is_object()) {
    refusal = errorOutcome(400, "The body is not a JSON object.");
    return std::nullopt;
  }
  return body;
}

// Refuses keys other than `known`.
bool onlyKeys(const json& body, std::initializer_list<std::string_view> known, Outcome& refusal) {
  // An ignored key would hide a misspelt optional field: "intial" would be dropped and the write
  // would go ahead without it. An empty `known` list accepts only {}.
  for (const auto& [key, value] : body.items()) {
    if (std::find(known.begin(), known.end(), key) == known.end()) {
      refusal = errorOutcome(400, "Unknown field '" + key + "'.");
      return false;
    }
  }
  return true;
}

// A whole number field no greater than max; nothing (and the refusal) for
// anything else, including a missing field.
std::optional<std::uint64_t> numberField(const json& body, const char* key, std::uint64_t max,
                                         Outcome& refusal) {
  const auto found = body.find(key);
  if (found == body.end()) {
    refusal = errorOutcome(400, std::string("The field '") + key + "' is missing.");
    return std::nullopt;
  }
  // The parser stores a number past 64 bits as floating point, so 18446744073709551616 is refused
  // here, as are 3.0, "3" and true. A negative integer fails the second test.
  if (!found->is_number_unsigned() &&
      !(found->is_number_integer() && found->get<std::int64_t>() >= 0)) {
    refusal = errorOutcome(
        400, std::string("The field '") + key + "' must be a whole number of 0 or more.");
    return std::nullopt;
  }
  const auto value = found->get<std::uint64_t>();
  if (value > max) {
    refusal = errorOutcome(400, std::string("The field '") + key + "' is out of range (0 to " +
                                    std::to_string(max) + ").");
    return std::nullopt;
  }
  return value;
}

// HTTP requires an Allow header with a 405, so refusals of a method go through here.
void refuseMethod(httplib::Response& response, std::string_view allowed) {
  answer(response,
         errorOutcome(405, "Method not allowed here (allowed: " + std::string(allowed) + ")."));
  response.set_header("Allow", std::string(allowed));
}

}  // namespace

PanelServer::PanelServer(const GuardSettings& guard, const ServerLimits& limits, BoardOwner& owner,
                         EventHub& events, Metrics& metrics)
    : guard_(guard),
      limits_(limits),
      owner_(owner),
      events_(events),
      metrics_(metrics),
      server_(ConnectionTiming{limits.requestTimeout, limits.keepAlive, limits.readTimeout}) {
  // The library calls this when it starts to listen and owns the pool returned; server_ is handed
  // the same pointer and must not delete it.
  server_.new_task_queue = [this] {
    auto* pool = new ConnectionPool(limits_.connections);
    server_.usePool(pool);
    return pool;
  };
  // Overrides whatever maxBody the caller's settings held, so that the guard, the library and the
  // body reader below work to one bound.
  guard_.maxBody = limits_.bodyBytes;
  server_.set_payload_max_length(limits_.bodyBytes);
  server_.set_read_timeout(limits_.readTimeout);
  server_.set_write_timeout(limits_.readTimeout);
  server_.set_keep_alive_timeout(limits_.keepAlive.count());
  server_.set_keep_alive_max_count(100);
  // Small answers and event chunks go out at once: without TCP_NODELAY a
  // chunk written after another waits for the peer's delayed ACK (40 ms).
  // Accepted connections inherit it from the listening socket.
  server_.set_socket_options([this](socket_t sock) {
    // Setting this callback replaces the library's own, so its defaults have to be applied by
    // hand.
    httplib::default_socket_options(sock);
    const int on = 1;
    setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    listenSocket_ = sock;  // the last one tried is the one bound
  });

  // Runs before the library reads a body, so a refused request costs no body read; Handled ends
  // its processing there.
  server_.set_pre_routing_handler(
      [this](const httplib::Request& request, httplib::Response& response) {
        return refuse(request, response) ? httplib::Server::HandlerResponse::Handled
                                         : httplib::Server::HandlerResponse::Unhandled;
      });

  const auto handler = [this](const httplib::Request& request, httplib::Response& response) {
    ConnectionServer::requestRead();
    route(request, response);
  };
  // A body is read here, never by the HTTP library: a chunked one too stops
  // at the bound (the guard has refused a Content-Length past it).
  const auto withBody = [this](const httplib::Request& request, httplib::Response& response,
                               const httplib::ContentReader& reader) {
    std::string body;
    bool tooLarge = false;
    const bool read = reader([&](const char* data, std::size_t size) {
      // Tested before appending, so the buffer stays within the bound. With a bound of 4096 and
      // 4000 bytes held, a piece of 200 is dropped and the false result stops the reader; a body
      // of exactly 4096 passes. The flag tells this stop from a malformed body, as both make the
      // reader return false.
      tooLarge = body.size() + size > limits_.bodyBytes;
      if (!tooLarge) body.append(data, size);
      return !tooLarge;
    });
    ConnectionServer::requestRead();
    if (!read) {
      answer(response, tooLarge ? errorOutcome(413, "The request body is too large.")
                                : errorOutcome(400, "The request body is malformed."));
      // Part of the body may still be unread on the connection and would be taken for the start of
      // the next request.
      response.set_header("Connection", "close");
      return;
    }
    // The library hands over a const request without its body, so a copy carries it; route() then
    // finds request.body filled however the request arrived.
    httplib::Request whole = request;
    whole.body = std::move(body);
    route(whole, response);
  };
  // One pattern per method takes every path, leaving 404 and 405 to route(). The library sends
  // HEAD to the Get handlers as well.
  server_.Get(".*", handler);
  server_.Put(".*", withBody);
  server_.Post(".*", withBody);
  server_.Delete(".*", withBody);
  server_.Patch(".*", withBody);
  server_.Options(".*", handler);

  // Errors the HTTP library answers itself (413, 400 ...) get a JSON body too.
  server_.set_error_handler([](const httplib::Request&, httplib::Response& response) {
    // The library calls this for error statuses set by the panel's own answers too. Those already
    // have a body and must keep it; a chunked stream has an empty body but a provider.
    if (!response.body.empty() || response.is_chunked_content_provider_) return;
    // The library reports both cases as a plain 400, so the status is refined before the message
    // is chosen from it. A line that is too long wins over a timeout, since the second test then
    // no longer sees 400.
    if (response.status == 400 && ConnectionServer::headLineTooLong()) response.status = 431;
    if (response.status == 400 && ConnectionServer::requestTimedOut()) response.status = 408;
    // The request could not be read whole: where the next one would start
    // is not known.
    response.set_header("Connection", "close");
    std::string message = "The request failed with status " + std::to_string(response.status) + ".";
    if (response.status == 400) message = "The request is malformed.";
    if (response.status == 413) message = "The request body is too large.";
    if (response.status == 408) message = "The request was not sent in time.";
    if (response.status == 414) message = "The request target is too long.";
    if (response.status == 431) message = "A header line is too long.";
    response.set_content(json{{"error", message}}.dump() + "\n", "application/json");
  });
  server_.set_exception_handler(
      [](const httplib::Request&, httplib::Response& response, std::exception_ptr) {
        // The client gets a fixed message; the exception's own text is not passed on.
        answer(response, errorOutcome(500, "The request could not be served."));
      });
  // Counts every answer; logs nothing (a request may carry the token).
  server_.set_logger([this](const httplib::Request&, const httplib::Response& response) {
    // Relaxed order is enough, as each counter stands alone and orders no other data. Requests
    // given straight to handle() do not pass here.
    metrics_.requests.fetch_add(1, std::memory_order_relaxed);
    if (response.status >= 400) metrics_.failures.fetch_add(1, std::memory_order_relaxed);
  });
}

bool PanelServer::bind(const std::string& address, int port) {
  // With port 0 the system picks a free port, and port_ keeps the one it picked.
  if (port == 0) {
    port_ = server_.bind_to_any_port(address);
    if (port_ <= 0) return false;
  } else {
    if (!server_.bind_to_port(address, port)) return false;
    port_ = port;
  }
  // The HTTP library listens with a backlog of 5; connections arriving
  // together must not be dropped before they are even accepted.
  ::listen(listenSocket_, kListenBacklog);
  return true;
}

ListenScope PanelServer::scope() const {
  // Large enough for either address family, which listenScope() needs because it copies a whole
  // sockaddr_in or sockaddr_in6 out of it.
  sockaddr_storage address{};
  socklen_t size = sizeof address;
  // An address that cannot be read counts as network, the scope for which allowedHosts() adds no
  // loopback names.
  if (getsockname(listenSocket_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
    return ListenScope::network;
  return listenScope(reinterpret_cast<const sockaddr&>(address));
}

bool PanelServer::serve() {
  // A stop() that came before serve() must still count, so the listening loop is not entered.
  // Otherwise the next call blocks until the server stops.
  if (stopRequested_) return true;
  return server_.listen_after_bind();
}

void PanelServer::stop() {
  // The flag goes first, for a serve() that has not begun. The event hub is closed before the
  // server is stopped, because the provider in events() ends a stream once its subscription is no
  // longer open. The lock and stopped_ keep repeated calls from stopping the server twice.
  stopRequested_ = true;
  events_.close();
  std::lock_guard lock(stopMutex_);
  if (server_.is_running() && !stopped_) {
    server_.stop();
    stopped_ = true;
  }
}

bool PanelServer::refuse(const httplib::Request& request, httplib::Response& response) {
  const auto header = [&](const char* name) -> std::optional<std::string_view> {
    if (!request.has_header(name)) return std::nullopt;
    const auto found = request.headers.find(name);
    return std::string_view(found->second);
  };
  const auto token =
      request.has_param("access_token")
          ? std::optional<std::string_view>(request.params.find("access_token")->second)
          : std::nullopt;
  // The facts are views into the request's own strings, so they hold only as long as the request
  // does.
  RequestFacts facts;
  facts.method = request.method;
  facts.path = request.path;
  facts.host = header("Host");
  facts.origin = header("Origin");
  facts.authorization = header("Authorization");
  facts.accessToken = token;
  facts.contentType = header("Content-Type");
  facts.contentLength = header("Content-Length");
  facts.transferEncoding = header("Transfer-Encoding");
  // The headers are a multimap, so a repeated name counts each time.
  facts.headerCount = request.headers.size();
  for (const std::string_view name : kSingleHeaders)
    if (request.get_header_value_count(std::string(name).c_str()) > 1) {
      facts.repeatedHeader = name;
      break;
    }
  if (std::optional<Outcome> refusal = checkRequest(guard_, facts)) {
    answer(response, *refusal);
    if (refusal->status == 401) response.set_header("WWW-Authenticate", "Bearer");
    // The body of a refused request has not been read, so the connection cannot carry another
    // request.
    response.set_header("Connection", "close");
    return true;
  }
  return false;
}

// The same two steps a network request takes, without a socket. The body reader is bypassed, so
// the caller fills request.body and keeps it within the bound.
void PanelServer::handle(const httplib::Request& request, httplib::Response& response) {
  if (!refuse(request, response)) route(request, response);
}

void PanelServer::route(const httplib::Request& request, httplib::Response& response) {
  const std::string_view method = request.method;
  // HEAD is routed like GET; the library leaves the body out when it sends the answer.
  const bool get = method == "GET" || method == "HEAD";
  const bool put = method == "PUT";
  const std::vector<std::string_view> parts = segments(request.path);
  Outcome refusal;

  // The root and single names other than "api" and "metrics" are page files. The file is looked up
  // before the method is judged, so a PUT to an unknown name gets 404 and a PUT to "/" gets 405.
  if (parts.empty() || (parts.size() == 1 && parts[0] != "api" && parts[0] != "metrics")) {
    const PageFile* file = findPageFile(parts.empty() ? "index.html" : parts[0]);
    if (file == nullptr) return answer(response, errorOutcome(404, "Not found."));
    if (!get) return refuseMethod(response, "GET, HEAD");
    response.set_content(std::string(file->body), std::string(file->type).c_str());
    response.set_header("Cache-Control", "no-cache");
    response.set_header("X-Content-Type-Options", "nosniff");
    response.set_header("Content-Security-Policy",
                        "default-src 'self'; style-src 'self'; img-src 'self' data:; "
                        "frame-ancestors 'none'");
    return;
  }
  if (parts.size() == 1 && parts[0] == "metrics") {
    if (!get) return refuseMethod(response, "GET, HEAD");
    response.set_content(renderMetrics(*owner_.snapshot(), metrics_),
                         "text/plain; version=0.0.4; charset=utf-8");
    return;
  }
  if (parts[0] != "api" || parts.size() < 2)
    return answer(response, errorOutcome(404, "Not found."));
  if (parts.size() == 2 && parts[1] == "events") {
    if (!get) return refuseMethod(response, "GET, HEAD");
    return events(response);
  }
  if (parts[1] != "boards") return answer(response, errorOutcome(404, "Not found."));
  // One snapshot serves the whole answer, so the position findBoard() returns fits the list it
  // indexes.
  const auto snapshot = owner_.snapshot();
  if (parts.size() == 2) {
    if (!get) return refuseMethod(response, "GET, HEAD");
    json boards = json::array();
    for (const BoardState& board : snapshot->boards) {
      boards.push_back(boardJson(board));
      boards.back()["preset"] = presetStatus(*presets_, board);
    }
    answer(response, jsonOutcome(boards));
    // What holds for the panel as a whole rides along: the page shows it.
    if (!snapshot->discoveryError.empty())
      response.set_header("Ormel-Discovery-Error", snapshot->discoveryError);
    if (guard_.readOnly) response.set_header("Ormel-Read-Only", "1");
    return;
  }
  // Only the plain read below looks the name up in the snapshot; the other routes hand it to the
  // owner as it stands.
  const std::string board(parts[2]);
  if (parts.size() == 3) {
    if (!get) return refuseMethod(response, "GET, HEAD");
    const auto position = findBoard(snapshot->boards, board);
    if (!position) return answer(response, errorOutcome(404, "No board is named '" + board + "'."));
    json one = boardJson(snapshot->boards[*position]);
    one["preset"] = presetStatus(*presets_, snapshot->boards[*position]);
    return answer(response, jsonOutcome(one));
  }
  const std::string_view what = parts[3];
  if (what == "preset" && parts.size() == 4) {
    if (method != "POST") return refuseMethod(response, "POST");
    const auto body = bodyObject(request, refusal);
    if (!body || !onlyKeys(*body, {}, refusal)) return answer(response, refusal);
    return answer(response, owner_.applyPreset(board, presets_));
  }
  if (what == "lines" && parts.size() == 4) {
    if (!put) return refuseMethod(response, "PUT");
    const auto body = bodyObject(request, refusal);
    if (!body || !onlyKeys(*body, {"value"}, refusal)) return answer(response, refusal);
    const auto value = numberField(*body, "value", ~std::uint64_t{0}, refusal);
    if (!value) return answer(response, refusal);
    return answer(response, owner_.setLines(board, *value));
  }
  if (what == "lines" && parts.size() == 5) {
    if (!put) return refuseMethod(response, "PUT");
    const auto line = pathNumber(parts[4]);
    if (!line) return answer(response, errorOutcome(400, "The line must be a number."));
    const auto body = bodyObject(request, refusal);
    if (!body || !onlyKeys(*body, {"value"}, refusal)) return answer(response, refusal);
    // The bound of 1 makes this 0 or 1 as a number; JSON true and false are refused.
    const auto value = numberField(*body, "value", 1, refusal);
    if (!value) return answer(response, refusal);
    return answer(response, owner_.setLine(board, *line, *value != 0));
  }
  if (what == "config" && parts.size() == 4) {
    if (!put) return refuseMethod(response, "PUT");
    const auto body = bodyObject(request, refusal);
    if (!body || !onlyKeys(*body, {"mask", "initial", "tristate"}, refusal))
      return answer(response, refusal);
    LineConfig config;
    if (body->contains("tristate")) {
      if (!(*body)["tristate"].is_boolean())
        return answer(response, errorOutcome(400, "The field 'tristate' must be true or false."));
      config.tristate = (*body)["tristate"].get<bool>();
    }
    // Only tristate makes the mask optional: {"tristate": true} passes, {"tristate": false} is
    // refused for the missing mask. A mask sent with tristate is still checked, from 0 to 255.
    if (!config.tristate || body->contains("mask")) {
      const auto mask = numberField(*body, "mask", 0xFF, refusal);
      if (!mask) return answer(response, refusal);
      config.mask = static_cast<unsigned>(*mask);
    }
    if (body->contains("initial")) {
      const auto initial = numberField(*body, "initial", ~std::uint64_t{0}, refusal);
      if (!initial) return answer(response, refusal);
      config.initial = *initial;
    }
    return answer(response, owner_.configure(board, config));
  }
  if (what == "counters" && parts.size() == 6) {
    const auto block = pathNumber(parts[4]);
    const auto counter = pathNumber(parts[5]);
    if (!block || !counter)
      return answer(response, errorOutcome(400, "The block and counter must be numbers."));
    // Asks the owner rather than the snapshot, and HEAD makes the same call as GET.
    if (get) return answer(response, owner_.readCounter(board, *block, *counter));
    if (!put) return refuseMethod(response, "GET, HEAD, PUT");
    const auto body = bodyObject(request, refusal);
    if (!body || !onlyKeys(*body, {"mode", "load"}, refusal)) return answer(response, refusal);
    const auto mode = numberField(*body, "mode", 5, refusal);
    if (!mode) return answer(response, refusal);
    // Stays empty when the field is missing, so the owner can tell no load value from a load of 0.
    std::optional<unsigned> load;
    if (body->contains("load")) {
      const auto value = numberField(*body, "load", 0xFFFF, refusal);
      if (!value) return answer(response, refusal);
      load = static_cast<unsigned>(*value);
    }
    return answer(response,
                  owner_.loadCounter(board, *block, *counter, static_cast<unsigned>(*mode), load));
  }
  if (what == "history" && parts.size() == 4) {
    if (!get) return refuseMethod(response, "GET, HEAD");
    const std::string format =
        request.has_param("format") ? request.get_param_value("format") : "csv";
    if (format != "csv" && format != "vcd")
      return answer(response, errorOutcome(400, "The format must be csv or vcd."));
    unsigned seconds = 10;
    if (request.has_param("seconds")) {
      // pathNumber() also bounds the query value to four digits, so an empty, signed or longer one
      // gives 400, as 0 does.
      const auto value = pathNumber(request.get_param_value("seconds"));
      if (!value || *value == 0 || *value > limits_.historySeconds)
        return answer(response,
                      errorOutcome(400, "The seconds must be 1 to " +
                                            std::to_string(limits_.historySeconds) + "."));
      seconds = *value;
    }
    return answer(response, owner_.history(board, seconds, format == "vcd"));
  }
  return answer(response, errorOutcome(404, "Not found."));
}

void PanelServer::events(httplib::Response& response) {
  std::shared_ptr<Subscription> subscription = events_.subscribe();
  if (!subscription) {
    answer(response, errorOutcome(503, "Too many event-stream clients; try again later."));
    response.set_header("Retry-After", "5");
    response.set_header("Connection", "close");
    return;
  }
  response.set_header("Cache-Control", "no-cache");
  // The provider runs after this function has returned, once per chunk, so what it remembers
  // between calls lives on the heap. The time is first read after the greeting has set it.
  auto lastWrite = std::make_shared<std::chrono::steady_clock::time_point>();
  auto started = std::make_shared<bool>(false);
  // The last argument runs when the library is done with the stream, whether it ended well or not,
  // and gives the subscription back to the hub.
  response.set_chunked_content_provider(
      "text/event-stream",
      [subscription, lastWrite, started](std::size_t, httplib::DataSink& sink) {
        const auto write = [&](std::string_view text) {
          *lastWrite = std::chrono::steady_clock::now();
          return sink.write(text.data(), text.size());
        };
        // The first call writes at once, so the client sees the stream open before any event.
        // "retry" sets the browser's wait before reconnecting to 1000 ms.
        if (!*started) {
          *started = true;
          return write("retry: 1000\n: connected\n\n");
        }
        std::optional<EventText> event = subscription->next(kEventWait);
        if (!event) {
          // An empty result means either that the wait ran out or that the subscription ended;
          // only the state tells them apart.
          if (subscription->state() != Subscription::State::open) {
            sink.done();
            return true;
          }
          // Events also renew lastWrite, so this comment goes out only on a quiet stream.
          // Returning true without writing makes the library call again.
          if (std::chrono::steady_clock::now() - *lastWrite >= kKeepAliveComment)
            return write(": keep-alive\n\n");
          return true;
        }
        std::string batch = **event;
        // Gathers events that are already queued into one write, without waiting for more. The
        // size is tested before each addition, so a batch can pass 64 KiB by part of its last
        // event, but a steady flow cannot keep the loop going.
        while (batch.size() < 64 * 1024) {
          std::optional<EventText> more = subscription->next(std::chrono::milliseconds(0));
          if (!more) break;
          batch += **more;
        }
        return write(batch);
      },
      [this, subscription](bool) { events_.unsubscribe(subscription); });
}

}  // namespace ormpanel
