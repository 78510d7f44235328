// The multipart/form-data body of one upload. The portal parses it byte for byte, so the layout
// is fixed: every text field, then every file field, then the closing delimiter.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace velarix {

// 27 hyphens and 28 random digits from "0" to "8", from a generator re-seeded from a
// high-resolution clock on every call.
std::string NewMultipartBoundary();

// A body as the pieces it is sent in, in order: the part heads and the closing delimiter as
// small strings, each file's bytes as a piece of its own, so a file is held in memory once.
class MultipartBody {
 public:
  const std::vector<std::string>& pieces() const { return pieces_; }
  // The body's length in bytes.
  size_t size() const;
  // The whole body as one string: a copy, for tests and tools.
  std::string Joined() const;

 private:
  friend class TMultipartFormData;
  std::vector<std::string> pieces_;
};

class TMultipartFormData {
 public:
  TMultipartFormData() : TMultipartFormData(NewMultipartBoundary()) {}
  // With a given boundary, so that tests can compare exact bytes.
  explicit TMultipartFormData(std::string boundary) : boundary_(std::move(boundary)) {}

  // Names match without regard to letter case. A known name is replaced in place (taking the
  // later spelling); an empty value removes it. Files are only remembered here, not opened.
  void AddField(const std::string& name, const std::string& value);
  // With a fingerprint (the SHA-1 the run took of the file), the body carries the file only if
  // its bytes are still exactly the ones that fingerprint was taken of.
  void AddFile(const std::string& name, const std::string& path,
               const std::string& fingerprint = "");

  const std::string& Boundary() const { return boundary_; }

  // Builds the whole body afresh, reading every file now, each once, with the exclusive open of
  // Env, and returns it; the reference stays valid until the next GetBody or the builder's end.
  // Names, values and file names are written in the platform's code page (platform/CodePage.h);
  // a file name is the part of its path after the last separator. Throws CannotOpenFile's Error when a file cannot be opened, when it no longer matches its
  // fingerprint (another program changed it) and when there is not enough memory to hold it;
  // "Stream read error" when a read fails or the file shrinks while it is read.
  const MultipartBody& GetBody();

 private:
  struct Entry {
    std::string name;
    std::string value;        // a field's value, a file's path
    std::string fingerprint;  // files only; empty: not compared
  };
  using Entries = std::vector<Entry>;
  static void Put(Entries* entries, const std::string& name, const std::string& value,
                  const std::string& fingerprint);

  Entries fields_;
  Entries files_;
  std::string boundary_;
  MultipartBody body_;
};

}  // namespace velarix
