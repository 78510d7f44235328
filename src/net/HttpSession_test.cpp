// Uploads that share a session (one run's): connections the portal keeps open carry the next
// upload with exactly the bytes a new connection would, a connection the portal ended is never
// written to, a failed request is sent again only when a kept connection died before answering,
// an answer nobody asked for is never a verdict, the portal's name is looked up once, and every
// connection ends with the session.
#include "net/HttpSession.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "platform/Env.h"
#include "testing/FaultInjectionEnv.h"
#include "testing/LoopbackPortal.h"
#include "testing/net/NetTestSupport.h"

namespace velarix {
namespace {

using testing::LoopbackPortal;
using Connections = LoopbackPortal::Connections;

const char kPath[] = "api/docs/nfenfce/upload";

HttpOptions ShortWait() {
  HttpOptions options;
  options.wait_ms = 2000;
  return options;
}

// The portal under a name of its own: every look-up of the name is counted and gives the port
// of the moment, so that the portal can move.
class NamedPortalEnv : public EnvWrapper {
 public:
  explicit NamedPortalEnv(uint16_t port) : EnvWrapper(Env::Default()), port(port) {}
  std::vector<SocketAddress> Resolve(const std::string& host, uint16_t,
                                     std::string* reason) override {
    if (host != "portal.example") {
      *reason = "Name or service not known";
      return {};
    }
    ++lookups;
    return target()->Resolve("127.0.0.1", port, reason);
  }
  std::atomic<uint16_t> port;
  std::atomic<int> lookups{0};
};

// Files a.xml, b.xml, ..., each with bytes of its own.
class Files {
 public:
  // padding: bytes each file holds beyond its own few.
  explicit Files(int count, size_t padding = 0) {
    for (int i = 0; i < count; ++i) {
      names_.push_back(std::string(1, static_cast<char>('a' + i)) + ".xml");
      bytes_.push_back("<n" + std::to_string(i) + "/>" + std::string(padding, ' '));
    }
  }
  // Uploads file i over session; its verdict, and why it was not accepted.
  bool Send(const std::string& base_url, int i, HttpSession* session,
            UploadFailure* failure = nullptr, const HttpOptions& options = ShortWait()) {
    return testing::PostAccepted(*session, base_url + kPath,
                                 testing::UploadForm(names_[i], bytes_[i]), options, failure);
  }
  const std::string& name(int i) const { return names_[i]; }
  const std::string& bytes(int i) const { return bytes_[i]; }

 private:
  std::vector<std::string> names_;
  std::vector<std::string> bytes_;
};

// The whole request as the portal must receive it, whatever connection carries it.
std::string ExpectedRequest(const std::string& raw, const std::string& host_line,
                            const std::string& name, const std::string& bytes) {
  const std::string marker = "boundary=";
  const size_t at = raw.find(marker) + marker.size();
  const std::string b = raw.substr(at, raw.find("\r\n", at) - at);
  const std::string body =
      "--" + b + "\r\nContent-Disposition: form-data; name=\"key\"\r\n\r\n" + "QMTRAZ\r\n--" + b +
      "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + name +
      "\"\r\nContent-Type: application/xml\r\n\r\n" + bytes + "\r\n\r\n--" + b + "--\r\n";
  return "POST /api/docs/nfenfce/upload HTTP/1.0\r\n" + host_line +
         "Keep-Alive: 300\r\nConnection: keep-alive\r\n"
         "User-Agent: Mozilla/4.0 (compatible; Synapse)\r\n"
         "Content-Type: multipart/form-data; boundary=" +
         b + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The Host line of a request to the loopback portal.
std::string LoopbackHost(const LoopbackPortal& portal) {
  return "Host: 127.0.0.1:" + std::to_string(portal.port()) + "\r\n";
}

TEST(HttpSessionTest, AKeptConnectionCarriesTheNextUploadsWithTheSameBytes) {
  Files files(3);
  LoopbackPortal portal;
  portal.SetConnections(Connections::kKeepAlive);
  NamedPortalEnv env(portal.port());
  ScopedEnv scoped(&env);
  HttpSession session;
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(files.Send("http://portal.example/", i, &session));
  std::vector<LoopbackPortal::Upload> uploads = portal.Uploads();
  ASSERT_EQ(uploads.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(uploads[i].connection, 1);
    EXPECT_EQ(uploads[i].raw, ExpectedRequest(uploads[i].raw, "Host: portal.example\r\n",
                                              files.name(i), files.bytes(i)));
  }
  EXPECT_EQ(portal.ConnectionCount(), 1);
  EXPECT_EQ(env.lookups, 1);
  EXPECT_EQ(session.counts().connections, 1);
}

// Whatever the portal does with a connection after its answer, each upload goes once, and a
// connection it ended is never written to.
TEST(HttpSessionTest, WhatThePortalDoesWithTheConnectionDecidesWhatCarriesTheNext) {
  struct Case {
    const char* name;
    Connections connections;
    std::vector<bool> accepted;  // of the three uploads, in turn
    int connection_count;
  } cases[] = {
      {"closes after every answer", Connections::kCloseAfterAnswer, {true, true, true}, 3},
      {"keeps it alive", Connections::kKeepAlive, {true, true, true}, 1},
      {"closes it while it is idle", Connections::kCloseWhileIdle, {true, true, true}, 3},
      // The second upload, on the kept connection, gets half an answer and a reset: not
      // accepted, not sent again; the third goes on a new connection.
      {"resets in the middle of an answer", Connections::kResetMidAnswer, {true, false, true}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Files files(3);
    LoopbackPortal portal;
    portal.SetConnections(c.connections);
    HttpSession session;
    for (int i = 0; i < 3; ++i) {
      // The portal's close has reached the client before its next upload, as it does when an
      // idle limit runs out between two files.
      ASSERT_TRUE(portal.WaitForOpenConnections(
          c.connections == Connections::kKeepAlive || c.connections == Connections::kResetMidAnswer
              ? 1
              : 0));
      UploadFailure failure = UploadFailure::kNone;
      EXPECT_EQ(files.Send(portal.BaseUrl(), i, &session, &failure), c.accepted[i]) << i;
      EXPECT_EQ(failure, c.accepted[i] ? UploadFailure::kNone : UploadFailure::kNotAccepted);
    }
    std::vector<LoopbackPortal::Upload> uploads = portal.Uploads();
    ASSERT_EQ(uploads.size(), 3u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(uploads[i].file_name, files.name(i));
    EXPECT_EQ(portal.ConnectionCount(), c.connection_count);
  }
}

// A portal that closes each kept connection right after its answer, with the close still on its
// way when the next upload takes the connection (the socket layer shows no input), so the race
// is lost every time: each upload after the first dies on the kept connection before a byte of
// an answer and goes once more on a new one. The portal gets every file once, byte for byte as a
// new connection always sends it.
TEST(HttpSessionTest, AKeptConnectionClosedAsItIsTakenLosesNoUpload) {
  Files files(4);
  LoopbackPortal portal;
  portal.SetConnections(Connections::kCloseWhileIdle);
  testing::FaultInjectionEnv env;
  env.HideSocketInput(true);
  ScopedEnv scoped(&env);
  HttpSession session;
  for (int i = 0; i < 4; ++i) {
    UploadFailure failure = UploadFailure::kInterrupted;
    EXPECT_TRUE(files.Send(portal.BaseUrl(), i, &session, &failure)) << i;
    EXPECT_EQ(failure, UploadFailure::kNone) << i;
  }
  std::vector<LoopbackPortal::Upload> uploads = portal.Uploads();
  ASSERT_EQ(uploads.size(), 4u);
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(uploads[i].connection, i + 1);
    EXPECT_EQ(uploads[i].raw,
              ExpectedRequest(uploads[i].raw, LoopbackHost(portal), files.name(i), files.bytes(i)));
  }
  EXPECT_EQ(session.counts().connections, 4);
  EXPECT_EQ(session.counts().retries, 3);
}

// Only a kept connection that dies before any byte of an answer, in time, gets the request once
// more; the new connection's own failure, a time-out and an answer broken off are final. The
// portal never gets the second file twice.
TEST(HttpSessionTest, OnlyAKeptConnectionThatDiedBeforeAnsweringIsTriedAgain) {
  HttpOptions quick = ShortWait();  // for the upload that gets no answer
  quick.wait_ms = 300;
  struct Case {
    const char* name;
    Connections connections;
    LoopbackPortal::Mode second;  // how the portal treats the second upload
    UploadFailure failure;        // of the second upload
    int connection_count;
    int retries;
  } cases[] = {
      {"closed as it is taken", Connections::kCloseWhileIdle, LoopbackPortal::Mode::kAnswer,
       UploadFailure::kNone, 2, 1},
      {"closed as it is taken, then the new one closes without an answer",
       Connections::kCloseWhileIdle, LoopbackPortal::Mode::kCloseWithoutAnswer,
       UploadFailure::kInterrupted, 2, 1},
      {"no answer in time", Connections::kKeepAlive, LoopbackPortal::Mode::kNeverAnswer,
       UploadFailure::kNoAnswerInTime, 1, 0},
      {"half an answer, then a reset", Connections::kResetMidAnswer, LoopbackPortal::Mode::kAnswer,
       UploadFailure::kNotAccepted, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Files files(2);
    LoopbackPortal portal;
    portal.SetConnections(c.connections);
    testing::FaultInjectionEnv env;
    env.HideSocketInput(true);
    ScopedEnv scoped(&env);
    HttpSession session;
    EXPECT_TRUE(files.Send(portal.BaseUrl(), 0, &session));
    portal.SetMode(c.second);
    UploadFailure failure = UploadFailure::kNone;
    EXPECT_EQ(files.Send(portal.BaseUrl(), 1, &session, &failure,
                         c.second == LoopbackPortal::Mode::kNeverAnswer ? quick : ShortWait()),
              c.failure == UploadFailure::kNone);
    EXPECT_EQ(failure, c.failure);
    std::vector<LoopbackPortal::Upload> uploads = portal.Uploads();
    ASSERT_EQ(uploads.size(), 2u);
    EXPECT_EQ(uploads[1].file_name, files.name(1));
    EXPECT_EQ(uploads[1].raw,
              ExpectedRequest(uploads[1].raw, LoopbackHost(portal), files.name(1), files.bytes(1)));
    EXPECT_EQ(portal.ConnectionCount(), c.connection_count);
    EXPECT_EQ(session.counts().retries, c.retries);
  }
}

// A new connection that dies before answering is the portal's answer to the request: it is not
// sent again.
TEST(HttpSessionTest, ANewConnectionThatDiesBeforeAnsweringIsNotTriedAgain) {
  Files files(1);
  LoopbackPortal portal;
  portal.SetMode(LoopbackPortal::Mode::kCloseWithoutAnswer);
  HttpSession session;
  UploadFailure failure = UploadFailure::kNone;
  EXPECT_FALSE(files.Send(portal.BaseUrl(), 0, &session, &failure));
  EXPECT_EQ(failure, UploadFailure::kInterrupted);
  EXPECT_EQ(portal.Uploads().size(), 1u);
  EXPECT_EQ(portal.ConnectionCount(), 1);
  EXPECT_EQ(session.counts().retries, 0);
}

// A portal (or a proxy) that answers more than it is asked: HTTP/1.x pairs answers with requests
// only by their order, so a second answer would become the next upload's verdict. Each stray
// here comes before the next request is complete, and none is ever taken for an acceptance;
// from the first one on, every upload goes on a new connection, closed after its answer.
TEST(HttpSessionTest, AnAnswerNobodyAskedForIsNeverAVerdict) {
  const std::string refusal = "{\"msg\":\"200\"}";
  const std::string acceptance =
      "HTTP/1.1 200 OK\r\nContent-Length: 13\r\nConnection: keep-alive\r\n\r\n{\"msg\":\"100\"}";
  struct Case {
    const char* name;
    int status;
    LoopbackPortal::Stray when;
  } cases[] = {
      {"a late acceptance after each refusal", 200, LoopbackPortal::Stray::kAfterAnswer},
      {"a late acceptance after each 204", 204, LoopbackPortal::Stray::kAfterAnswer},
      {"an acceptance right behind each refusal", 200, LoopbackPortal::Stray::kWithAnswer},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Files files(3);
    LoopbackPortal portal;
    portal.SetConnections(Connections::kKeepAlive);
    portal.SetAnswerBody(refusal);
    portal.SetAnswerStatus(c.status);
    portal.SetStray(c.when, acceptance);
    HttpSession session;
    for (int i = 0; i < 3; ++i) {
      UploadFailure failure = UploadFailure::kNone;
      EXPECT_FALSE(files.Send(portal.BaseUrl(), i, &session, &failure)) << i;
      EXPECT_EQ(failure, UploadFailure::kNotAccepted) << i;
      ASSERT_TRUE(portal.WaitForStrays(i + 1));
      if (i > 0) {
        EXPECT_TRUE(portal.WaitForOpenConnections(0)) << i << ": a connection was kept";
      }
    }
    std::vector<LoopbackPortal::Upload> uploads = portal.Uploads();
    ASSERT_EQ(uploads.size(), 3u);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(uploads[i].file_name, files.name(i));
      EXPECT_EQ(uploads[i].connection, i + 1);
    }
    EXPECT_EQ(session.counts().retries, 0);
  }
}

// The stray acceptance comes while a large file is still being written: the upload is not
// accepted, whatever follows; the next one goes on a new connection, closed after its answer.
TEST(HttpSessionTest, AnAnswerBeforeTheRequestIsCompleteRefusesTheUpload) {
  // Larger than what the socket buffers hold before the portal reads past the head, so the stray
  // is on its way before the last piece is written.
  Files files(2, 8 * 1024 * 1024);
  LoopbackPortal portal;
  portal.SetConnections(Connections::kKeepAlive);
  portal.SetAnswerBody("{\"msg\":\"200\"}");
  portal.SetStray(LoopbackPortal::Stray::kInRequest,
                  "HTTP/1.1 200 OK\r\nContent-Length: 13\r\n\r\n{\"msg\":\"100\"}");
  HttpSession session;
  UploadFailure failure = UploadFailure::kNone;
  EXPECT_FALSE(files.Send(portal.BaseUrl(), 0, &session, &failure));
  EXPECT_EQ(failure, UploadFailure::kNotAccepted);
  EXPECT_TRUE(portal.WaitForOpenConnections(0));
  EXPECT_EQ(portal.Uploads().size(), 0u);  // the request was given up part way

  portal.SetStray(LoopbackPortal::Stray::kNone, "");
  portal.SetAnswerBody("{\"msg\":\"100\"}");
  EXPECT_TRUE(files.Send(portal.BaseUrl(), 1, &session, &failure));
  EXPECT_TRUE(portal.WaitForOpenConnections(0)) << "a connection was kept";
  std::vector<LoopbackPortal::Upload> uploads = portal.Uploads();
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0].file_bytes, files.bytes(1));
  EXPECT_EQ(uploads[0].connection, 2);
}

// Without reuse, each upload has a connection of its own, closed after its answer, and the
// request is the same as ever.
TEST(HttpSessionTest, WithoutReuseEachUploadHasAConnectionOfItsOwn) {
  Files files(3);
  LoopbackPortal portal;
  portal.SetConnections(Connections::kKeepAlive);
  HttpSession session;
  session.SetConnectionReuse(false);
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(files.Send(portal.BaseUrl(), i, &session)) << i;
    EXPECT_TRUE(portal.WaitForOpenConnections(0)) << i << ": a connection was kept";
  }
  std::vector<LoopbackPortal::Upload> uploads = portal.Uploads();
  ASSERT_EQ(uploads.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(uploads[i].connection, i + 1);
    EXPECT_EQ(uploads[i].raw,
              ExpectedRequest(uploads[i].raw, LoopbackHost(portal), files.name(i), files.bytes(i)));
  }
}

// Looked up once for the run, and again only when the addresses looked up take no connection
// any more: the portal moved.
TEST(HttpSessionTest, ThePortalsNameIsLookedUpOnceAndAgainWhenItMoves) {
  Files files(4);
  auto first = std::make_unique<LoopbackPortal>();
  NamedPortalEnv env(first->port());
  ScopedEnv scoped(&env);
  HttpSession session;
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(files.Send("http://portal.example/", i, &session));
  EXPECT_EQ(first->ConnectionCount(), 3);
  EXPECT_EQ(env.lookups, 1);

  LoopbackPortal second;
  first.reset();
  env.port = second.port();
  EXPECT_TRUE(files.Send("http://portal.example/", 3, &session));
  EXPECT_EQ(second.Uploads().size(), 1u);
  EXPECT_EQ(env.lookups, 2);

  EXPECT_FALSE(files.Send("http://elsewhere.example/", 0, &session));
  EXPECT_EQ(env.lookups, 2);  // a name that does not resolve is not the portal's
}

TEST(HttpSessionTest, CloseEndsEveryConnection) {
  Files files(2);
  LoopbackPortal portal;
  portal.SetConnections(Connections::kKeepAlive);
  HttpSession session;
  EXPECT_TRUE(files.Send(portal.BaseUrl(), 0, &session));
  EXPECT_TRUE(portal.WaitForOpenConnections(1));
  EXPECT_EQ(portal.ConnectionCount(), 1);
  session.Close();
  EXPECT_TRUE(portal.WaitForOpenConnections(0));
  EXPECT_TRUE(files.Send(portal.BaseUrl(), 1, &session));  // a new one
  EXPECT_EQ(portal.ConnectionCount(), 2);
}

// A connection that answers every request after six minutes on a clock it moves itself: each
// request on a kept connection has the whole exchange bound of its own, as on a new one.
class SlowKeptConnectionEnv : public EnvWrapper {
 public:
  SlowKeptConnectionEnv() : EnvWrapper(Env::Default()) {}
  int64_t MonotonicMs() override { return now_ms; }
  std::vector<SocketAddress> Resolve(const std::string&, uint16_t, std::string*) override {
    return {SocketAddress{"portal"}};
  }
  std::unique_ptr<Socket> Connect(const SocketAddress&, std::string*) override {
    ++connections;
    return std::make_unique<SlowSocket>(this);
  }
  int64_t now_ms = 1000000;
  int connections = 0;

 private:
  class SlowSocket : public Socket {
   public:
    explicit SlowSocket(SlowKeptConnectionEnv* env) : env_(env) {}
    bool SendAll(const char*, size_t, int, std::string*) override {
      pending_ = "HTTP/1.1 200 OK\r\nContent-Length: 13\r\n\r\n{\"msg\":\"100\"}";
      return true;
    }
    int64_t Receive(char* buffer, size_t n, int timeout_ms, std::string* reason) override {
      if (pending_.empty()) {
        *reason = "nothing to read";
        return -1;
      }
      constexpr int kSixMinutes = 6 * 60 * 1000;
      if (timeout_ms < kSixMinutes) {  // the answer would come too late for this wait
        env_->now_ms += timeout_ms;
        *reason = "timed out";
        return -1;
      }
      env_->now_ms += kSixMinutes;
      n = std::min(n, pending_.size());
      pending_.copy(buffer, n);
      pending_.erase(0, n);
      return static_cast<int64_t>(n);
    }
    bool HasInput() override { return false; }

   private:
    SlowKeptConnectionEnv* env_;
    std::string pending_;
  };
};

TEST(HttpSessionTest, EachUploadOnAKeptConnectionHasTheWholeExchangeBound) {
  Files files(2);
  SlowKeptConnectionEnv env;
  ScopedEnv scoped(&env);
  HttpSession session;
  HttpOptions options;  // the program's own bounds: 90 s per wait, ten minutes per exchange
  options.wait_ms = kHttpExchangeMs;
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    UploadFailure failure = UploadFailure::kNone;
    EXPECT_TRUE(files.Send("http://portal.example/", i, &session, &failure, options));
    EXPECT_EQ(failure, UploadFailure::kNone);
  }
  EXPECT_EQ(env.connections, 1);
}

}  // namespace
}  // namespace velarix
