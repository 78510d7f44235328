// The portal core every portal of the tests and the tools stands on: how it cuts a connection's
// bytes into requests, its limits, and its stop.
#include "testing/PortalServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace velarix::testing {
namespace {

constexpr int kWaitMs = 10000;

struct Seen {
  std::string raw, head, body;
  size_t content_length;
  int connection, number;
};

// Records every request and answers it with its number on its connection, keeping the
// connection open. A request to "/hold" is never answered: the connection waits for the
// client's close. A head announcing more than refuse_over bytes is refused before its body.
class RecordingHandler : public PortalHandler {
 public:
  size_t refuse_over = SIZE_MAX;

  void ConnectionOpened(int) override { Count(&opened_); }
  void ConnectionClosed(int) override { Count(&closed_); }

  Next OnHead(const PortalRequest& request, PortalConnection& connection) override {
    if (request.content_length <= refuse_over) return Next::kGoOn;
    connection.Write("HTTP/1.1 413 Too Large\r\nContent-Length: 0\r\n\r\n");
    return Next::kClose;
  }

  Next OnRequest(const PortalRequest& request, PortalConnection& connection) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      seen_.push_back({std::string(request.raw), std::string(request.head),
                       std::string(request.body), request.content_length, request.connection,
                       request.number});
      changed_.notify_all();
    }
    if (request.head.starts_with("GET /hold ")) {
      connection.WaitForClose();
      return Next::kClose;
    }
    std::string number = std::to_string(request.number);
    connection.Write("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(number.size()) +
                     "\r\n\r\n" + number);
    return Next::kGoOn;
  }

  std::vector<Seen> seen() {
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_;
  }
  bool WaitForRequests(size_t n) {
    return WaitFor([&] { return seen_.size() >= n; });
  }
  bool WaitForOpened(int n) {
    return WaitFor([&] { return opened_ >= n; });
  }
  bool WaitForClosed(int n) {
    return WaitFor([&] { return closed_ >= n; });
  }
  int opened() {
    std::lock_guard<std::mutex> lock(mutex_);
    return opened_;
  }
  int closed() {
    std::lock_guard<std::mutex> lock(mutex_);
    return closed_;
  }

 private:
  void Count(int* counter) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++*counter;
    changed_.notify_all();
  }
  template <typename Predicate>
  bool WaitFor(Predicate done) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(kWaitMs), done);
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Seen> seen_;
  int opened_ = 0;
  int closed_ = 0;
};

// A client connection, closed when destroyed.
class Client {
 public:
  explicit Client(uint16_t port) : socket_(ConnectToLoopback(port)) {
    EXPECT_NE(socket_, kNoSocket) << LastSocketError();
  }
  ~Client() { CloseSocket(socket_); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  void Send(std::string_view bytes) {
    while (!bytes.empty()) {
      int64_t sent = SendSome(socket_, bytes.data(), bytes.size());
      ASSERT_GT(sent, 0);
      bytes.remove_prefix(static_cast<size_t>(sent));
    }
  }

  // What arrives until n bytes have come, the server closes or kWaitMs pass in silence.
  std::string Read(size_t n = SIZE_MAX) {
    std::string got;
    char block[4096];
    while (got.size() < n && WaitReady(socket_, false, kNoSocket, kWaitMs) == 1) {
      int64_t read = ReceiveSome(socket_, block, sizeof block);
      if (read <= 0) {
        closed_ = true;
        break;
      }
      got.append(block, static_cast<size_t>(read));
    }
    return got;
  }

  // Whether a Read ended because the server closed (or reset) the connection.
  bool closed() const { return closed_; }

 private:
  SocketHandle socket_;
  bool closed_ = false;
};

std::string Answer(int number) {
  return "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\n" + std::to_string(number);
}

TEST(PortalServerTest, HandsEachRequestOverWholeAndInTurn) {
  RecordingHandler handler;
  PortalServer server(&handler, {});
  EXPECT_EQ(server.BaseUrl(), "http://127.0.0.1:" + std::to_string(server.port()) + "/");
  const std::vector<std::string> requests = {
      "GET /a HTTP/1.1\r\nHost: x\r\n\r\n",
      "POST /b HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc",
      // A body may hold what would end a head; the length's name is in any case, its value
      // between blanks.
      "POST /c HTTP/1.1\r\ncontent-LENGTH:\t 6 \r\n\r\n\r\n\r\nxy",
      "POST /d HTTP/1.1\r\nContent-Length: 2\r\n\r\nok",
  };
  Client client(server.port());
  // The first three back to back in one write, the last a byte at a time.
  client.Send(requests[0] + requests[1] + requests[2]);
  for (char c : requests[3]) client.Send(std::string(1, c));

  ASSERT_TRUE(handler.WaitForRequests(requests.size()));
  std::vector<Seen> seen = handler.seen();
  ASSERT_EQ(seen.size(), requests.size());
  const size_t lengths[] = {0, 3, 6, 2};
  for (size_t i = 0; i < requests.size(); ++i) {
    SCOPED_TRACE(requests[i]);
    const size_t head_end = requests[i].find("\r\n\r\n");
    EXPECT_EQ(seen[i].raw, requests[i]);
    EXPECT_EQ(seen[i].head, requests[i].substr(0, head_end));
    EXPECT_EQ(seen[i].body, requests[i].substr(head_end + 4));
    EXPECT_EQ(seen[i].content_length, lengths[i]);
    EXPECT_EQ(seen[i].connection, 1);
    EXPECT_EQ(seen[i].number, static_cast<int>(i) + 1);
  }
  const std::string answers = Answer(1) + Answer(2) + Answer(3) + Answer(4);
  EXPECT_EQ(client.Read(answers.size()), answers);
}

TEST(PortalServerTest, LimitsCloseTheConnection) {
  struct Case {
    const char* what;
    PortalServer::Options options;
    std::string sent;
    size_t requests;  // handed over before the close
  };
  const auto with = [](int idle_ms, int stall_ms, size_t max_head_bytes) {
    PortalServer::Options options;
    options.idle_ms = idle_ms;
    options.stall_ms = stall_ms;
    options.max_head_bytes = max_head_bytes;
    return options;
  };
  const std::string whole = "POST /a HTTP/1.1\r\nContent-Length: 1\r\n\r\nx";
  const Case cases[] = {
      {"silent from the start", with(50, -1, 0), "", 0},
      {"silent after a request", with(50, -1, 0), whole, 1},
      {"silent in a head", with(-1, 50, 0), "POST /a HTTP/1.1\r\n", 0},
      {"silent in a body", with(-1, 50, 0), "POST /a HTTP/1.1\r\nContent-Length: 9\r\n\r\nabc", 0},
      {"a head past the limit", with(-1, -1, 64), "GET /" + std::string(100, 'a'), 0},
      {"a head within the limit", with(50, -1, 64), whole, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecordingHandler handler;
    PortalServer server(&handler, c.options);
    Client client(server.port());
    client.Send(c.sent);
    EXPECT_EQ(client.Read(), c.requests == 0 ? "" : Answer(1));
    EXPECT_TRUE(client.closed());
    EXPECT_EQ(handler.seen().size(), c.requests);
  }
}

TEST(PortalServerTest, AHandlerCanRefuseARequestByItsHead) {
  RecordingHandler handler;
  handler.refuse_over = 100;
  PortalServer server(&handler, {});
  Client small(server.port());
  small.Send("POST /a HTTP/1.1\r\nContent-Length: 100\r\n\r\n" + std::string(100, 'x'));
  EXPECT_EQ(small.Read(Answer(1).size()), Answer(1));
  // Refused before a byte of its body was sent.
  Client large(server.port());
  large.Send("POST /a HTTP/1.1\r\nContent-Length: 101\r\n\r\n");
  EXPECT_EQ(large.Read(), "HTTP/1.1 413 Too Large\r\nContent-Length: 0\r\n\r\n");
  EXPECT_TRUE(large.closed());
  EXPECT_EQ(handler.seen().size(), 1u);
}

TEST(PortalServerTest, ConnectionsBeyondTheLimitAreClosedUnserved) {
  RecordingHandler handler;
  PortalServer::Options options;
  options.max_connections = 2;
  PortalServer server(&handler, options);
  const std::string request = "GET /a HTTP/1.1\r\n\r\n";
  auto first = std::make_unique<Client>(server.port());
  Client second(server.port());
  for (Client* client : {first.get(), &second}) {
    client->Send(request);
    EXPECT_EQ(client->Read(Answer(1).size()), Answer(1));
  }
  Client third(server.port());
  EXPECT_EQ(third.Read(), "");
  EXPECT_TRUE(third.closed());
  EXPECT_EQ(server.ConnectionCount(), 2);

  first.reset();
  ASSERT_TRUE(handler.WaitForClosed(1));
  EXPECT_EQ(server.OpenConnections(), 1);
  Client fourth(server.port());
  fourth.Send(request);
  EXPECT_EQ(fourth.Read(Answer(1).size()), Answer(1));
  EXPECT_EQ(server.ConnectionCount(), 3);
}

TEST(PortalServerTest, StoppingEndsEveryWaitAndClosesEveryConnection) {
  RecordingHandler handler;
  auto server = std::make_unique<PortalServer>(&handler, PortalServer::Options());
  Client held(server->port());     // its handler waits for the client's close
  Client idle(server->port());     // the server waits for a request
  Client halfway(server->port());  // the server waits for the rest of a head
  held.Send("GET /hold HTTP/1.1\r\n\r\n");
  halfway.Send("GET /a HTTP/1.1\r\n");
  ASSERT_TRUE(handler.WaitForRequests(1));
  ASSERT_TRUE(handler.WaitForOpened(3));

  server.reset();
  EXPECT_EQ(handler.closed(), 3);
  for (Client* client : {&held, &idle, &halfway}) {
    EXPECT_EQ(client->Read(), "");
    EXPECT_TRUE(client->closed());
  }
}

}  // namespace
}  // namespace velarix::testing
