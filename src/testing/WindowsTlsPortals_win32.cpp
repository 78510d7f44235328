/*
 * Serves the Windows TLS tests. It reads the servers' settings from the environment, turns a PEM
 * certificate into DER, adds and removes that certificate in the local machine's Root store,
 * reruns the current gtest case in a child process, and counts a target's requests in a server
 * log. ScopedTrustedRoot opens the store anew in both its constructor and its destructor, and
 * keeps der_ between them so the destructor can find the same certificate again. A test adds its
 * root first and then calls RunThisTestAgain, so the child starts with the root already in the
 * store.
 */
#include "testing/WindowsTlsPortals.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "platform/Windows_win32.h"
#include "testing/TempDir.h"

// clang-format off
#include <wincrypt.h>
// clang-format on

namespace velarix::testing {

namespace {

HCERTSTORE OpenMachineRoots() {
  return CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"Root");
}

}  // namespace

// Only the first '=' splits an item, so "x=y=z" maps x to "y=z". Items without '=' and empty items
// are skipped, and a repeated name keeps its last value. For example, "a=1;;b" gives just {a: 1}.
std::map<std::string, std::string> TlsPortals() {
  std::map<std::string, std::string> settings;
  const char* text = std::getenv("VELARIX_TLS_PORTALS");
  std::string rest = text != nullptr ? text : "";
  while (!rest.empty()) {
    size_t end = rest.find(';');
    std::string item = rest.substr(0, end);
    size_t equals = item.find('=');
    if (equals != std::string::npos) settings[item.substr(0, equals)] = item.substr(equals + 1);
    rest = end == std::string::npos ? "" : rest.substr(end + 1);
  }
  return settings;
}

std::vector<unsigned char> ReadCertificate(const std::string& pem_file) {
  std::string pem = ReadFile(pem_file);
  DWORD size = 0;
  // This first call passes no buffer and only learns the DER size. If the text has no base64 block
  // with a header, it fails and the result is empty.
  if (!CryptStringToBinaryA(pem.data(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER,
                            nullptr, &size, nullptr, nullptr)) {
    return {};
  }
  std::vector<unsigned char> der(size);
  CryptStringToBinaryA(pem.data(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER,
                       der.data(), &size, nullptr, nullptr);
  return der;
}

// added_ stays false when the store cannot be opened, when der is empty, or when the add fails.
// The store is closed in every case, and an identical certificate already present is replaced.
ScopedTrustedRoot::ScopedTrustedRoot(std::vector<unsigned char> der) : der_(std::move(der)) {
  HCERTSTORE roots = OpenMachineRoots();
  added_ = roots != nullptr && !der_.empty() &&
           CertAddEncodedCertificateToStore(roots, X509_ASN_ENCODING, der_.data(),
                                            static_cast<DWORD>(der_.size()),
                                            CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
  if (roots != nullptr) CertCloseStore(roots, 0);
}

ScopedTrustedRoot::~ScopedTrustedRoot() {
  HCERTSTORE roots = OpenMachineRoots();
  if (roots == nullptr) return;
  // mine is null when der_ is not a certificate (an empty der_, for example), and then nothing is
  // searched for.
  PCCERT_CONTEXT mine =
      CertCreateCertificateContext(X509_ASN_ENCODING, der_.data(), static_cast<DWORD>(der_.size()));
  PCCERT_CONTEXT found = mine == nullptr
                             ? nullptr
                             : CertFindCertificateInStore(roots, X509_ASN_ENCODING, 0,
                                                          CERT_FIND_EXISTING, mine, nullptr);
  if (found != nullptr) CertDeleteCertificateFromStore(found);  // frees found too
  if (mine != nullptr) CertFreeCertificateContext(mine);
  CertCloseStore(roots, 0);
}

bool RunThisTestAgain(const wchar_t* variable) {
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  // The filter "Suite.Name" selects exactly this test in the child. The wide command line widens
  // each char on its own, so only ASCII names carry over intact.
  std::string filter = std::string(test->test_suite_name()) + "." + test->name();
  wchar_t program[MAX_PATH];
  if (GetModuleFileNameW(nullptr, program, MAX_PATH) == 0) return false;
  std::wstring command = L"\"" + std::wstring(program) + L"\" --gtest_filter=" +
                         std::wstring(filter.begin(), filter.end());
  // Flushed so that our buffered output comes before the child's.
  std::fflush(stdout);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION child{};
  // The child gets our environment block, because the environment argument is nullptr. The
  // variable is set only around CreateProcessW and removed right after, so this process never runs
  // with it set.
  SetEnvironmentVariableW(variable, L"1");
  BOOL started = CreateProcessW(program, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                nullptr, &startup, &child);
  SetEnvironmentVariableW(variable, nullptr);
  if (!started) return false;
  // Starts as 1, so a failed GetExitCodeProcess counts as a failure.
  DWORD code = 1;
  // Waits at most 100000 ms (100 s); a timeout returns false. Both handles are closed either way.
  bool ended = WaitForSingleObject(child.hProcess, 100000) == WAIT_OBJECT_0 &&
               GetExitCodeProcess(child.hProcess, &code);
  CloseHandle(child.hThread);
  CloseHandle(child.hProcess);
  return ended && code == 0;
}

int RequestsInLog(const std::string& log, const std::string& target) {
  // Matching "\n" + target counts only the lines that begin with the target: for "x\n/a 1\n/a 2\n"
  // and "/a" the result is 2.
  const std::string request = "\n" + target;
  int count = 0;
  for (size_t at = log.find(request); at != std::string::npos; at = log.find(request, at + 1)) {
    ++count;
  }
  return count;
}

}  // namespace velarix::testing
