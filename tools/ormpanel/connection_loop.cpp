// SPDX-License-Identifier: LGPL-2.1-or-later
// SPDX-FileCopyrightText: 2026 Ormel host software contributors
#include "tools/ormpanel/connection_loop.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <string_view>

namespace ormpanel {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kRefusal =
    "HTTP/1.1 503 Service Unavailable\r\n"
    "Content-Type: application/json\r\n"
    "Content-Length: 51\r\n"
    "Retry-After: 1\r\n"
    "Connection: close\r\n"
    "\r\n"
    "{\"error\":\"Too many connections; try again later.\"}\n";
// The 4 is the length of the blank line's "\r\n\r\n", so what remains is the body. A changed
// message has to change Content-Length with it, or this stops the build.
static_assert(kRefusal.size() - kRefusal.find("\r\n\r\n") - 4 == 51);

// The longest single poll in awaitRequest(), so an idle connection notices a stop within about
// this time and not only after its whole keep-alive wait.
constexpr auto kStopCheck = std::chrono::milliseconds(100);

// Waits until the socket is ready for `events`, at most `wait`; false on a
// time-out or an error.
bool ready(int socket, short events, std::chrono::milliseconds wait) {
  pollfd entry{socket, events, 0};
  // A deadline already passed arrives here as a negative wait; poll() would take that as "wait for
  // ever", so it becomes 0, a check that returns at once.
  const int result = ::poll(&entry, 1, static_cast<int>(std::max<long long>(wait.count(), 0)));
  // A hang-up or socket error also counts as ready: poll() reports both unasked, and the recv() or
  // send() that follows returns the actual result.
  return result > 0;
}

// For any other address family the text is empty and `port` is left as it was.
std::string addressText(const sockaddr_storage& address, int& port) {
  std::array<char, INET6_ADDRSTRLEN> text{};
  if (address.ss_family == AF_INET) {
    const auto& in = reinterpret_cast<const sockaddr_in&>(address);
    inet_ntop(AF_INET, &in.sin_addr, text.data(), text.size());
    port = ntohs(in.sin_port);
  } else if (address.ss_family == AF_INET6) {
    const auto& in6 = reinterpret_cast<const sockaddr_in6&>(address);
    inet_ntop(AF_INET6, &in6.sin6_addr, text.data(), text.size());
    port = ntohs(in6.sin6_port);
  }
  return text.data();
}

// True when an answer's head says "Connection: close".
bool saysClose(std::string_view data) {
  // The body is cut off so that its text cannot match. The cut also takes the last header's line
  // end, hence the two tests below: "connection: close" is followed by "\r\n" in the middle of the
  // head, by nothing at its end. The leading "\r\n" keeps a longer header name ending in
  // "connection" from matching.
  const std::size_t end = data.find("\r\n\r\n");
  std::string head(data.substr(0, end));
  std::ranges::transform(head, head.begin(), [](char c) {
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  });
  return head.find("\r\nconnection: close\r\n") != std::string::npos ||
         head.ends_with("\r\nconnection: close");
}

// The stream lives for the whole connection, over many requests, and does not own the socket:
// process_and_close_socket() closes it.
class ConnectionStream final : public httplib::Stream {
 public:
  ConnectionStream(int socket, const ConnectionTiming& timing, ConnectionPool* pool)
      : socket_(socket), timing_(timing), pool_(pool) {}

  // Waits for a request's first byte, at most `wait`, giving up early when
  // `stopping` turns true.
  template <class Stopping>
  bool awaitRequest(std::chrono::milliseconds wait, Stopping stopping) {
    // Bytes of a next request sent early may already be in the buffer, where poll() cannot see
    // them.
    if (begin_ != end_) return true;
    const auto end = Clock::now() + wait;
    while (!stopping()) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
      if (left.count() <= 0) return false;
      if (ready(socket_, POLLIN, std::min(left, kStopCheck))) return true;
    }
    return false;
  }

  // Resets what belongs to one request. The buffer stays as it is, since it may already hold this
  // request's first bytes.
  void beginRequest(Clock::time_point deadline) {
    deadline_ = deadline;
    answering_ = headDone_ = lineTooLong_ = timedOut_ = closing_ = false;
    lineLength_ = 0;
  }
  void requestRead() {
    if (pool_ != nullptr) pool_->notReading(socket_);
  }
  bool closing() const { return closing_; }
  bool lineTooLong() const { return lineTooLong_; }
  bool timedOut() const { return timedOut_; }

  bool is_readable() const override { return begin_ != end_ || ready(socket_, POLLIN, timing_.io); }
  bool is_writable() const override { return ready(socket_, POLLOUT, timing_.io); }

  ssize_t read(char* ptr, size_t size) override {
    if (begin_ == end_) {
      auto wait = timing_.io;
      if (!answering_) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now());
        // Until the answer starts, a read gets the shorter of the I/O limit and what is left of
        // the request's time: with 10 s for the request and 5 s for I/O, a read begun at 8 s waits
        // 2 s at most.
        wait = std::min(wait, left);
      }
      if (!ready(socket_, POLLIN, wait)) {
        timedOut_ = true;
        return -1;
      }
      const ssize_t got = ::recv(socket_, buffer_.data(), buffer_.size(), 0);
      if (got <= 0) return got < 0 ? -1 : 0;
      begin_ = 0;
      end_ = static_cast<std::size_t>(got);
    }
    const std::size_t count = std::min(size, end_ - begin_);
    std::memcpy(ptr, buffer_.data() + begin_, count);
    begin_ += count;
    // Only bytes handed to the parser are followed; those still buffered may belong to the next
    // request.
    noteHead(std::string_view(ptr, count));
    return static_cast<ssize_t>(count);
  }

  ssize_t write(const char* ptr, size_t size) override {
    const std::string_view data(ptr, size);
    // An interim "100 Continue" is not the answer: the client sends its body after it, so the
    // deadline must go on and the connection stays one that can be let go. Only the first write of
    // the real answer is searched for "Connection: close".
    if (!answering_ && !data.starts_with("HTTP/1.1 100 ")) {
      answering_ = true;
      requestRead();
      closing_ = saysClose(data);
    }
    if (!ready(socket_, POLLOUT, timing_.io)) return -1;
    // MSG_NOSIGNAL turns a write to a closed peer into an error; otherwise SIGPIPE would by
    // default end the process.
    return ::send(socket_, ptr, size, MSG_NOSIGNAL);
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (getpeername(socket_, reinterpret_cast<sockaddr*>(&address), &length) == 0)
      ip = addressText(address, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) == 0)
      ip = addressText(address, port);
  }
  socket_t socket() const override { return socket_; }

 private:
  // Follows the head's lines as they are read: one past the bound is noted.
  void noteHead(std::string_view data) {
    for (const char c : data) {
      if (headDone_) return;
      if (c == '\n') {
        // The length counts the '\r' but not the '\n', so an empty line has length 1, or 0 when a
        // bare '\n' ends it.
        headDone_ = lineLength_ <= 1;  // "\r\n" alone ends the head
        lineLength_ = 0;
      } else if (++lineLength_ > timing_.maxHeadLine) {
        lineTooLong_ = true;
      }
    }
  }

  int socket_;
  // Held by reference: the server's own timing, which must outlive the stream.
  const ConnectionTiming& timing_;
  ConnectionPool* pool_;
  std::array<char, 4096> buffer_{};
  // Unread bytes are those from begin_ up to end_; the buffer is refilled only when the two are
  // equal.
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  Clock::time_point deadline_{};
  bool answering_ = false;
  bool headDone_ = false;
  std::size_t lineLength_ = 0;
  bool lineTooLong_ = false;
  bool timedOut_ = false;
  bool closing_ = false;
};

// Lets the server's static functions find the connection of the calling thread; null when it
// serves none.
thread_local ConnectionStream* tStream = nullptr;

// Answers 503 and closes without waiting for anything: on the accepting
// thread, the refusal and whatever the client has sent so far are all it
// takes.
void refuseAtOnce(int socket) {
  (void)::send(socket, kRefusal.data(), kRefusal.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  ::shutdown(socket, SHUT_WR);
  // Closing a TCP socket with input unread can send a reset that destroys the refusal on its way.
  // The 16 rounds of 4096 bytes (64 KiB) bound the work for a client that keeps sending.
  std::array<char, 4096> discard{};
  for (int i = 0; i < 16 && ::recv(socket, discard.data(), discard.size(), MSG_DONTWAIT) > 0; ++i) {
  }
  ::close(socket);
}

}  // namespace

void ConnectionServer::requestRead() {
  if (tStream != nullptr) tStream->requestRead();
}

bool ConnectionServer::headLineTooLong() {
  return tStream != nullptr && tStream->lineTooLong();
}

bool ConnectionServer::requestTimedOut() {
  return tStream != nullptr && tStream->timedOut();
}

bool ConnectionServer::process_and_close_socket(socket_t sock) {
  // Comes first, since a refused connection runs on the accepting thread and must neither wait nor
  // enter the pool's reading list.
  if (ConnectionPool::refusing()) {
    refuseAtOnce(sock);
    return true;
  }
  const auto accepted = Clock::now();
  const auto stopping = [this] { return svr_sock_ == INVALID_SOCKET; };
  ConnectionStream stream(sock, timing_, pool_);
  tStream = &stream;
  for (std::size_t served = 0; served < timing_.requestsPerConnection && !stopping(); ++served) {
    // Marked anew for each request, so the pool compares how long connections have waited since
    // their last request, not their whole age.
    if (pool_ != nullptr) pool_->reading(sock);
    const bool first = served == 0;
    if (!stream.awaitRequest(first ? timing_.request : timing_.keepAlive, stopping)) break;
    // The first request's time runs from the start of serving, the wait for its first byte
    // included: a byte after 4 s of 10 leaves 6. Later ones get the full time from their first
    // byte, as idling has its own limit.
    stream.beginRequest((first ? accepted : Clock::now()) + timing_.request);
    bool closed = false;
    const bool last = served + 1 == timing_.requestsPerConnection;
    if (!process_request(stream, last, closed, nullptr) || closed || stream.closing()) break;
  }
  if (pool_ != nullptr) {
    // Must come before the close: the system may give the same descriptor number to a new
    // connection, which the pool could then shut down by mistake.
    pool_->notReading(sock);
    pool_->releasing();
  }
  // The stream is a local and the pool's thread goes on to other connections, so the pointer must
  // not outlast it.
  tStream = nullptr;
  ::shutdown(sock, SHUT_RDWR);
  ::close(sock);
  return true;
}

}  // namespace ormpanel
