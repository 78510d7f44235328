/*
 * Measures the least work a run over a corpus must do. ForEachXml walks the folder trees in the
 * worker's order and hands each ".xml" file to a visitor. MeasureFloor's visitor is a FloorPass,
 * which keeps one set of parser handlers, one digest context and one buffer across all files.
 * MeasureStatWalk's visitor only adds sizes from fstatat. Both time the walk with a steady clock.
 */
#include "Floor.h"

#include <dirent.h>
#include <fcntl.h>
#include <libxml/parser.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace velarix::bench {

namespace {

// MeasureFloor installs this for the whole process, so libxml2's generic messages print nothing
// during the timed pass.
void IgnoreGenericError(void*, const char*, ...) {}

// Only levels from XML_ERR_ERROR up are counted, so a file that draws warnings alone still counts
// as well formed.
void CountError(void* errors, xmlErrorPtr error) {
  if (error != nullptr && error->level >= XML_ERR_ERROR) ++*static_cast<int*>(errors);
}

class FloorPass {
 public:
  // Every callback but serror stays null, so the parser builds nothing and only checks the text.
  FloorPass() : digest_(EVP_MD_CTX_new(), &EVP_MD_CTX_free) {
    if (digest_ == nullptr) throw std::runtime_error("no SHA-1");
    std::memset(&handlers_, 0, sizeof handlers_);
    handlers_.initialized = XML_SAX2_MAGIC;  // namespaces checked, as the worker does
    handlers_.serror = CountError;
  }

  FloorFigures figures;

  void Examine(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
      if (fd >= 0) close(fd);
      throw std::runtime_error("floor: cannot open " + path + ": " + std::strerror(errno));
    }
    size_t size = static_cast<size_t>(st.st_size);
    if (buffer_.size() < size) buffer_.resize(size);
    size_t done = 0;
    while (done < size) {
      ssize_t n = read(fd, buffer_.data() + done, size - done);
      // Interrupted reads are retried. A zero read ends the loop early, and the size check below
      // then turns a file that shrank after fstat into an error.
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    close(fd);
    if (done != size) throw std::runtime_error("floor: cannot read " + path);

    int errors = 0;
    int result = xmlSAXUserParseMemory(&handlers_, &errors, buffer_.data(), static_cast<int>(size));
    // A malformed file is still hashed and counted in files and bytes; only the malformed count
    // marks it.
    if (result != 0 || errors != 0) ++figures.malformed;

    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digest_length = 0;
    // The digest is computed and then dropped, because the floor measures its cost and not its
    // value.
    if (EVP_DigestInit_ex(digest_.get(), EVP_sha1(), nullptr) != 1 ||
        EVP_DigestUpdate(digest_.get(), buffer_.data(), size) != 1 ||
        EVP_DigestFinal_ex(digest_.get(), digest, &digest_length) != 1) {
      throw std::runtime_error("floor: SHA-1 failed");
    }
    ++figures.files;
    figures.bytes += size;
  }

 private:
  xmlSAXHandler handlers_;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> digest_;
  std::vector<char> buffer_;
};

// Calls visit(the listing's descriptor, dir, name) for every ".xml" file below dir, in the order
// the worker meets them: names beginning with "." passed over, folders entered.
template <typename Visit>
void ForEachXml(const std::string& dir, const Visit& visit) {
  DIR* listing = opendir(dir.c_str());
  if (listing == nullptr) return;
  struct Closer {
    DIR* dir;
    ~Closer() { closedir(dir); }
  } closer{listing};
  while (const dirent* entry = readdir(listing)) {
    // Besides hidden names, this also passes over "." and "..". Only entries the listing reports
    // as DT_DIR are entered; any other entry is judged by its name.
    if (entry->d_name[0] == '.') continue;
    if (entry->d_type == DT_DIR) {
      ForEachXml(dir + "/" + entry->d_name, visit);
      continue;
    }
    size_t length = std::strlen(entry->d_name);
    // The suffix test is case-sensitive: "a.xml" passes, while "A.XML" does not.
    if (length < 4 || std::strcmp(entry->d_name + length - 4, ".xml") != 0) continue;
    visit(dirfd(listing), dir, entry->d_name);
  }
}

}  // namespace

FloorFigures MeasureStatWalk(const std::vector<std::string>& folders) {
  FloorFigures figures;
  auto start = std::chrono::steady_clock::now();
  const auto stat_file = [&figures](int listing, const std::string& dir, const char* name) {
    struct stat st;
    // The path is resolved relative to the open listing, so no path is built per file. Flag 0
    // follows symbolic links.
    if (fstatat(listing, name, &st, 0) != 0) {
      throw std::runtime_error("stat walk: cannot stat " + dir + "/" + name);
    }
    ++figures.files;
    figures.bytes += static_cast<uint64_t>(st.st_size);
  };
  for (const std::string& folder : folders) ForEachXml(folder, stat_file);
  figures.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return figures;
}

FloorFigures MeasureFloor(const std::vector<std::string>& folders) {
  xmlInitParser();
  xmlSetGenericErrorFunc(nullptr, IgnoreGenericError);
  FloorPass pass;
  // The clock starts after FloorPass is built, so creating the digest context is not timed.
  auto start = std::chrono::steady_clock::now();
  const auto examine = [&pass](int, const std::string& dir, const char* name) {
    pass.Examine(dir + "/" + name);
  };
  for (const std::string& folder : folders) ForEachXml(folder, examine);
  pass.figures.seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return pass.figures;
}

}  // namespace velarix::bench
