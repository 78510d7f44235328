// An emulated wide-area link between the agent and a portal on loopback: a TCP relay that holds
// every byte for the time a link of the given round trip and rate would take to carry it. This
// machine's kernel has no netem, and the relay needs no privileges.
//
// The link is one shared pipe per direction: bytes wait for the bytes before them (from any
// connection) to be serialised at the rate, then travel half the round trip. A new connection
// costs the round trip of TCP's handshake: on loopback the client's connect returns at once, so
// the relay lets nothing the client sends onto the link until one round trip after it accepted
// the connection, which is when a real client would have been able to send. A close travels
// behind the data before it, so an idle connection the portal closes is seen closed half a round
// trip later, as on a real link.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

namespace velarix::bench {

class LinkRelay {
 public:
  // Listens on 127.0.0.1 and relays every connection to 127.0.0.1:target_port. Throws
  // std::runtime_error when it cannot listen.
  LinkRelay(uint16_t target_port, double round_trip_ms, double rate_bits_per_second);
  ~LinkRelay();  // stops and joins; every relayed connection is closed
  LinkRelay(const LinkRelay&) = delete;
  LinkRelay& operator=(const LinkRelay&) = delete;

  uint16_t port() const { return port_; }
  // Connections accepted so far.
  uint64_t Connections() const { return connections_.load(); }
  // Bytes the client side sent onto the link so far.
  uint64_t BytesUp() const { return bytes_up_.load(); }
  // Processor time of the relay's thread, in seconds.
  double BusySeconds() const { return static_cast<double>(busy_ns_.load()) / 1e9; }

 private:
  void Serve();

  uint16_t target_port_;
  int64_t one_way_ns_;
  int64_t round_trip_ns_;
  double ns_per_byte_;
  int listen_fd_ = -1;
  int wake_fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<uint64_t> connections_{0};
  std::atomic<uint64_t> bytes_up_{0};
  std::atomic<int64_t> busy_ns_{0};
  std::thread thread_;
};

}  // namespace velarix::bench
