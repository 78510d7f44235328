/*
 * Emulates a wide-area link between loopback clients and a target port on 127.0.0.1. One thread
 * accepts each client, connects it to the target, and delays each direction's bytes by their time
 * on a shared pipe at the given rate plus half the round trip. Bytes read are queued as
 * due-stamped chunks and written once due, and a sender's close travels the same way as a half
 * close. The loop sleeps in ppoll until a socket is ready or a chunk is due. The destructor ends
 * it through an eventfd.
 */
#include "LinkRelay.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <list>
#include <stdexcept>
#include <string>
#include <vector>

namespace velarix::bench {

namespace {

int64_t NowNs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

int64_t ThreadCpuNs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// Bytes on their way in one direction of one connection; an empty chunk marks the close.
struct Chunk {
  int64_t due_ns;
  std::string bytes;
  bool close = false;
};

struct Direction {
  int from = -1;
  int to = -1;
  bool from_done = false;   // the sender closed (or failed); nothing more to read
  bool delivered = false;   // the close has reached the receiver
  std::deque<Chunk> queue;  // in due order
  size_t written = 0;       // bytes of queue.front() already written
  // This is the due time of the newest chunk; a close is never due before it, so it cannot
  // overtake data.
  int64_t last_due_ns = 0;
  bool blocked = false;  // the receiver took no more last time; wait until it can
};

struct Pair {
  Direction up;         // client to portal
  Direction down;       // portal to client
  int64_t open_ns = 0;  // when the client could first send, had the handshake crossed the link
  bool Finished() const { return up.delivered && down.delivered; }
};

// Nagle's delay is turned off so small writes leave at once and only the emulated link delays
// them. Non-blocking sockets let one thread serve them all.
void SetNonBlockingNoDelay(int fd) {
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  int size = 1 << 20;
  setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  int flags = fcntl(fd, F_GETFL);
  fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

}  // namespace

// At 20 ms and 20e6 bit/s, one way is 10,000,000 ns and each byte takes 400 ns on the pipe.
LinkRelay::LinkRelay(uint16_t target_port, double round_trip_ms, double rate_bits_per_second)
    : target_port_(target_port),
      one_way_ns_(static_cast<int64_t>(round_trip_ms * 1e6 / 2)),
      round_trip_ns_(static_cast<int64_t>(round_trip_ms * 1e6)),
      ns_per_byte_(8e9 / rate_bits_per_second) {
  listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  wake_fd_ = eventfd(0, EFD_CLOEXEC);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listen_fd_ < 0 || wake_fd_ < 0 ||
      bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listen_fd_, 128) != 0 ||
      getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error(std::string("link relay: cannot listen: ") + std::strerror(errno));
  }
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] { Serve(); });
}

LinkRelay::~LinkRelay() {
  uint64_t one = 1;
  // Writing the eventfd makes Serve leave its loop. The thread is joined before the descriptors it
  // polls are closed.
  if (write(wake_fd_, &one, sizeof one) < 0) shutdown(listen_fd_, SHUT_RDWR);
  if (thread_.joinable()) thread_.join();
  close(listen_fd_);
  close(wake_fd_);
}

void LinkRelay::Serve() {
  prctl(PR_SET_TIMERSLACK, 1UL);  // wake-ups to the microsecond, not to the default 50 µs
  // Pairs live in a list, so adding one never moves the others that watches point into.
  std::list<Pair> pairs;
  // There is one pipe per direction for all connections, index 0 up and 1 down, so simultaneous
  // connections share the rate.
  int64_t link_free_ns[2] = {0, 0};  // when each direction's pipe has sent all it was given
  std::vector<pollfd> fds;
  char block[65536];
  int64_t cpu_mark = ThreadCpuNs();

  // Reads what is there and puts it on the link.
  auto take = [&](Direction& d, int dir, int64_t ready_ns) {
    for (;;) {
      ssize_t got = recv(d.from, block, sizeof block, 0);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      const int64_t now = NowNs();
      // Zero or a failure other than EAGAIN ends this direction. The close is queued half a round
      // trip out, but no earlier than the last data.
      if (got <= 0) {
        d.from_done = true;
        d.last_due_ns = std::max(d.last_due_ns, now + one_way_ns_);
        d.queue.push_back({d.last_due_ns, {}, true});
        return;
      }
      // A chunk starts at the latest of now, the pair's first allowed send and the pipe's free
      // time. For example, 1000 bytes at 400 ns each depart 400 µs later and are due 10 ms after
      // that at a 20 ms round trip.
      const int64_t start = std::max({now, ready_ns, link_free_ns[dir]});
      const int64_t departs = start + static_cast<int64_t>(static_cast<double>(got) * ns_per_byte_);
      link_free_ns[dir] = departs;
      d.last_due_ns = departs + one_way_ns_;
      d.queue.push_back({d.last_due_ns, std::string(block, static_cast<size_t>(got))});
      if (dir == 0) bytes_up_ += static_cast<uint64_t>(got);
    }
  };

  // Hands the receiver what is due; false while it cannot take more.
  auto deliver = [&](Direction& d, int64_t now) {
    while (!d.queue.empty() && d.queue.front().due_ns <= now) {
      Chunk& chunk = d.queue.front();
      if (chunk.close) {
        // This is a half close, so the other direction goes on until its own close arrives.
        shutdown(d.to, SHUT_WR);
        d.delivered = true;
        d.queue.clear();
        return true;
      }
      // A partial send keeps its progress in d.written. Returning false makes the loop poll for
      // POLLOUT before trying again.
      while (d.written < chunk.bytes.size()) {
        ssize_t sent = send(d.to, chunk.bytes.data() + d.written, chunk.bytes.size() - d.written,
                            MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
        if (sent <= 0) {  // the receiver is gone: nothing more goes that way
          d.delivered = true;
          d.queue.clear();
          return true;
        }
        d.written += static_cast<size_t>(sent);
      }
      d.queue.pop_front();
      d.written = 0;
    }
    return true;
  };

  struct Watch {
    Pair* pair;
    bool up;  // which direction of the pair reads from this descriptor
  };
  std::vector<Watch> watches;  // one per fds entry after the first two
  for (;;) {
    const int64_t now = NowNs();
    for (Pair& pair : pairs) {
      pair.up.blocked = !deliver(pair.up, now);
      pair.down.blocked = !deliver(pair.down, now);
    }
    // A pair is dropped only once both closes have arrived. Each socket is closed once, as the
    // from side of one direction.
    std::erase_if(pairs, [](Pair& pair) {
      if (!pair.Finished()) return false;
      close(pair.up.from);
      close(pair.down.from);
      return true;
    });

    int64_t next_due = -1;
    fds.assign({{wake_fd_, POLLIN, 0}, {listen_fd_, POLLIN, 0}});
    watches.clear();
    for (Pair& pair : pairs) {
      for (bool up : {true, false}) {
        Direction& d = up ? pair.up : pair.down;
        if (!d.from_done && !d.delivered) {
          fds.push_back({d.from, POLLIN, 0});
          watches.push_back({&pair, up});
        }
        if (d.blocked) {
          fds.push_back({d.to, POLLOUT, 0});
          watches.push_back({nullptr, up});  // only wakes the loop
        } else if (!d.queue.empty() && (next_due < 0 || d.queue.front().due_ns < next_due)) {
          next_due = d.queue.front().due_ns;
        }
      }
    }

    timespec wait{};
    timespec* wait_for = nullptr;
    if (next_due >= 0) {
      int64_t left = std::max<int64_t>(0, next_due - NowNs());
      wait.tv_sec = left / 1000000000;
      wait.tv_nsec = left % 1000000000;
      wait_for = &wait;
    }
    // Adding this up before each sleep keeps busy_ns_ current to the last wake while other threads
    // read BusySeconds.
    int64_t cpu = ThreadCpuNs();
    busy_ns_ += cpu - cpu_mark;
    cpu_mark = cpu;
    int ready = ppoll(fds.data(), fds.size(), wait_for, nullptr);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[0].revents != 0) break;
    for (size_t i = 2; i < fds.size(); ++i) {
      const Watch& w = watches[i - 2];
      if (fds[i].revents == 0 || w.pair == nullptr) continue;
      if (w.up) {
        // Client bytes may not depart before open_ns, while the portal's answers have no such
        // wait.
        take(w.pair->up, 0, w.pair->open_ns);
      } else {
        take(w.pair->down, 1, 0);
      }
    }
    if (fds[1].revents & POLLIN) {
      // Only one connection is accepted per wake; any others stay queued, so the listener is ready
      // again at once.
      int client = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client >= 0) {
        int portal = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in target{};
        target.sin_family = AF_INET;
        target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        target.sin_port = htons(target_port_);
        // The connect is still blocking, made on loopback. On failure the client is closed at once
        // and not counted.
        if (portal < 0 ||
            connect(portal, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0) {
          if (portal >= 0) close(portal);
          close(client);
        } else {
          ++connections_;
          SetNonBlockingNoDelay(client);
          SetNonBlockingNoDelay(portal);
          Pair& pair = pairs.emplace_back();
          pair.up.from = client;
          pair.up.to = portal;
          pair.down.from = portal;
          pair.down.to = client;
          // The first client bytes wait one round trip, as a TCP handshake across the link would
          // make them.
          pair.open_ns = NowNs() + round_trip_ns_;
        }
      }
    }
  }
  for (Pair& pair : pairs) {
    close(pair.up.from);
    close(pair.down.from);
  }
  busy_ns_ += ThreadCpuNs() - cpu_mark;
}

}  // namespace velarix::bench
