/*
 * Runs the real transmission worker against a CountingPortal reached through a LinkRelay, once per
 * round trip and connection setup, and reports what each file cost. The corpus, the certificate
 * and its trust stores are made once. Each run then sets the trust variables, starts portal, relay
 * and a BenchEnv, moves into a fresh folder, writes the settings and runs the worker to its end.
 * Wall time, upload bytes and processor time give a printed row and a JSON line. The portal's
 * count and the log's counts give the faults.
 */
#include "LinkBench.h"

#include <openssl/pem.h>
#include <openssl/x509.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <thread>

#include "Corpus.h"
#include "CountingPortal.h"
#include "LinkRelay.h"
#include "RunLog.h"
#include "config/IniFile.h"
#include "config/Settings.h"
#include "platform/Env.h"
#include "run/ThreadTransmissao.h"
#include "testing/TestCertificate.h"

namespace velarix::bench {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The portal's host name in the runs: looked up through BenchEnv, as a name would be across the
// link, and named by the portal's certificate.
constexpr char kPortalName[] = "portal.velarix.test";
// SampleDocument is asked for documents of this size; the table's header shows it divided by 1000,
// as 10 KB.
constexpr size_t kDocumentBytes = 10000;

// This is user plus system time of the whole process, all threads included. That is why the run
// subtracts the portal's and the relay's own counts.
double ProcessCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// A self-signed certificate for kPortalName, its key, and the trust stores that hold it.
struct BenchCertificate {
  std::string certificate_file;
  std::string key_file;
  std::string bundle_file;  // the system's bundle and this certificate: for SSL_CERT_FILE
  std::string hashed_dir;   // a folder with this certificate under its hash: for SSL_CERT_DIR
};

BenchCertificate MakeCertificate(const std::string& folder) {
  fs::create_directories(folder + "/hashed");
  const testing::TestCertificate made =
      testing::MakeTestCertificate(folder, {std::string("DNS:") + kPortalName});
  BenchCertificate certificate{made.certificate_file, made.key_file, folder + "/bundle.pem",
                               folder + "/hashed"};
  // OpenSSL finds a certificate in a folder by the hash of its subject's name.
  std::unique_ptr<FILE, decltype(&fclose)> in(fopen(made.certificate_file.c_str(), "r"), fclose);
  std::unique_ptr<X509, decltype(&X509_free)> cert(
      in == nullptr ? nullptr : PEM_read_X509(in.get(), nullptr, nullptr, nullptr), X509_free);
  if (cert == nullptr) throw std::runtime_error("cannot read " + made.certificate_file);
  // Eight hex digits, ".0" and the terminator take 11 of the 16 bytes; ".0" names the first
  // certificate with that hash.
  char hash[16];
  std::snprintf(hash, sizeof hash, "%08lx.0",
                X509_NAME_hash_ex(X509_get_subject_name(cert.get()), nullptr, nullptr, nullptr));
  // With default options, copy_file fails when the target exists, so root must not already hold
  // this folder.
  fs::copy_file(certificate.certificate_file, certificate.hashed_dir + "/" + hash);
  {
    // The system bundle comes first, so pointing SSL_CERT_FILE here still trusts what the default
    // file did. The inner scope closes the file before any run reads it.
    std::ofstream bundle(certificate.bundle_file, std::ios::binary);
    std::ifstream system_bundle(X509_get_default_cert_file(), std::ios::binary);
    bundle << system_bundle.rdbuf() << std::ifstream(certificate.certificate_file).rdbuf();
  }
  return certificate;
}

// Looks kPortalName up as a resolver across the link would: one round trip per look-up.
class BenchEnv : public EnvWrapper {
 public:
  explicit BenchEnv(double round_trip_ms)
      : EnvWrapper(Env::Default()), round_trip_ms_(round_trip_ms) {}
  std::vector<SocketAddress> Resolve(const std::string& host, uint16_t port,
                                     std::string* reason) override {
    // Only the portal's name pays the delay and is counted. It is answered with the loopback
    // address, where the relay listens, at the port asked for.
    if (host != kPortalName) return EnvWrapper::Resolve(host, port, reason);
    ++lookups_;
    // Each call waits one full round trip, so lookups times the round trip is what name resolution
    // added to a run.
    std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(round_trip_ms_));
    return EnvWrapper::Resolve("127.0.0.1", port, reason);
  }
  uint64_t Lookups() const { return lookups_.load(); }

 private:
  double round_trip_ms_;
  std::atomic<uint64_t> lookups_{0};
};

enum class Trust { kNone, kBundleFile, kHashedDir };

struct Config {
  const char* scheme;
  bool close_after_answer;
  int in_flight;
  Trust trust;
  const char* Label() const {
    // The label is rebuilt on every call in a thread-local string, so the pointer stays good until
    // the next Label call on this thread. For example, https kept alive with 8 in flight and the
    // bundle gives "https, kept alive, 8 in flight, SSL_CERT_FILE".
    static thread_local std::string label;
    label = std::string(scheme) + (close_after_answer ? ", portal closes" : ", kept alive") + ", " +
            std::to_string(in_flight) + " in flight";
    if (trust == Trust::kHashedDir) label += ", SSL_CERT_DIR";
    if (trust == Trust::kBundleFile) label += ", SSL_CERT_FILE";
    return label.c_str();
  }
};

struct Figures {
  double ms_per_file = 0;
  double transfer_ms_per_file = 0;  // the request's bytes at the link's rate
  double round_trips_per_file = 0;
  double cpu_ms_per_file = 0;  // the agent's share of the process: portal and relay left out
  double connections_per_file = 0;
  uint64_t resumed = 0;
  uint64_t lookups = 0;
};

// Points the first folder slot at the corpus and writes in_flight as Conexoes in the WEBSERVICE
// section.
void WriteSettings(const std::string& folder, int in_flight) {
  FolderSettings folders;
  folders[0] = folder;
  SaveFolderSettings(folders);
  IniFile(SettingsFilePath()).WriteString("WEBSERVICE", "Conexoes", std::to_string(in_flight));
}

}  // namespace

std::vector<std::string> RunLinkBench(const LinkOptions& options, const std::string& root,
                                      const std::string& log_path,
                                      std::vector<std::string>* json_lines) {
  std::vector<std::string> faults;
  const std::string folder = root + "/link/NF-e";
  fs::create_directories(folder);
  // Files are named NFe100000.xml upward and numbered from 1000000 inside. They are written once
  // and sent again by every run.
  for (uint64_t i = 0; i < options.files; ++i) {
    std::ofstream out(folder + "/NFe" + std::to_string(100000 + i) + ".xml", std::ios::binary);
    out << SampleDocument(1000000 + i, kDocumentBytes);
    if (!out) throw std::runtime_error("cannot write the link corpus");
  }
  const BenchCertificate certificate = MakeCertificate(root + "/link/certificate");
  const std::string saved_cwd = fs::current_path();
  std::error_code no_log_yet;
  // A missing log yields an error code instead of a throw, and counting starts at 0. Each run then
  // reads only the lines after the previous run's end.
  uint64_t log_offset = fs::file_size(log_path, no_log_yet);
  if (no_log_yet) log_offset = 0;
  int run_number = 0;

  for (double rtt : options.round_trips_ms) {
    std::vector<Config> configs;
    // Every in-flight value gets http and https with the bundle, both kept alive. The value 1 also
    // gets https with the hashed folder, and both schemes with the portal closing. So in_flight
    // {1, 8} gives 7 runs per round trip.
    for (int in_flight : options.in_flight) {
      configs.push_back({"http", false, in_flight, Trust::kNone});
      configs.push_back({"https", false, in_flight, Trust::kBundleFile});
      if (in_flight == 1) {
        configs.push_back({"https", false, in_flight, Trust::kHashedDir});
        configs.push_back({"http", true, in_flight, Trust::kNone});
        configs.push_back({"https", true, in_flight, Trust::kBundleFile});
      }
    }
    std::printf("\nLink: %.0f ms round trip, %.0f Mbit/s, %llu new documents of about %zu KB%s\n",
                rtt, options.rate_bits_per_second / 1e6,
                static_cast<unsigned long long>(options.files), kDocumentBytes / 1000,
                options.tls12_only ? ", TLS 1.2" : "");
    std::printf("%-44s %8s %9s %9s %8s %8s %6s %7s %7s\n", "", "ms/file", "transfer", "RTT/file",
                "CPU ms", "conn", "resumed", "lookups", "files/h");
    std::fflush(stdout);
    for (const Config& config : configs) {
      const bool https = std::string(config.scheme) == "https";
      CountingPortal::Options portal_options;
      portal_options.close_after_answer = config.close_after_answer;
      portal_options.tls12_only = options.tls12_only;
      if (https) {
        portal_options.certificate_file = certificate.certificate_file;
        portal_options.key_file = certificate.key_file;
      }
      // Both are cleared first so one run's trust setting cannot carry into the next; http runs
      // set neither.
      unsetenv("SSL_CERT_FILE");
      unsetenv("SSL_CERT_DIR");
      if (config.trust == Trust::kBundleFile)
        setenv("SSL_CERT_FILE", certificate.bundle_file.c_str(), 1);
      if (config.trust == Trust::kHashedDir)
        setenv("SSL_CERT_DIR", certificate.hashed_dir.c_str(), 1);

      // The relay needs the portal's port, so the portal comes first. At the end of each run they
      // are destroyed in reverse: scoped, env, relay, then portal.
      CountingPortal portal(portal_options);
      LinkRelay relay(portal.port(), rtt, options.rate_bits_per_second);
      BenchEnv env(rtt);
      ScopedEnv scoped(&env);
      const std::string cwd = root + "/link/cwd-" + std::to_string(++run_number);
      fs::create_directories(cwd);
      fs::current_path(cwd);  // a history of its own: every document is new
      WriteSettings(folder, config.in_flight);

      TThreadTransmissao worker(nullptr);
      // The URL names kPortalName with the relay's port. So every connection goes through
      // BenchEnv's look-up and across the relay, and the https certificate matches the name.
      worker.BaseUrl = std::string(config.scheme) + "://" + kPortalName + ":" +
                       std::to_string(relay.port()) + "/";
      const double cpu_before = ProcessCpuSeconds();
      const double portal_before = portal.BusySeconds();
      const double relay_before = relay.BusySeconds();
      const Clock::time_point start = Clock::now();
      worker.Start();
      worker.WaitFor();
      const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
      const double cpu = ProcessCpuSeconds() - cpu_before - (portal.BusySeconds() - portal_before) -
                         (relay.BusySeconds() - relay_before);
      fs::current_path(saved_cwd);

      const double n = static_cast<double>(options.files);
      Figures f;
      f.ms_per_file = seconds * 1e3 / n;
      // Upload bytes times 8000 over the rate gives milliseconds on the wire: 11,000 bytes per
      // file at 20e6 bit/s is 4.4 ms.
      f.transfer_ms_per_file =
          static_cast<double>(relay.BytesUp()) * 8e3 / options.rate_bits_per_second / n;
      // The time left after transfer, counted in round trips: 46.4 ms per file less 4.4 ms, at a
      // 20 ms round trip, is 2.1.
      f.round_trips_per_file = (f.ms_per_file - f.transfer_ms_per_file) / rtt;
      f.cpu_ms_per_file = cpu * 1e3 / n;
      f.connections_per_file = static_cast<double>(portal.Connections()) / n;
      f.resumed = portal.ResumedSessions();
      f.lookups = env.Lookups();
      // The last column is 3.6e6 ms over ms per file, so 50 ms per file shows 72,000 files an
      // hour.
      std::printf("%-44s %8.1f %9.1f %9.2f %8.2f %8.3f %6llu %7llu %7.0f\n", config.Label(),
                  f.ms_per_file, f.transfer_ms_per_file, f.round_trips_per_file, f.cpu_ms_per_file,
                  f.connections_per_file, static_cast<unsigned long long>(f.resumed),
                  static_cast<unsigned long long>(f.lookups), 3.6e6 / f.ms_per_file);
      std::fflush(stdout);

      // Counts the lines this run added to the log and moves the offset past them for the next
      // run.
      LogCounts log = CountLog(log_path, log_offset);
      log_offset = log.end;
      const std::string where = std::string("link ") + std::to_string(static_cast<int>(rtt)) +
                                " ms, " + config.Label() + ": ";
      // A run is faulty when the portal's upload count or the log's deliveries differ from files,
      // when any ERRO line appeared, or when the worker reported a fatal error.
      if (portal.Uploads() != options.files) {
        faults.push_back(where + "uploads " + std::to_string(portal.Uploads()) + ", expected " +
                         std::to_string(options.files));
      }
      if (log.delivered != options.files) {
        faults.push_back(where + "ENVIADO lines " + std::to_string(log.delivered));
      }
      if (log.errors != 0) faults.push_back(where + "ERRO lines " + std::to_string(log.errors));
      if (!worker.FatalError().empty()) faults.push_back(where + worker.FatalError());
      char json[1024];
      // Trust is written as an empty string for runs that set neither variable.
      std::snprintf(
          json, sizeof json,
          "{\"link_rtt_ms\":%.1f,\"rate_mbit\":%.1f,\"tls12_only\":%s,\"scheme\":\"%s\",\"portal_"
          "closes\":%s,"
          "\"in_flight\":%d,\"trust\":\"%s\",\"ms_per_file\":%.2f,\"transfer_ms_per_file\":%.2f,"
          "\"round_trips_per_file\":%.3f,\"cpu_ms_per_file\":%.3f,\"connections_per_file\":%.3f,"
          "\"resumed\":%llu,\"lookups\":%llu}",
          rtt, options.rate_bits_per_second / 1e6, options.tls12_only ? "true" : "false",
          config.scheme, config.close_after_answer ? "true" : "false", config.in_flight,
          config.trust == Trust::kHashedDir    ? "SSL_CERT_DIR"
          : config.trust == Trust::kBundleFile ? "SSL_CERT_FILE"
                                               : "",
          f.ms_per_file, f.transfer_ms_per_file, f.round_trips_per_file, f.cpu_ms_per_file,
          f.connections_per_file, static_cast<unsigned long long>(f.resumed),
          static_cast<unsigned long long>(f.lookups));
      json_lines->push_back(json);
    }
  }
  // Both variables are left unset on return, whatever values they had before the call.
  unsetenv("SSL_CERT_FILE");
  unsetenv("SSL_CERT_DIR");
  return faults;
}

}  // namespace velarix::bench
