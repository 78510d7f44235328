// An in-process stand-in for the portal: a PortalServer on 127.0.0.1 with an ephemeral port, each
// connection served by a thread of its own. It records every request it receives and answers it
// as configured, so tests can check the exact bytes that left the client.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "testing/PortalServer.h"
#include "testing/UploadRequest.h"

namespace velarix::testing {

class LoopbackPortal : private PortalHandler {
 public:
  // How later connections are answered.
  enum class Mode : uint8_t {
    kAnswer,              // status and body of SetAnswerStatus/SetAnswerBody (the default)
    kRaw,                 // the bytes of SetRawAnswer, as they are
    kNeverAnswer,         // read the request, then hold the connection open until destroyed
    kCloseWithoutAnswer,  // read the request, then close
    kEndlessAnswer,       // a head without Content-Length, then body bytes until the client leaves
    kHoldAnswer,          // read the request, then answer as kAnswer once ReleaseHeldAnswers()
  };

  // What becomes of a connection once a request on it has been answered (kAnswer and
  // kHoldAnswer; the other modes end the connection their own way).
  enum class Connections : uint8_t {
    kCloseAfterAnswer,  // "Connection: close", then closed (the default)
    kKeepAlive,         // "Connection: keep-alive", then open for the next request
    kCloseWhileIdle,    // answered as kKeepAlive, then closed at once, as an idle limit would
    kResetMidAnswer,    // as kKeepAlive, but a connection's second request gets half an answer
                        // and a TCP reset
  };

  // A second answer that no request asked for, written on the connection of each request
  // answered as kAnswer or kHoldAnswer answer (a portal, or a proxy in front of it, gone wrong).
  enum class Stray : uint8_t {
    kNone,         // (the default)
    kWithAnswer,   // right behind the answer, in the same write
    kAfterAnswer,  // a few milliseconds after the answer
    kInRequest,    // as soon as the request's head has arrived, before the rest is read
    kBeforeNextAnswer,  // in front of the answer to the connection's next request: a portal one
                        // answer behind, whose late answer comes only once that request is whole
  };

  // Certificate and key (PEM files) for an https portal. Linux only: the Windows build has no TLS
  // server of its own.
  struct Tls {
    std::string certificate_file;
    std::string key_file;
  };

  LoopbackPortal();  // listening when constructed; the test fails when it cannot
  explicit LoopbackPortal(const Tls& tls);
  ~LoopbackPortal() override;  // stops and joins
  LoopbackPortal(const LoopbackPortal&) = delete;
  LoopbackPortal& operator=(const LoopbackPortal&) = delete;

  std::string BaseUrl() const;  // "http://127.0.0.1:<port>/" ("https://" with Tls)
  uint16_t port() const { return port_; }

  // Answer given to every later upload; default "{\"msg\":\"100\"}" with status 200. A 204
  // answer has no body.
  void SetAnswerBody(std::string json);
  void SetAnswerStatus(int status);
  // A raw answer (head and body) sent as is, for framing tests.
  void SetRawAnswer(std::string raw);
  void SetMode(Mode mode);
  void SetConnections(Connections connections);
  // Writes raw (head and body) as a stray answer to every later request, at the moment given.
  void SetStray(Stray when, std::string raw);
  // Waits at most timeout_ms until count stray answers have been written (or tried: the client
  // may have gone); false if they have not.
  bool WaitForStrays(size_t count, int timeout_ms = 10000) const;
  // Holds the answers to the uploads of a file of this name (the form's file name) as kHoldAnswer
  // holds every answer; an empty name holds none.
  void HoldAnswersTo(std::string file_name);
  // Lets the held answers go, and every later one at once.
  void ReleaseHeldAnswers();

  using Upload = UploadRequest;
  std::vector<Upload> Uploads() const;  // thread-safe copy, in arrival order
  // Waits at most timeout_ms until count uploads have arrived; false if they have not.
  bool WaitForUploads(size_t count, int timeout_ms = 10000) const;
  // Connections accepted so far, including those that sent no complete request.
  int ConnectionCount() const { return server_ != nullptr ? server_->ConnectionCount() : 0; }
  // Waits at most timeout_ms until at most count connections are open (the client may take a
  // moment to close, the server a moment to see it); false if more stay open.
  bool WaitForOpenConnections(int count, int timeout_ms = 10000) const;
  // TLS connections that resumed a session the portal gave out before.
  int ResumedSessions() const { return server_ != nullptr ? server_->ResumedSessions() : 0; }

 private:
  void Start(PortalServer::Options options);
  // Writes a stray answer, and counts it even when the client has gone.
  void WriteStray(PortalConnection& connection, std::string_view bytes);

  void ConnectionClosed(int connection) override;
  Next OnHead(const PortalRequest& request, PortalConnection& connection) override;
  Next OnRequest(const PortalRequest& request, PortalConnection& connection) override;

  bool https_ = false;
  uint16_t port_ = 0;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;  // an upload arrived, a connection closed, answers
                                             // were released, a stray was written
  // Guarded by mutex_:
  bool held_answers_released_ = false;
  std::string held_file_name_;
  Mode mode_ = Mode::kAnswer;
  Connections connection_policy_ = Connections::kCloseAfterAnswer;
  int status_ = 200;
  std::string body_ = "{\"msg\":\"100\"}";
  std::string raw_;
  Stray stray_when_ = Stray::kNone;
  std::string stray_;
  size_t strays_written_ = 0;
  std::vector<Upload> uploads_;

  // Last: destroyed first, while what its handler's calls use is still there.
  std::unique_ptr<PortalServer> server_;
};

}  // namespace velarix::testing
