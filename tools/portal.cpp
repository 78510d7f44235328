// A local stand-in for the portal, for trying Velarix without the real one. It accepts the
// upload protocol at every endpoint path on a loopback port, stores each received file under
// <out>/<endpoint path>/<file name>, prints one line per upload and answers {"msg":"100"}
// (or, with --refuse, {"msg":"200"}, which Velarix does not count as accepted).
//
// Connections are kept alive the way common servers keep them: an HTTP/1.1 request, or an
// HTTP/1.0 one that asks for it with "Connection: keep-alive", leaves the connection open for the
// next request (requests sent back to back are answered in turn), until the client closes it or
// it stays idle for --idle seconds. Each connection is served by a thread of its own, so several
// clients, or one client with several connections, are served at once. --close answers every
// request with "Connection: close" and closes, as the portal stand-in always did before.
//
//   portal [--port N] [--out DIR] [--refuse] [--close] [--idle SECONDS]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/Text.h"

using velarix::EqualsNoCase;
using velarix::StartsWithNoCase;

namespace {

constexpr size_t kMaxRequestBytes = 512u * 1024 * 1024;
constexpr size_t kMaxHeadBytes = 64 * 1024;
constexpr int kMaxConnections = 256;     // beyond this, a new connection is closed at once
constexpr int kRequestWaitMs = 30000;    // a client stalled inside a request
constexpr int kDefaultIdleSeconds = 60;  // a kept-alive connection with no next request

struct Options {
  std::string out = "portal-received";
  bool refuse = false;
  bool close_after_answer = false;
  int idle_ms = kDefaultIdleSeconds * 1000;
};

std::mutex print_mutex;  // one upload's line at a time
std::atomic<int> open_connections{0};

std::string Header(std::string_view head, std::string_view name) {
  size_t pos = 0;
  while ((pos = head.find("\r\n", pos)) != std::string_view::npos) {
    pos += 2;
    std::string_view line = head.substr(pos, head.find("\r\n", pos) - pos);
    if (line.size() > name.size() && line[name.size()] == ':' && StartsWithNoCase(line, name)) {
      std::string_view value = line.substr(name.size() + 1);
      while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
      while (!value.empty() && value.back() == ' ') value.remove_suffix(1);
      return std::string(value);
    }
  }
  return {};
}

std::string Parameter(std::string_view headers, std::string_view param) {
  std::string needle = "; " + std::string(param) + "=\"";
  size_t start = headers.find(needle);
  if (start == std::string_view::npos) return {};
  start += needle.size();
  return std::string(headers.substr(start, headers.find('"', start) - start));
}

// Endpoint path segments without empty, "." or ".." ones, so nothing lands outside <out>.
std::vector<std::string> SafeSegments(std::string_view target) {
  target = target.substr(0, target.find('?'));
  std::vector<std::string> segments;
  size_t start = 0;
  while (start <= target.size()) {
    size_t end = target.find('/', start);
    if (end == std::string_view::npos) end = target.size();
    std::string_view s = target.substr(start, end - start);
    if (!s.empty() && s != "." && s != "..") segments.emplace_back(s);
    start = end + 1;
  }
  return segments;
}

std::string SafeFileName(std::string name) {
  size_t cut = name.find_last_of("/\\");
  if (cut != std::string::npos) name = name.substr(cut + 1);
  for (char& c : name) {
    if (static_cast<unsigned char>(c) < 32) c = '_';
  }
  if (name.empty() || name == "." || name == "..") name = "upload.xml";
  return name;
}

bool MakeDirs(const std::string& path) {
  for (size_t pos = 1; pos <= path.size(); ++pos) {
    if (pos == path.size() || path[pos] == '/') {
      std::string part = path.substr(0, pos);
      if (mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) return false;
    }
  }
  return true;
}

bool SendAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// One client connection: a buffer of what it sent, requests taken from its front in turn.
class Connection {
 public:
  Connection(int fd, const Options& options) : fd_(fd), options_(options) {}
  ~Connection() { close(fd_); }

  void Serve() {
    for (;;) {
      // The first byte of the next request may be as far off as the idle limit; once a request
      // has begun, a client that stalls is given up on sooner.
      if (buffer_.empty() && !Fill(options_.idle_ms)) return;
      std::string head, body;
      if (!ReadRequest(&head, &body)) return;
      bool keep_alive = !options_.close_after_answer && WantsKeepAlive(head);
      if (!Handle(head, body, keep_alive) || !keep_alive) return;
    }
  }

 private:
  // Reads more of what the client sent; false when it closed, failed or stayed silent.
  bool Fill(int wait_ms) {
    pollfd p{fd_, POLLIN, 0};
    int ready;
    do {
      ready = poll(&p, 1, wait_ms);
    } while (ready < 0 && errno == EINTR);
    if (ready <= 0) return false;
    char block[65536];
    ssize_t got;
    do {
      got = recv(fd_, block, sizeof block, 0);
    } while (got < 0 && errno == EINTR);
    if (got <= 0) return false;
    buffer_.append(block, static_cast<size_t>(got));
    return true;
  }

  // Takes one whole request off the front of the buffer.
  bool ReadRequest(std::string* head, std::string* body) {
    size_t head_end;
    while ((head_end = buffer_.find("\r\n\r\n")) == std::string::npos) {
      if (buffer_.size() > kMaxHeadBytes || !Fill(kRequestWaitMs)) return false;
    }
    *head = buffer_.substr(0, head_end);
    std::string length = Header(*head, "Content-Length");
    size_t n = 0;
    std::from_chars(length.data(), length.data() + length.size(), n);
    if (n > kMaxRequestBytes) {
      Answer(400, "{\"msg\":\"request too large\"}", false);
      return false;
    }
    while (buffer_.size() - head_end - 4 < n) {
      if (!Fill(kRequestWaitMs)) return false;
    }
    *body = buffer_.substr(head_end + 4, n);
    buffer_.erase(0, head_end + 4 + n);
    return true;
  }

  // HTTP/1.1 stays open unless the client says "close"; HTTP/1.0 only when it asks to.
  static bool WantsKeepAlive(std::string_view head) {
    std::string_view line = head.substr(0, head.find("\r\n"));
    std::string connection = Header(head, "Connection");
    if (line.ends_with("HTTP/1.1")) return !EqualsNoCase(connection, "close");
    return EqualsNoCase(connection, "keep-alive");
  }

  bool Answer(int status, const std::string& body, bool keep_alive) {
    std::string reason = status == 200 ? "OK" : "Bad Request";
    return SendAll(fd_, "HTTP/1.1 " + std::to_string(status) + " " + reason +
                            "\r\nContent-Type: application/json\r\nContent-Length: " +
                            std::to_string(body.size()) + "\r\nConnection: " +
                            (keep_alive ? "keep-alive" : "close") + "\r\n\r\n" + body);
  }

  bool Handle(std::string_view head, std::string_view body, bool keep_alive) {
    size_t sp1 = head.find(' ');
    size_t sp2 = head.find(' ', sp1 + 1);
    std::string target(sp1 == std::string_view::npos ? "" : head.substr(sp1 + 1, sp2 - sp1 - 1));

    std::string type = Header(head, "Content-Type");
    size_t b = type.find("boundary=");
    std::string key, file_name, file_bytes;
    bool has_file = false;
    if (b != std::string::npos) {
      std::string delimiter = "--" + type.substr(b + 9);
      size_t pos = body.find(delimiter);
      while (pos != std::string_view::npos) {
        pos += delimiter.size();
        if (body.substr(pos, 2) != "\r\n") break;
        size_t headers_end = body.find("\r\n\r\n", pos);
        if (headers_end == std::string_view::npos) break;
        std::string_view headers = body.substr(pos, headers_end - pos);
        size_t next = body.find("\r\n" + delimiter, headers_end + 4);
        if (next == std::string_view::npos) break;
        std::string_view content = body.substr(headers_end + 4, next - headers_end - 4);
        std::string name = Parameter(headers, "name");
        if (name == "key") key = content;
        if (name == "file") {
          if (content.size() >= 2 && content.substr(content.size() - 2) == "\r\n") {
            content.remove_suffix(2);  // the client ends a file with two CR LF pairs
          }
          has_file = true;
          file_name = Parameter(headers, "filename");
          file_bytes = content;
        }
        pos = next + 2;
      }
    }
    if (!has_file) {
      {
        std::lock_guard<std::mutex> lock(print_mutex);
        std::printf("%s: no file part\n", target.c_str());
        std::fflush(stdout);
      }
      return Answer(400, "{\"msg\":\"no file\"}", keep_alive);
    }

    std::string folder = options_.out;
    for (const std::string& s : SafeSegments(target)) folder += "/" + s;
    std::string path = folder + "/" + SafeFileName(file_name);
    bool stored = MakeDirs(folder);
    if (stored) {
      std::ofstream file(path, std::ios::binary | std::ios::trunc);
      file.write(file_bytes.data(), static_cast<std::streamsize>(file_bytes.size()));
      stored = static_cast<bool>(file);
    }
    {
      std::lock_guard<std::mutex> lock(print_mutex);
      std::printf("%s key=%s file=\"%s\" %zu bytes -> %s%s\n", target.c_str(), key.c_str(),
                  file_name.c_str(), file_bytes.size(), stored ? path.c_str() : "(not stored)",
                  options_.refuse ? " [refused]" : "");
      std::fflush(stdout);
    }
    return Answer(200, !stored || options_.refuse ? "{\"msg\":\"200\"}" : "{\"msg\":\"100\"}",
                  keep_alive);
  }

  int fd_;
  const Options& options_;
  std::string buffer_;
};

[[noreturn]] void Usage(const char* program) {
  std::fprintf(stderr,
               "usage: %s [--port N] [--out DIR] [--refuse] [--close] [--idle SECONDS]\n",
               program);
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  int port = 8080;
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--port" && i + 1 < argc) {
      port = std::atoi(argv[++i]);
    } else if (arg == "--out" && i + 1 < argc) {
      options.out = argv[++i];
    } else if (arg == "--refuse") {
      options.refuse = true;
    } else if (arg == "--close") {
      options.close_after_answer = true;
    } else if (arg == "--idle" && i + 1 < argc) {
      int seconds = std::atoi(argv[++i]);
      if (seconds <= 0) Usage(argv[0]);
      options.idle_ms = seconds * 1000;
    } else {
      Usage(argv[0]);
    }
  }
  while (options.out.size() > 1 && options.out.back() == '/') options.out.pop_back();
  signal(SIGPIPE, SIG_IGN);

  int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener, 64) != 0) {
    std::fprintf(stderr, "portal: cannot listen on 127.0.0.1:%d: %s\n", port, std::strerror(errno));
    return 1;
  }
  socklen_t length = sizeof address;
  getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  std::printf("portal: listening on http://127.0.0.1:%d/, storing under %s%s%s\n",
              ntohs(address.sin_port), options.out.c_str(),
              options.refuse ? ", refusing every upload" : "",
              options.close_after_answer ? ", closing after every answer" : "");
  std::fflush(stdout);
  for (;;) {
    int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    if (open_connections.load() >= kMaxConnections) {
      close(fd);
      continue;
    }
    ++open_connections;
    std::thread([fd, &options] {
      Connection(fd, options).Serve();
      --open_connections;
    }).detach();
  }
}
