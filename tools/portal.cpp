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
// With --tls CERT KEY (PEM files) it speaks https, at TLS 1.2 at most with --tls12. The server
// itself is the tests' portal core (testing/PortalServer.h); this file is what it does with an
// upload.
//
//   portal [--port N] [--out DIR] [--refuse] [--close] [--idle SECONDS] [--tls CERT KEY [--tls12]]
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Text.h"
#include "testing/PortalServer.h"
#include "testing/UploadRequest.h"

using velarix::EqualsNoCase;
using velarix::testing::HeaderValue;
using velarix::testing::Next;
using velarix::testing::PortalConnection;
using velarix::testing::PortalRequest;
using velarix::testing::PortalServer;
using velarix::testing::UploadRequest;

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

// HTTP/1.1 stays open unless the client says "close"; HTTP/1.0 only when it asks to.
bool WantsKeepAlive(std::string_view head) {
  std::string_view line = head.substr(0, head.find("\r\n"));
  std::string connection = HeaderValue(head, "Connection");
  if (line.ends_with("HTTP/1.1")) return !EqualsNoCase(connection, "close");
  return EqualsNoCase(connection, "keep-alive");
}

// Stores every upload under <out>/<endpoint path>/<file name> and prints a line for it.
class StandIn : public velarix::testing::PortalHandler {
 public:
  explicit StandIn(const Options& options) : options_(options) {}

  // Keeps every line back while held, so that the first line printed can be the address.
  std::unique_lock<std::mutex> HoldOutput() { return std::unique_lock<std::mutex>(output_); }
  // Prints a line at once; the output must be held.
  static void PrintHeld(const std::string& line) {
    std::fputs(line.c_str(), stdout);
    std::fflush(stdout);
  }

  Next OnHead(const PortalRequest& request, PortalConnection& connection) override {
    if (request.content_length <= kMaxRequestBytes) return Next::kGoOn;
    Answer(connection, 400, "{\"msg\":\"request too large\"}", false);
    return Next::kClose;
  }

  Next OnRequest(const PortalRequest& request, PortalConnection& connection) override {
    const bool keep_alive = !options_.close_after_answer && WantsKeepAlive(request.head);
    UploadRequest upload;
    velarix::testing::ParseUploadRequest(request.raw, &upload);
    if (!upload.has_file) {
      Print(upload.target + ": no file part\n");
      return Answer(connection, 400, "{\"msg\":\"no file\"}", keep_alive);
    }

    std::string folder = options_.out;
    for (const std::string& s : SafeSegments(upload.target)) folder += "/" + s;
    std::string path = folder + "/" + SafeFileName(upload.file_name);
    bool stored = MakeDirs(folder);
    if (stored) {
      std::ofstream file(path, std::ios::binary | std::ios::trunc);
      file.write(upload.file_bytes.data(), static_cast<std::streamsize>(upload.file_bytes.size()));
      stored = static_cast<bool>(file);
    }
    Print(upload.target + " key=" + upload.key + " file=\"" + upload.file_name + "\" " +
          std::to_string(upload.file_bytes.size()) + " bytes -> " +
          (stored ? path : "(not stored)") + (options_.refuse ? " [refused]" : "") + "\n");
    return Answer(connection, 200,
                  !stored || options_.refuse ? "{\"msg\":\"200\"}" : "{\"msg\":\"100\"}",
                  keep_alive);
  }

 private:
  static Next Answer(PortalConnection& connection, int status, const std::string& body,
                     bool keep_alive) {
    std::string reason = status == 200 ? "OK" : "Bad Request";
    bool sent = connection.Write(
        "HTTP/1.1 " + std::to_string(status) + " " + reason +
        "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
        "\r\nConnection: " + (keep_alive ? "keep-alive" : "close") + "\r\n\r\n" + body);
    return sent && keep_alive ? Next::kGoOn : Next::kClose;
  }

  // One upload's line at a time.
  void Print(const std::string& line) {
    std::lock_guard<std::mutex> lock(output_);
    PrintHeld(line);
  }

  const Options& options_;
  std::mutex output_;
};

[[noreturn]] void Usage(const char* program) {
  std::fprintf(stderr,
               "usage: %s [--port N] [--out DIR] [--refuse] [--close] [--idle SECONDS] "
               "[--tls CERT KEY [--tls12]]\n",
               program);
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  PortalServer::Options server;
  server.port = 8080;
  server.backlog = 64;
  server.max_connections = kMaxConnections;
  server.stall_ms = kRequestWaitMs;
  server.max_head_bytes = kMaxHeadBytes;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--port" && i + 1 < argc) {
      int port = std::atoi(argv[++i]);
      if (port < 0 || port > 65535) Usage(argv[0]);
      server.port = static_cast<uint16_t>(port);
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
    } else if (arg == "--tls" && i + 2 < argc) {
      server.certificate_file = argv[++i];
      server.key_file = argv[++i];
    } else if (arg == "--tls12") {
      server.max_tls12 = true;
    } else {
      Usage(argv[0]);
    }
  }
  if (server.max_tls12 && server.certificate_file.empty()) Usage(argv[0]);
  while (options.out.size() > 1 && options.out.back() == '/') options.out.pop_back();
  server.idle_ms = options.idle_ms;
  signal(SIGPIPE, SIG_IGN);

  StandIn stand_in(options);
  try {
    std::unique_lock<std::mutex> first_line = stand_in.HoldOutput();
    PortalServer portal(&stand_in, server);
    StandIn::PrintHeld("portal: listening on " + portal.BaseUrl() + ", storing under " +
                       options.out + (options.refuse ? ", refusing every upload" : "") +
                       (options.close_after_answer ? ", closing after every answer" : "") + "\n");
    first_line.unlock();
    for (;;) pause();  // until a signal ends the process
  } catch (const std::exception& e) {
    std::fprintf(stderr, "portal: %s\n", e.what());
    return 1;
  }
}
