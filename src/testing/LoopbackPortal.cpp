/*
 * Runs a PortalServer with this object as its handler and answers each upload as the tests
 * configure it. Tests change the answer through setters that hold mutex_, while server threads
 * call OnHead, OnRequest and ConnectionClosed. Those calls record uploads and copy the settings
 * under the lock, then write to the connection with the lock released. The condition variable
 * changed_ wakes the Wait methods and any answer being held. The destructor releases held answers
 * before it stops the server, so no connection thread stays blocked while the server is joined.
 */
#include "testing/LoopbackPortal.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <thread>

namespace velarix::testing {

namespace {

// Gives the phrases for the statuses the tests use; any other status gets "Status", which appears
// only in the status line.
const char* ReasonPhrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 204:
      return "No Content";
    case 404:
      return "Not Found";
    case 500:
      return "Internal Server Error";
    default:
      return "Status";
  }
}

}  // namespace

LoopbackPortal::LoopbackPortal() { Start({}); }

LoopbackPortal::LoopbackPortal(const Tls& tls) : https_(true) {
  PortalServer::Options options;
  options.certificate_file = tls.certificate_file;
  options.key_file = tls.key_file;
  Start(options);
}

// A construction failure becomes a test failure instead of an exception, leaving server_ null and
// port_ 0; ConnectionCount, ResumedSessions and WaitForOpenConnections all accept a null server.
void LoopbackPortal::Start(PortalServer::Options options) {
  try {
    server_ = std::make_unique<PortalServer>(static_cast<PortalHandler*>(this), options);
    port_ = server_->port();
  } catch (const std::exception& e) {
    ADD_FAILURE() << "LoopbackPortal: " << e.what();
  }
}

// The release must come first: a thread waiting for held answers in OnRequest could otherwise keep
// the server's join from ever finishing.
LoopbackPortal::~LoopbackPortal() {
  ReleaseHeldAnswers();
  server_.reset();
}

std::string LoopbackPortal::BaseUrl() const {
  return std::string(https_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + "/";
}

// Each answer setter also switches back to kAnswer, so SetAnswerBody after SetRawAnswer returns to
// framed answers.
void LoopbackPortal::SetAnswerBody(std::string json) {
  std::lock_guard<std::mutex> lock(mutex_);
  body_ = std::move(json);
  mode_ = Mode::kAnswer;
}

void LoopbackPortal::SetAnswerStatus(int status) {
  std::lock_guard<std::mutex> lock(mutex_);
  status_ = status;
  mode_ = Mode::kAnswer;
}

void LoopbackPortal::SetRawAnswer(std::string raw) {
  std::lock_guard<std::mutex> lock(mutex_);
  raw_ = std::move(raw);
  mode_ = Mode::kRaw;
}

void LoopbackPortal::SetMode(Mode mode) {
  std::lock_guard<std::mutex> lock(mutex_);
  mode_ = mode;
}

void LoopbackPortal::SetConnections(Connections connections) {
  std::lock_guard<std::mutex> lock(mutex_);
  connection_policy_ = connections;
}

void LoopbackPortal::SetStray(Stray when, std::string raw) {
  std::lock_guard<std::mutex> lock(mutex_);
  stray_when_ = when;
  stray_ = std::move(raw);
}

bool LoopbackPortal::WaitForStrays(size_t count, int timeout_ms) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                           [&] { return strays_written_ >= count; });
}

// Clears the released flag, so a new hold takes effect even after an earlier ReleaseHeldAnswers.
void LoopbackPortal::HoldAnswersTo(std::string file_name) {
  std::lock_guard<std::mutex> lock(mutex_);
  held_file_name_ = std::move(file_name);
  held_answers_released_ = false;
}

// The flag stays true, so answers held later pass at once; notify_all wakes every OnRequest
// waiting on a hold.
void LoopbackPortal::ReleaseHeldAnswers() {
  std::lock_guard<std::mutex> lock(mutex_);
  held_answers_released_ = true;
  changed_.notify_all();
}

std::vector<LoopbackPortal::Upload> LoopbackPortal::Uploads() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return uploads_;
}

bool LoopbackPortal::WaitForUploads(size_t count, int timeout_ms) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                           [&] { return uploads_.size() >= count; });
}

// ConnectionClosed's notify makes this recheck the server's count; with no server, no connection
// counts as open.
bool LoopbackPortal::WaitForOpenConnections(int count, int timeout_ms) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] {
    return server_ == nullptr || server_->OpenConnections() <= count;
  });
}

// The lock is taken only after the write, so a slow write does not block other connections'
// threads on mutex_.
void LoopbackPortal::WriteStray(PortalConnection& connection, std::string_view bytes) {
  // Once the connection has failed, a write is no write at all; the count says it was tried.
  connection.Write(bytes);
  std::lock_guard<std::mutex> lock(mutex_);
  ++strays_written_;
  changed_.notify_all();
}

// Only notifies, so that WaitForOpenConnections looks at the server's count again.
void LoopbackPortal::ConnectionClosed(int) {
  std::lock_guard<std::mutex> lock(mutex_);
  changed_.notify_all();
}

Next LoopbackPortal::OnHead(const PortalRequest&, PortalConnection& connection) {
  std::string stray;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stray_when_ != Stray::kInRequest) return Next::kGoOn;
    stray = stray_;
  }
  WriteStray(connection, stray);
  return Next::kGoOn;
}

// Records the upload and builds the answer under the lock, then writes with the lock released.
// Settings changed after this point apply only to later requests.
Next LoopbackPortal::OnRequest(const PortalRequest& request, PortalConnection& connection) {
  Upload upload;
  ParseUploadRequest(request.raw, &upload);
  upload.connection = request.connection;
  Mode mode;
  Connections policy;
  bool held;
  std::string answer;
  Stray stray_when;
  std::string stray;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    mode = mode_;
    policy = connection_policy_;
    stray_when = stray_when_;
    stray = stray_;
    // A request is held when the mode holds every answer, or when its form's file name matches the
    // name given to HoldAnswersTo.
    held = mode == Mode::kHoldAnswer ||
           (!held_file_name_.empty() && upload.file_name == held_file_name_);
    // The upload is stored before any hold, so WaitForUploads sees it while its answer is still
    // held back.
    uploads_.push_back(std::move(upload));
    changed_.notify_all();
    if (mode == Mode::kRaw) {
      answer = raw_;
    } else {
      // With status 404 and the default body this builds "HTTP/1.1 404 Not Found", then
      // "Content-Length: 13", "Connection: close" and the body.
      answer = "HTTP/1.1 " + std::to_string(status_) + " " + ReasonPhrase(status_) + "\r\n";
      if (status_ != 204) {
        answer +=
            "Content-Type: application/json\r\nContent-Length: " + std::to_string(body_.size()) +
            "\r\n";
      }
      answer += std::string("Connection: ") +
                (policy == Connections::kCloseAfterAnswer ? "close" : "keep-alive") + "\r\n\r\n";
      if (status_ != 204) answer += body_;
    }
  }

  switch (mode) {
    case Mode::kHoldAnswer:
    case Mode::kAnswer:
      if (held) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return held_answers_released_; });
      }
      // request.number above 1 means a later request on a kept connection: half the answer, then
      // the reset.
      if (policy == Connections::kResetMidAnswer && request.number > 1) {
        connection.Write(answer.substr(0, answer.size() / 2));
        connection.Reset();
        return Next::kClose;
      }
      if (stray_when == Stray::kWithAnswer) {
        WriteStray(connection, answer + stray);
      } else if (stray_when == Stray::kBeforeNextAnswer && request.number > 1) {
        WriteStray(connection, stray + answer);
      } else if (!connection.Write(answer)) {
        return Next::kClose;
      }
      if (stray_when == Stray::kAfterAnswer) {
        // Late enough that the client has read the answer before, as a proxy's would be.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        WriteStray(connection, stray);
      }
      // kCloseWhileIdle has already promised keep-alive in its header and closes anyway.
      return policy == Connections::kCloseAfterAnswer || policy == Connections::kCloseWhileIdle
                 ? Next::kClose
                 : Next::kGoOn;
    case Mode::kRaw:
      connection.Write(answer);
      return Next::kClose;
    case Mode::kNeverAnswer:
      connection.WaitForClose();
      return Next::kClose;
    case Mode::kCloseWithoutAnswer:
      return Next::kClose;
    // With no Content-Length, the client can only find the body's end at a close, so 64 KiB blocks
    // go out until a write fails.
    case Mode::kEndlessAnswer: {
      if (!connection.Write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n")) {
        return Next::kClose;
      }
      std::string block(65536, ' ');
      while (connection.Write(block)) {
      }
      return Next::kClose;
    }
  }
  return Next::kClose;
}

}  // namespace velarix::testing
