/*
 * Wraps another Env so that one chosen call of one kind fails: the nth call of that kind since the
 * last FailAt. Every wrapped operation first asks ShouldFail, which counts calls per kind; on a
 * hit it returns its failure (null, -1, false or EIO) without reaching the target. Listings, files
 * and sockets the target opens are wrapped in counted types that raise a counter in the env when
 * made and lower it when destroyed, fail Next, Read, SendAll and Receive the same way, and pass
 * everything else through. The env must outlive every object it hands out.
 */
#include "testing/FaultInjectionEnv.h"

#include <cerrno>

#include "platform/Error.h"

namespace velarix::testing {

// Indexed by the enumerator's value, so these names must follow the order of Fault's values.
const char* FaultName(Fault fault) {
  static const char* const names[] = {"listing", "next",    "open",    "read", "append",
                                      "delete",  "replace", "connect", "send", "receive"};
  return names[static_cast<int>(fault)];
}

class CountedListing : public DirectoryListing {
 public:
  CountedListing(std::unique_ptr<DirectoryListing> inner, FaultInjectionEnv* env)
      : inner_(std::move(inner)), env_(env) {
    ++env_->open_listings_;
  }
  ~CountedListing() override { --env_->open_listings_; }
  bool Next(DirEntry* entry) override {
    if (env_->ShouldFail(Fault::kNext)) {
      // failed_ makes Ended false from then on, so a listing cut short by the fault is not taken
      // for one read to its end.
      failed_ = true;
      return false;
    }
    return inner_->Next(entry);
  }
  bool Describe(FileVersion* version) override { return inner_->Describe(version); }
  bool OnlyNameHere() override { return inner_->OnlyNameHere(); }
  bool Ended() const override { return !failed_ && inner_->Ended(); }

 private:
  std::unique_ptr<DirectoryListing> inner_;
  FaultInjectionEnv* env_;
  bool failed_ = false;
};

class CountedFile : public ReadableFile {
 public:
  CountedFile(std::unique_ptr<ReadableFile> inner, FaultInjectionEnv* env)
      : inner_(std::move(inner)), env_(env) {
    ++env_->open_files_;
  }
  ~CountedFile() override { --env_->open_files_; }
  uint64_t Size() const override { return inner_->Size(); }
  bool Unwritten() const override { return inner_->Unwritten(); }
  int64_t Read(char* buffer, size_t n, std::string* reason) override {
    if (env_->ShouldFail(Fault::kRead)) {
      *reason = SystemErrorText(EIO);
      return -1;
    }
    return inner_->Read(buffer, n, reason);
  }

 private:
  std::unique_ptr<ReadableFile> inner_;
  FaultInjectionEnv* env_;
};

class CountedSocket : public Socket {
 public:
  CountedSocket(std::unique_ptr<Socket> inner, FaultInjectionEnv* env)
      : inner_(std::move(inner)), env_(env) {
    ++env_->open_sockets_;
  }
  ~CountedSocket() override { --env_->open_sockets_; }
  bool SendAll(const char* data, size_t n, int timeout_ms, std::string* reason) override {
    if (env_->ShouldFail(Fault::kSend)) {
      *reason = SystemErrorText(ECONNRESET);
      return false;
    }
    return inner_->SendAll(data, n, timeout_ms, reason);
  }
  int64_t Receive(char* buffer, size_t n, int timeout_ms, std::string* reason) override {
    if (env_->ShouldFail(Fault::kReceive)) {
      *reason = SystemErrorText(ECONNRESET);
      return -1;
    }
    return inner_->Receive(buffer, n, timeout_ms, reason);
  }
  // While hide_input_ is set, the socket reports no input waiting, whatever the inner socket
  // holds.
  bool HasInput() override { return !env_->hide_input_.load() && inner_->HasInput(); }

 private:
  std::unique_ptr<Socket> inner_;
  FaultInjectionEnv* env_;
};

FaultInjectionEnv::FaultInjectionEnv(Env* target) : EnvWrapper(target) {}

void FaultInjectionEnv::FailAt(Fault kind, int n) {
  // Every counter and fired_ is reset, so n counts from this call: FailAt(kRead, 2) lets the first
  // read through and fails the second. Other kinds are still counted but never fail, and an n
  // below 1 never fires, since the first call counts as 1.
  for (auto& c : calls_) c.store(0);
  fired_.store(false);
  fail_kind_.store(static_cast<int>(kind));
  fail_at_.store(n);
}

bool FaultInjectionEnv::ShouldFail(Fault kind) {
  // Each kind is counted on every call, even when another kind is chosen; as the count only rises,
  // a FailAt fires at most once.
  int call = ++calls_[static_cast<int>(kind)];
  if (fail_kind_.load() != static_cast<int>(kind) || call != fail_at_.load()) return false;
  // fired_ records that the chosen call was reached.
  fired_.store(true);
  return true;
}

std::unique_ptr<DirectoryListing> FaultInjectionEnv::OpenDirectory(const std::string& path,
                                                                   std::string* reason) {
  // Checked before the target is asked, so an injected failure never touches the directory.
  if (ShouldFail(Fault::kListing)) {
    *reason = SystemErrorText(EIO);
    return nullptr;
  }
  auto inner = EnvWrapper::OpenDirectory(path, reason);
  // A failure of the target itself passes through with its own reason and is not counted as open.
  if (inner == nullptr) return nullptr;
  return std::make_unique<CountedListing>(std::move(inner), this);
}

std::unique_ptr<ReadableFile> FaultInjectionEnv::OpenForRead(const std::string& path, OpenMode mode,
                                                             std::string* reason) {
  if (ShouldFail(Fault::kOpen)) {
    *reason = SystemErrorText(EIO);
    return nullptr;
  }
  auto inner = EnvWrapper::OpenForRead(path, mode, reason);
  if (inner == nullptr) return nullptr;
  return std::make_unique<CountedFile>(std::move(inner), this);
}

int FaultInjectionEnv::AppendToFile(const std::string& path, std::string_view data) {
  // Append, delete and replace report failure as an errno value, here EIO, without calling the
  // target.
  if (ShouldFail(Fault::kAppend)) return EIO;
  return EnvWrapper::AppendToFile(path, data);
}

int FaultInjectionEnv::DeleteFile(const std::string& path) {
  if (ShouldFail(Fault::kDelete)) return EIO;
  return EnvWrapper::DeleteFile(path);
}

int FaultInjectionEnv::ReplaceFile(const std::string& path, std::string_view data) {
  if (ShouldFail(Fault::kReplace)) return EIO;
  return EnvWrapper::ReplaceFile(path, data);
}

std::unique_ptr<Socket> FaultInjectionEnv::Connect(const SocketAddress& address,
                                                   std::string* reason) {
  // An injected connect failure reads as a refused connection.
  if (ShouldFail(Fault::kConnect)) {
    *reason = SystemErrorText(ECONNREFUSED);
    return nullptr;
  }
  auto inner = EnvWrapper::Connect(address, reason);
  if (inner == nullptr) return nullptr;
  return std::make_unique<CountedSocket>(std::move(inner), this);
}

}  // namespace velarix::testing
