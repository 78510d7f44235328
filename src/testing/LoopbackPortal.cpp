#include "testing/LoopbackPortal.h"

#include <gtest/gtest.h>

#include <charconv>
#include <chrono>

#include "platform/Text.h"
#include "testing/LoopbackTls.h"

namespace velarix::testing {

namespace {

// The value of header `name` in a request head (lines after the first), or empty.
std::string HeaderValue(std::string_view head, std::string_view name) {
  size_t pos = head.find("\r\n");
  while (pos != std::string_view::npos && pos + 2 < head.size()) {
    size_t start = pos + 2;
    size_t end = head.find("\r\n", start);
    std::string_view line = head.substr(start, end == std::string_view::npos ? end : end - start);
    if (line.size() > name.size() && line[name.size()] == ':' && StartsWithNoCase(line, name)) {
      std::string_view value = line.substr(name.size() + 1);
      while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
      return std::string(value);
    }
    pos = end;
  }
  return {};
}

// The quoted parameter `param` (e.g. "name") of a Content-Disposition line.
std::string DispositionParameter(std::string_view headers, std::string_view param) {
  std::string needle = "; " + std::string(param) + "=\"";
  size_t start = headers.find(needle);
  if (start == std::string_view::npos) return {};
  start += needle.size();
  size_t end = headers.find('"', start);
  return std::string(headers.substr(start, end == std::string_view::npos ? end : end - start));
}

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

bool ParseUploadRequest(const std::string& raw, LoopbackPortal::Upload* upload) {
  upload->raw = raw;
  size_t head_end = raw.find("\r\n\r\n");
  if (head_end == std::string::npos) return false;
  std::string_view head(raw.data(), head_end);
  size_t first_space = head.find(' ');
  size_t second_space = head.find(' ', first_space + 1);
  if (first_space == std::string_view::npos || second_space == std::string_view::npos) return false;
  upload->target = std::string(head.substr(first_space + 1, second_space - first_space - 1));

  std::string content_type = HeaderValue(head, "Content-Type");
  size_t b = content_type.find("boundary=");
  if (b == std::string::npos) return false;
  std::string delimiter = "--" + content_type.substr(b + 9);
  std::string_view body(raw.data() + head_end + 4, raw.size() - head_end - 4);

  if (body.substr(0, delimiter.size()) != delimiter) return false;
  size_t pos = delimiter.size();
  for (;;) {
    if (body.substr(pos, 2) == "--") return true;
    if (body.substr(pos, 2) != "\r\n") return false;
    pos += 2;
    size_t headers_end = body.find("\r\n\r\n", pos);
    if (headers_end == std::string_view::npos) return false;
    std::string_view headers = body.substr(pos, headers_end - pos);
    size_t content_start = headers_end + 4;
    size_t next = body.find("\r\n" + delimiter, content_start);
    if (next == std::string_view::npos) return false;
    std::string_view content = body.substr(content_start, next - content_start);
    std::string name = DispositionParameter(headers, "name");
    if (name == "key") {
      upload->key = std::string(content);
    } else if (name == "file") {
      upload->file_name = DispositionParameter(headers, "filename");
      // The client ends a file with two CR LF pairs; the first belongs to the content.
      if (content.size() >= 2 && content.substr(content.size() - 2) == "\r\n") {
        content.remove_suffix(2);
      }
      upload->file_bytes = std::string(content);
    }
    pos = next + 2 + delimiter.size();
  }
}

// One accepted connection, plain or TLS. Every wait also watches the portal's waker, so a
// client that stalls never keeps the destructor waiting.
class LoopbackPortal::Connection {
 public:
  Connection(SocketHandle socket, const Waker& waker, ServerTlsContext* tls)
      : socket_(socket), waker_(waker) {
    // A safety net against a client that stops in the middle of a TLS record.
    SetIoTimeout(socket_, 10000);
    if (tls != nullptr) {
      session_ = tls->Accept(socket_);
      failed_ = session_ == nullptr;
    }
  }
  ~Connection() {
    session_.reset();
    CloseSocket(socket_);
  }

  bool failed() const { return failed_; }
  bool resumed() const { return session_ != nullptr && session_->Resumed(); }

  // What the client sent and no request has taken yet.
  std::string buffer;

  // Ends the connection with a TCP reset instead of an orderly close.
  void Reset() {
    if (session_ != nullptr) session_->Abandon();
    session_.reset();
    ResetConnection(socket_);
    socket_ = kNoSocket;
    failed_ = true;
  }

  // Waits for data or the wake signal. Returns the bytes read, 0 at the end, -1 when woken or
  // on failure.
  int64_t Read(char* buffer, size_t n) {
    if (failed_) return -1;
    if (session_ == nullptr || !session_->Pending()) {
      if (!WaitFor(false)) return -1;
    }
    int64_t got = session_ != nullptr ? session_->Read(buffer, n) : ReceiveSome(socket_, buffer, n);
    if (got < 0) failed_ = true;
    return got;
  }

  bool Write(std::string_view data) {
    while (!data.empty() && !failed_) {
      if (!WaitFor(true)) return false;
      int64_t sent = session_ != nullptr ? session_->Write(data.data(), data.size())
                                         : SendSome(socket_, data.data(), data.size());
      if (sent < 0) {
        failed_ = session_ != nullptr;
        return false;
      }
      data.remove_prefix(static_cast<size_t>(sent));
    }
    return !failed_;
  }

  // Holds the connection until the client closes it or the portal stops.
  void WaitForClose() {
    char buffer[4096];
    while (Read(buffer, sizeof buffer) > 0) {
    }
  }

 private:
  bool WaitFor(bool for_writing) {
    return WaitReady(socket_, for_writing, waker_.handle(), -1) == 1;
  }

  SocketHandle socket_;
  const Waker& waker_;
  std::unique_ptr<ServerTlsSession> session_;
  bool failed_ = false;
};

LoopbackPortal::LoopbackPortal() { Start(); }

LoopbackPortal::LoopbackPortal(const Tls& tls)
    : tls_(ServerTlsContext::Load(tls.certificate_file, tls.key_file)), https_(true) {
  Start();
}

void LoopbackPortal::Start() {
  listener_ = ListenOnLoopback(&port_, 16);
  if (listener_ == kNoSocket) ADD_FAILURE() << "LoopbackPortal: cannot listen on 127.0.0.1";
  if (waker_.handle() == kNoSocket) ADD_FAILURE() << "LoopbackPortal: cannot make a waker";
  thread_ = std::thread([this] { Serve(); });
}

LoopbackPortal::~LoopbackPortal() {
  ReleaseHeldAnswers();
  waker_.Wake();
  thread_.join();
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    threads.swap(connection_threads_);
  }
  for (std::thread& t : threads) t.join();
  CloseSocket(listener_);
}

std::string LoopbackPortal::BaseUrl() const {
  return std::string(https_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + "/";
}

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

void LoopbackPortal::HoldAnswersTo(std::string file_name) {
  std::lock_guard<std::mutex> lock(mutex_);
  held_file_name_ = std::move(file_name);
  held_answers_released_ = false;
}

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

bool LoopbackPortal::WaitForOpenConnections(int count, int timeout_ms) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                           [&] { return open_connections_ <= count; });
}

void LoopbackPortal::Serve() {
  for (;;) {
    if (WaitReady(listener_, false, waker_.handle(), -1) != 1) return;
    SocketHandle socket = AcceptConnection(listener_);
    if (socket == kNoSocket) continue;
    const int number = ++connections_;
    std::lock_guard<std::mutex> lock(mutex_);
    ++open_connections_;
    connection_threads_.emplace_back([this, socket, number] {
      HandleConnection(socket, number);
      std::lock_guard<std::mutex> lock(mutex_);
      --open_connections_;
      changed_.notify_all();
    });
  }
}

void LoopbackPortal::HandleConnection(SocketHandle socket, int number) {
  Connection connection(socket, waker_, https_ ? tls_.get() : nullptr);
  if (connection.failed()) return;
  if (connection.resumed()) ++resumed_;
  for (int request = 1; HandleRequest(connection, number, request); ++request) {
  }
}

bool LoopbackPortal::HandleRequest(Connection& connection, int number, int request) {
  // The request: the head up to the empty line, then Content-Length bytes of body. What the
  // client sent behind it stays for the next request.
  std::string& raw = connection.buffer;
  char buffer[65536];
  size_t head_end = std::string::npos;
  size_t wanted = 0;
  Stray stray_when;
  std::string stray;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stray_when = stray_when_;
    stray = stray_;
  }
  // Once the connection has failed, a write is no write at all; the count says it was tried.
  const auto write_stray = [&](std::string_view bytes) {
    connection.Write(bytes);
    std::lock_guard<std::mutex> lock(mutex_);
    ++strays_written_;
    changed_.notify_all();
  };
  for (;;) {
    if (head_end == std::string::npos) {
      head_end = raw.find("\r\n\r\n");
      if (head_end != std::string::npos) {
        std::string length = HeaderValue(std::string_view(raw.data(), head_end), "Content-Length");
        size_t body_length = 0;
        std::from_chars(length.data(), length.data() + length.size(), body_length);
        wanted = head_end + 4 + body_length;
        if (stray_when == Stray::kInRequest) write_stray(stray);
      }
    }
    if (head_end != std::string::npos && raw.size() >= wanted) break;
    int64_t got = connection.Read(buffer, sizeof buffer);
    if (got <= 0) return false;  // the client left, before a request or in the middle of one
    raw.append(buffer, static_cast<size_t>(got));
  }

  Upload upload;
  ParseUploadRequest(raw.substr(0, wanted), &upload);
  upload.connection = number;
  raw.erase(0, wanted);
  Mode mode;
  Connections policy;
  bool held;
  std::string answer;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    mode = mode_;
    policy = connection_policy_;
    held = mode == Mode::kHoldAnswer ||
           (!held_file_name_.empty() && upload.file_name == held_file_name_);
    uploads_.push_back(std::move(upload));
    changed_.notify_all();
    if (mode == Mode::kRaw) {
      answer = raw_;
    } else {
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
      if (policy == Connections::kResetMidAnswer && request > 1) {
        connection.Write(answer.substr(0, answer.size() / 2));
        connection.Reset();
        return false;
      }
      if (stray_when == Stray::kWithAnswer) {
        write_stray(answer + stray);
      } else if (!connection.Write(answer)) {
        return false;
      }
      if (stray_when == Stray::kAfterAnswer) {
        // Late enough that the client has read the answer before, as a proxy's would be.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        write_stray(stray);
      }
      return policy != Connections::kCloseAfterAnswer && policy != Connections::kCloseWhileIdle;
    case Mode::kRaw:
      connection.Write(answer);
      return false;
    case Mode::kNeverAnswer:
      connection.WaitForClose();
      return false;
    case Mode::kCloseWithoutAnswer:
      return false;
    case Mode::kEndlessAnswer: {
      if (!connection.Write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n")) {
        return false;
      }
      std::string block(65536, ' ');
      while (connection.Write(block)) {
      }
      return false;
    }
  }
  return false;
}

}  // namespace velarix::testing
