#include "platform/Env.h"

#include <atomic>
#include <cstring>

#include "platform/Error.h"
#include "platform/Path.h"
#include "platform/Text.h"

namespace velarix {

namespace {

std::atomic<Env*> current_env{nullptr};

}  // namespace

Error CannotOpenFile(const std::string& path, const std::string& reason) {
  return Error("Cannot open file \"" + AbsolutePath(path) + "\". " + reason);
}

char PatternSeparator(std::string_view pattern, char fallback) {
  size_t i = pattern.find('%');
  if (i == std::string_view::npos) return fallback;
  // The first conversion, past its flags and width.
  for (++i; i < pattern.size() && (std::strchr("EO_-0^#", pattern[i]) != nullptr ||
                                   (pattern[i] >= '0' && pattern[i] <= '9'));
       ++i) {
  }
  if (i >= pattern.size()) return fallback;
  switch (pattern[i]) {
    case 'D':
      return '/';
    case 'F':
      return '-';
    case 'T':
    case 'R':
      return ':';
  }
  // The text up to the next conversion, blanks around it aside. Under Japanese, Chinese or
  // Korean settings it is a multi-byte character such as the one of "%Y年%m月%d日", which a
  // one-byte separator cannot stand for.
  std::string_view between = pattern.substr(i + 1);
  between = between.substr(0, between.find('%'));
  while (!between.empty() && between.front() == ' ') between.remove_prefix(1);
  while (!between.empty() && between.back() == ' ') between.remove_suffix(1);
  return between.size() == 1 && IsAsciiPunctuation(between[0]) ? between[0] : fallback;
}

Env* Env::Current() {
  Env* env = current_env.load(std::memory_order_acquire);
  return env != nullptr ? env : Default();
}

ScopedEnv::ScopedEnv(Env* env) : previous_(current_env.exchange(env)) {}
ScopedEnv::~ScopedEnv() { current_env.store(previous_); }

bool ReadWholeFile(const std::string& path, std::string* contents, std::string* reason) {
  std::unique_ptr<ReadableFile> file = Env::Current()->OpenForRead(path, OpenMode::kShared, reason);
  if (file == nullptr) return false;
  contents->clear();
  char buffer[65536];
  for (;;) {
    int64_t n = file->Read(buffer, sizeof buffer, reason);
    if (n < 0) return false;
    if (n == 0) return true;
    contents->append(buffer, static_cast<size_t>(n));
  }
}

}  // namespace velarix
