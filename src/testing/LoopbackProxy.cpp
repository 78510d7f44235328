#include "testing/LoopbackProxy.h"

#include <atomic>
#include <charconv>
#include <stdexcept>
#include <string_view>

#include "platform/Text.h"
#include "testing/PortalServer.h"

namespace velarix::testing {

namespace {

// A client whose head grows past this many bytes without its blank line is dropped.
constexpr size_t kMostHeadBytes = 64 * 1024;
// How often a tunnel's direction looks whether the other one has ended.
constexpr int kTunnelLookMs = 50;

// Uses standard Base64 with padding; "a:b" becomes "YTpi". It builds the expected
// Proxy-Authorization value for comparison.
std::string Base64(std::string_view bytes) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  uint32_t value = 0;
  int bits = 0;
  for (unsigned char c : bytes) {
    value = value << 8 | c;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out += kAlphabet[(value >> bits) & 63];
    }
  }
  // The bits left over are padded with zeros on the right: "a" leaves 2 bits after "Y", which give
  // "Q", and then "==" follows, making "YQ==".
  if (bits > 0) out += kAlphabet[(value << (6 - bits)) & 63];
  while (out.size() % 4 != 0) out += '=';
  return out;
}

// Sends all of data, waiting for room; false once the peer has gone or the proxy stops.
bool SendAll(SocketHandle socket, std::string_view data, const Waker& waker) {
  while (!data.empty()) {
    // Any result of WaitReady other than 1 ends the send with false; partial sends loop until all
    // of data has gone.
    if (WaitReady(socket, true, waker.handle(), -1) != 1) return false;
    const int64_t sent = SendSome(socket, data.data(), data.size());
    if (sent < 0) return false;
    data.remove_prefix(static_cast<size_t>(sent));
  }
  return true;
}

// The text serves as both the reason phrase and the body. Every error answer says Connection:
// close, and ServeRequest then ends the connection.
std::string Answer(int status, std::string_view text, std::string_view extra_headers = "") {
  const std::string body = "<html><body>" + std::string(text) + "</body></html>";
  return "HTTP/1.1 " + std::to_string(status) + " " + std::string(text) + "\r\n" +
         std::string(extra_headers) +
         "Content-Type: text/html\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

const char* StatusText(int status) {
  switch (status) {
    case 403:
      return "Forbidden";
    case 407:
      return "Proxy Authentication Required";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    default:
      return "Refused";
  }
}

// "host:port" or "[v6]:port"; false when it is neither.
bool SplitAuthority(std::string_view text, std::string* host, uint16_t* port) {
  // Searching for the last colon keeps an IPv6 address whole: "[::1]:8080" gives host "::1" and
  // port 8080. A port of 0, above 65535, empty or followed by other characters is rejected.
  size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return false;
  std::string_view name = text.substr(0, colon);
  if (name.size() > 1 && name.front() == '[' && name.back() == ']') {
    name = name.substr(1, name.size() - 2);
  }
  std::string_view digits = text.substr(colon + 1);
  unsigned value = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size() || value == 0 || value > 65535) {
    return false;
  }
  *host = std::string(name);
  *port = static_cast<uint16_t>(value);
  return true;
}

// A header line's name is one of names.
bool OneOf(std::string_view line, std::initializer_list<std::string_view> names) {
  for (std::string_view name : names) {
    // The name must be followed directly by ':', and it is compared without regard to case, so
    // "Connection-Id:" does not match "Connection".
    if (line.size() > name.size() && line[name.size()] == ':' && StartsWithNoCase(line, name)) {
      return true;
    }
  }
  return false;
}

// The header lines of a head (after its first line), each without its CR LF.
std::vector<std::string_view> HeaderLines(std::string_view head) {
  std::vector<std::string_view> lines;
  size_t pos = head.find("\r\n");
  // Each pass takes the text between one CR LF and the next; the last line runs to the end of
  // head, and empty lines are skipped.
  while (pos != std::string_view::npos && pos + 2 <= head.size()) {
    const size_t start = pos + 2;
    const size_t end = head.find("\r\n", start);
    std::string_view line = head.substr(start, end == std::string_view::npos ? end : end - start);
    if (!line.empty()) lines.push_back(line);
    pos = end;
  }
  return lines;
}

// A missing or unparsable Content-Length counts as 0, so such a request is taken to have no body.
size_t ContentLength(std::string_view head) {
  const std::string value = HeaderValue(head, "Content-Length");
  size_t length = 0;
  std::from_chars(value.data(), value.data() + value.size(), length);
  return length;
}

}  // namespace

// One client connection and what it sent that no request has taken yet.
class LoopbackProxy::Client {
 public:
  Client(SocketHandle socket, const Waker& waker) : socket(socket), waker_(waker) {
    SetNoDelay(socket);
  }
  ~Client() { CloseSocket(socket); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Reads more into buffer; false when the client closed or failed, or the proxy stops.
  bool Fill() {
    // Any result other than 1 from the wait counts as a stop, and a receive of zero or fewer bytes
    // counts as a close. Bytes received are appended, so a later head or a tunnel still gets any
    // excess.
    if (WaitReady(socket, false, waker_.handle(), -1) != 1) return false;
    char block[65536];
    const int64_t got = ReceiveSome(socket, block, sizeof block);
    if (got <= 0) return false;
    buffer.append(block, static_cast<size_t>(got));
    return true;
  }
  bool Write(std::string_view data) { return SendAll(socket, data, waker_); }

  SocketHandle socket;
  std::string buffer;

 private:
  const Waker& waker_;
};

// The waker is checked before listening, since every later wait depends on it. The accept thread
// starts last, once listener_ and port_ are set.
LoopbackProxy::LoopbackProxy(Options options) : options_(std::move(options)) {
  if (waker_.handle() == kNoSocket) throw std::runtime_error("cannot make a waker");
  listener_ = ListenOnLoopback(&port_, 16);
  if (listener_ == kNoSocket) {
    throw std::runtime_error("cannot listen on 127.0.0.1: " + LastSocketError());
  }
  accept_thread_ = std::thread([this] { Accept(); });
}

// The accept thread is joined first, so no new worker appears. The workers are then moved out
// under the lock and joined outside it, because Serve takes mutex_ to mark itself done; joining
// while holding the lock could block forever.
LoopbackProxy::~LoopbackProxy() {
  waker_.Wake();
  accept_thread_.join();
  std::list<Worker> workers;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    workers.swap(workers_);
  }
  for (Worker& worker : workers) worker.thread.join();
  CloseSocket(listener_);
}

// The user and password go into the URL as they are, with no escaping.
std::string LoopbackProxy::Url(const std::string& user, const std::string& password) const {
  std::string url = "http://";
  if (!user.empty()) url += user + ":" + password + "@";
  return url + "127.0.0.1:" + std::to_string(port_);
}

std::vector<std::string> LoopbackProxy::Heads() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return heads_;
}

// Finished workers are joined and removed only here, when a new connection arrives; a std::list
// keeps the iterators of the remaining workers valid.
void LoopbackProxy::Accept() {
  for (;;) {
    if (WaitReady(listener_, false, waker_.handle(), -1) != 1) return;
    SocketHandle socket = AcceptConnection(listener_);
    if (socket == kNoSocket) continue;
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = workers_.begin(); it != workers_.end();) {
      if (!it->done) {
        ++it;
        continue;
      }
      it->thread.join();
      it = workers_.erase(it);
    }
    ++connections_;
    // The list entry is created before its thread starts, so the thread gets an iterator to its
    // own Worker.
    auto worker = workers_.emplace(workers_.end());
    worker->thread = std::thread([this, socket, worker] { Serve(socket, worker); });
  }
}

// The inner scope closes the client socket before done is set, so a worker that has been joined
// never still holds a connection.
void LoopbackProxy::Serve(SocketHandle socket, std::list<Worker>::iterator worker) {
  {
    Client client(socket, waker_);
    while (ServeRequest(client)) {
    }
  }
  std::lock_guard<std::mutex> lock(mutex_);
  worker->done = true;
}

// Returns whether the connection stays open for another request. Bytes after the head stay in
// client.buffer, where they serve as the body or as the start of a tunnel.
bool LoopbackProxy::ServeRequest(Client& client) {
  size_t end;
  while ((end = client.buffer.find("\r\n\r\n")) == std::string::npos) {
    if (client.buffer.size() > kMostHeadBytes || !client.Fill()) return false;
  }
  const std::string head = client.buffer.substr(0, end);
  client.buffer.erase(0, end + 4);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    heads_.push_back(head);
  }
  // The request line needs two spaces; "GET /x HTTP/1.1" gives method "GET", target "/x" and
  // version "HTTP/1.1".
  const std::string_view line = std::string_view(head).substr(0, head.find("\r\n"));
  const size_t first_space = line.find(' ');
  const size_t second_space = line.find(' ', first_space + 1);
  if (first_space == std::string_view::npos || second_space == std::string_view::npos) {
    client.Write(Answer(400, "Bad Request"));
    return false;
  }
  const std::string method(line.substr(0, first_space));
  const std::string target(line.substr(first_space + 1, second_space - first_space - 1));
  const std::string version(line.substr(second_space + 1));

  // A refusal goes as soon as the head is in, as a proxy answers before the body has come; the
  // body is read all the same before the close, so that the answer is not lost to a reset.
  const auto refuse = [&](const std::string& answer) {
    client.Write(answer);
    const size_t length = ContentLength(head);
    while (client.buffer.size() < length && client.Fill()) {
    }
    return false;
  };
  // A proxy that asks for another scheme takes no Basic credentials at all.
  if (!options_.user.empty() && (options_.auth_scheme != "Basic" ||
                                 HeaderValue(head, "Proxy-Authorization") !=
                                     "Basic " + Base64(options_.user + ":" + options_.password))) {
    // The 407 names the configured scheme; only Basic gets a realm.
    return refuse(Answer(407, StatusText(407),
                         "Proxy-Authenticate: " + options_.auth_scheme +
                             (options_.auth_scheme == "Basic" ? " realm=\"proxy\"" : "") + "\r\n"));
  }
  // A nonzero refuse_status refuses every request that got past the credential check.
  if (options_.refuse_status != 0) {
    return refuse(Answer(options_.refuse_status, StatusText(options_.refuse_status)));
  }

  if (method == "CONNECT") {
    // close_on_connect drops the client without any answer at all.
    if (options_.close_on_connect) return false;
    std::string host;
    uint16_t port = 0;
    if (!SplitAuthority(target, &host, &port)) {
      client.Write(Answer(400, "Bad Request"));
      return false;
    }
    const SocketHandle upstream = Reach(client, host, port);
    if (upstream == kNoSocket) return false;
    ++tunnels_;
    // The 200 goes out only after upstream is reached; when the tunnel ends, the connection ends
    // with it.
    if (client.Write("HTTP/1.1 200 Connection established\r\n\r\n")) Tunnel(client, upstream);
    CloseSocket(upstream);
    return false;
  }

  // A request in absolute form: its body, then one connection to the server for it.
  if (!StartsWithNoCase(target, "http://")) {
    client.Write(Answer(400, "Bad Request"));
    return false;
  }
  const std::string_view rest = std::string_view(target).substr(7);
  const size_t slash = rest.find('/');
  const std::string path = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
  std::string host;
  uint16_t port = 80;
  std::string_view authority = rest.substr(0, slash);
  if (authority.find(':') == std::string_view::npos || authority.back() == ']') {
    host = std::string(authority);
  } else if (!SplitAuthority(authority, &host, &port)) {
    client.Write(Answer(400, "Bad Request"));
    return false;
  }
  // The whole body is read before any upstream connection is made.
  const size_t length = ContentLength(head);
  while (client.buffer.size() < length) {
    if (!client.Fill()) return false;
  }
  const std::string body = client.buffer.substr(0, length);
  client.buffer.erase(0, length);

  const std::string connection = HeaderValue(head, "Connection");
  // Under HTTP/1.1 the client is kept unless its Connection header contains "close"; under other
  // versions it is kept only when the header starts with "keep-alive".
  const bool keep_client = version == "HTTP/1.1" ? connection.find("close") == std::string::npos
                                                 : StartsWithNoCase(connection, "keep-alive");
  std::string upstream_head = method + " " + path + " " + version;
  for (std::string_view header : HeaderLines(head)) {
    // Proxy and hop-by-hop headers are dropped, and "Connection: close" is added so that the
    // server ends its answer by closing, which Forward can wait for.
    if (OneOf(header, {"Proxy-Authorization", "Proxy-Connection", "Connection", "Keep-Alive"})) {
      continue;
    }
    upstream_head += "\r\n" + std::string(header);
  }
  upstream_head += "\r\nConnection: close";
  const SocketHandle upstream = Reach(client, host, port);
  if (upstream == kNoSocket) return false;
  const bool go_on = Forward(client, upstream, upstream_head, body, keep_client);
  CloseSocket(upstream);
  return go_on && !options_.close_while_idle;
}

SocketHandle LoopbackProxy::Reach(Client& client, const std::string& host, uint16_t port) {
  if (options_.unknown_names.count(host) != 0) {
    client.Write(Answer(502, "Bad Gateway"));
    return kNoSocket;
  }
  const SocketHandle upstream = ConnectToLoopback(port);
  if (upstream == kNoSocket) {
    client.Write(Answer(502, "Bad Gateway"));
    return kNoSocket;
  }
  SetNoDelay(upstream);
  return upstream;
}

void LoopbackProxy::Tunnel(Client& client, SocketHandle upstream) {
  std::atomic<bool> ended{false};
  // Each direction ends at its source's close or failure, or the proxy's stop, and then ends
  // the other within one look.
  const auto relay = [this, &ended](SocketHandle from, SocketHandle to) {
    char block[65536];
    while (!ended.load()) {
      const int ready = WaitReady(from, false, waker_.handle(), kTunnelLookMs);
      // A negative result ends this direction; 0 means the look timed out, and the loop checks
      // whether the other direction has ended.
      if (ready < 0) break;
      if (ready == 0) continue;
      const int64_t got = ReceiveSome(from, block, sizeof block);
      if (got <= 0 || !SendAll(to, std::string_view(block, static_cast<size_t>(got)), waker_)) {
        break;
      }
    }
    ended = true;
  };
  // Bytes the client sent right behind its CONNECT head reach upstream first, before either relay
  // starts.
  if (!client.buffer.empty() && !SendAll(upstream, client.buffer, waker_)) return;
  client.buffer.clear();
  // A second thread carries upstream to client while this one carries client to upstream; both
  // share ended.
  std::thread back([&] { relay(upstream, client.socket); });
  relay(client.socket, upstream);
  back.join();
}

bool LoopbackProxy::Forward(Client& client, SocketHandle upstream, const std::string& head,
                            const std::string& body, bool keep_client) {
  if (!SendAll(upstream, head + "\r\n\r\n" + body, waker_)) {
    client.Write(Answer(502, "Bad Gateway"));
    return false;
  }
  // The server's answer: its head, then Content-Length bytes, or everything to its close.
  std::string answer;
  char block[65536];
  size_t head_end = std::string::npos;
  size_t wanted = std::string::npos;
  for (;;) {
    if (head_end == std::string::npos) {
      head_end = answer.find("\r\n\r\n");
      if (head_end != std::string::npos) {
        const std::string_view answer_head = std::string_view(answer).substr(0, head_end);
        const std::string_view status_line = answer_head.substr(0, answer_head.find("\r\n"));
        // A 204 or 304 ends at its head. Otherwise Content-Length fixes the end, and without it
        // wanted stays npos and reading goes on until the server closes.
        const bool bodiless = status_line.find(" 204") != std::string_view::npos ||
                              status_line.find(" 304") != std::string_view::npos;
        if (bodiless) {
          wanted = head_end + 4;
        } else if (!HeaderValue(answer_head, "Content-Length").empty()) {
          wanted = head_end + 4 + ContentLength(answer_head);
        }
      }
    }
    if (wanted != std::string::npos && answer.size() >= wanted) break;
    // When the proxy is stopping, the client gets no answer at all.
    if (WaitReady(upstream, false, waker_.handle(), -1) != 1) return false;
    const int64_t got = ReceiveSome(upstream, block, sizeof block);
    if (got <= 0) break;
    answer.append(block, static_cast<size_t>(got));
  }
  // A close before a complete head gets 502.
  if (head_end == std::string::npos) {
    client.Write(Answer(502, "Bad Gateway"));
    return false;
  }
  const std::string_view answer_head = std::string_view(answer).substr(0, head_end);
  // Bytes past wanted are dropped; with no length, everything after the head is the body.
  const std::string answer_body = answer.substr(
      head_end + 4, wanted == std::string::npos ? std::string::npos : wanted - head_end - 4);
  std::string to_client(answer_head.substr(0, answer_head.find("\r\n")));
  for (std::string_view header : HeaderLines(answer_head)) {
    if (OneOf(header, {"Connection", "Keep-Alive", "Content-Length", "Proxy-Connection"})) {
      continue;
    }
    to_client += "\r\n" + std::string(header);
  }
  // The proxy frames the answer itself, so a body read until the close, say 10 bytes, goes to the
  // client with "Content-Length: 10".
  to_client += "\r\nContent-Length: " + std::to_string(answer_body.size());
  to_client += keep_client ? "\r\nConnection: keep-alive" : "\r\nConnection: close";
  to_client += "\r\n\r\n" + answer_body;
  // The connection serves another request only if the write succeeded and the client asked to be
  // kept.
  return client.Write(to_client) && keep_client;
}

}  // namespace velarix::testing
