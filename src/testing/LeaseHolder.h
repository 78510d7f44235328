// Another process holding a write lease on a file, the way a file server holds one for a client
// that has the file open (Samba's oplocks, NFSv4 delegations): whoever opens the file must wait
// until the holder lets go.
#pragma once

#include <sys/types.h>

#include <string>

namespace velarix::testing {

class WriteLeaseHolder {
 public:
  // Starts the holder and waits until it holds its lease. When the lease is to be broken (someone
  // opens the file), the holder first appends last_bytes to the file, as a client finishing its
  // write would, then closes the file, which releases the lease, and ends.
  explicit WriteLeaseHolder(const std::string& path, std::string last_bytes = "");
  // Ends the holder if it is still there.
  ~WriteLeaseHolder();
  WriteLeaseHolder(const WriteLeaseHolder&) = delete;
  WriteLeaseHolder& operator=(const WriteLeaseHolder&) = delete;

  // False when the file system refused the lease; why() says why.
  bool holding() const { return holding_; }
  const std::string& why() const { return why_; }
  // Waits for the holder to end; true when it let go because the lease was being broken.
  bool WaitReleased();

 private:
  pid_t child_ = -1;
  int from_child_ = -1;
  bool holding_ = false;
  std::string why_;
};

}  // namespace velarix::testing
