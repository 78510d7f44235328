#include "upload/MultipartFormData.h"

#include <chrono>
#include <memory>
#include <new>
#include <random>

#include "platform/CodePage.h"
#include "platform/Env.h"
#include "platform/Error.h"
#include "platform/Path.h"
#include "platform/Sha1.h"
#include "platform/Text.h"

namespace velarix {

namespace {

// A quote, CR or LF inside a quoted header parameter would end the parameter or the header
// line early, letting a file name inject form fields; Linux file names may hold all three.
void AppendHeaderParameter(std::string* out, std::string_view value) {
  for (char c : value) {
    switch (c) {
      case '"':
        out->append("%22");
        break;
      case '\r':
        out->append("%0D");
        break;
      case '\n':
        out->append("%0A");
        break;
      default:
        out->push_back(c);
    }
  }
}

// The whole of a file as it stands at the open, read once. The exclusive open keeps other
// programs from writing it meanwhile where Linux lets us; the fingerprint catches a change
// wherever it does not (a file of another user's, which takes no lease from us).
std::string ReadFileToSend(const std::string& path, const std::string& fingerprint) {
  std::string reason;
  std::unique_ptr<ReadableFile> file =
      Env::Current()->OpenForRead(path, OpenMode::kExclusive, &reason);
  if (file == nullptr) throw CannotOpenFile(path, reason);
  std::string bytes;
  try {
    bytes.resize(file->Size());
  } catch (const std::bad_alloc&) {
    throw CannotOpenFile(path, "Não há memória suficiente para ler o arquivo (" +
                                   std::to_string(file->Size()) + " bytes)");
  }
  size_t done = 0;
  while (done < bytes.size()) {
    int64_t n = file->Read(bytes.data() + done, bytes.size() - done, &reason);
    // A file cut short while we read it would go out truncated as if complete.
    if (n <= 0) throw Error("Stream read error");
    done += static_cast<size_t>(n);
  }
  file.reset();
  if (!fingerprint.empty() && Sha1Hex(bytes) != fingerprint) {
    throw CannotOpenFile(path,
                         "O arquivo está em uso por outro programa, que o alterou depois de "
                         "verificado");
  }
  return bytes;
}

}  // namespace

std::string NewMultipartBoundary() {
  auto ticks = std::chrono::high_resolution_clock::now().time_since_epoch().count();
  std::minstd_rand generator(static_cast<uint32_t>(ticks));
  std::uniform_int_distribution<int> digit(0, 8);
  std::string boundary(27, '-');
  for (int i = 0; i < 28; ++i) boundary.push_back(static_cast<char>('0' + digit(generator)));
  return boundary;
}

size_t MultipartBody::size() const {
  size_t total = 0;
  for (const std::string& piece : pieces_) total += piece.size();
  return total;
}

std::string MultipartBody::Joined() const {
  std::string whole;
  whole.reserve(size());
  for (const std::string& piece : pieces_) whole += piece;
  return whole;
}

void TMultipartFormData::Put(Entries* entries, const std::string& name, const std::string& value,
                             const std::string& fingerprint) {
  for (auto it = entries->begin(); it != entries->end(); ++it) {
    if (EqualsNoCase(it->name, name)) {
      if (value.empty()) {
        entries->erase(it);
      } else {
        *it = {name, value, fingerprint};
      }
      return;
    }
  }
  if (!value.empty()) entries->push_back({name, value, fingerprint});
}

void TMultipartFormData::AddField(const std::string& name, const std::string& value) {
  Put(&fields_, name, value, "");
}

void TMultipartFormData::AddFile(const std::string& name, const std::string& path,
                                 const std::string& fingerprint) {
  Put(&files_, name, path, fingerprint);
}

const MultipartBody& TMultipartFormData::GetBody() {
  std::vector<std::string>& pieces = body_.pieces_;
  pieces.assign(1, std::string());
  for (const Entry& field : fields_) {
    std::string& text = pieces.back();
    text += "--" + boundary_ + "\r\n";
    text += "Content-Disposition: form-data; name=\"";
    AppendHeaderParameter(&text, ToCodePage(field.name));
    text += "\"\r\n\r\n";
    text += ToCodePage(field.value);
    text += "\r\n";
  }
  for (const Entry& file : files_) {
    const std::string& path = file.value;
    std::string& text = pieces.back();
    text += "--" + boundary_ + "\r\n";
    text += "Content-Disposition: form-data; name=\"";
    AppendHeaderParameter(&text, ToCodePage(file.name));
    text += "\"; filename=\"";
    // In the code page too: a name it cannot hold goes with "?" in its place, and the file
    // itself is read by its real name.
    AppendHeaderParameter(&text, ToCodePage(FileNamePart(path)));
    text += "\"\r\n";
    text += "Content-Type: application/xml\r\n\r\n";
    try {
      pieces.push_back(ReadFileToSend(path, file.fingerprint));
      pieces.push_back("\r\n\r\n");
    } catch (const std::bad_alloc&) {
      throw CannotOpenFile(path, "Não há memória suficiente para ler o arquivo");
    }
  }
  pieces.back() += "--" + boundary_ + "--\r\n";
  return body_;
}

}  // namespace velarix
