// The benchmark over an emulated wide-area link: first runs of the real worker delivering new
// documents to a portal across a LinkRelay, over http and https, with the portal keeping
// connections alive or closing after every answer, and with one or several uploads in flight.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace velarix::bench {

struct LinkOptions {
  std::vector<double> round_trips_ms;  // one set of runs per round trip
  double rate_bits_per_second = 20e6;
  uint64_t files = 1000;  // new documents of about 10 KB in each run
  std::vector<int> in_flight = {1, 8};  // values of Conexoes to run with
  bool tls12_only = false;  // the https portal speaks TLS 1.2 at most
};

// Prints a table per round trip as the runs go, and adds one JSON line per run to *json_lines.
// Returns what the runs found wrong (an upload missing, an ERRO line): empty when every run did
// its whole job. root is a folder the runs may fill; the log and the settings file must be set
// up already (the settings file is rewritten, the current directory restored).
std::vector<std::string> RunLinkBench(const LinkOptions& options, const std::string& root,
                                      const std::string& log_path,
                                      std::vector<std::string>* json_lines);

}  // namespace velarix::bench
