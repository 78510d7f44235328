#include "log/Diretory.h"

#include <cerrno>
#include <mutex>
#include <utility>

#include "log/AppFolders.h"
#include "platform/Env.h"

namespace velarix {

TDiretory& TDiretory::GetInstance() {
  static std::mutex mutex;
  static TDiretory* instance = nullptr;  // never released: used until the process ends
  std::lock_guard<std::mutex> lock(mutex);
  if (instance == nullptr) {
    std::string folder = CurrentAppFolders().application_dir;
    // Without a folder the log folder would become "/LOG/" at the root of the file system.
    if (folder.empty()) {
      throw IoError("Não é possível encontrar a pasta do programa: " + SystemErrorText(ENOENT),
                    ENOENT);
    }
    instance = new TDiretory(folder);
  }
  return *instance;
}

TDiretory::TDiretory(std::string application_dir)
    : application_dir_(std::move(application_dir)), log_dir_(application_dir_ + "/LOG/") {}

std::string TDiretory::GetLogDir() {
  Env* env = Env::Current();
  FileStatus status;
  const auto is_folder = [&] {
    return env->Stat(log_dir_, &status) && status.kind == EntryKind::kDirectory;
  };
  if (!is_folder()) {
    int error = env->CreateDirectory(log_dir_);
    // Someone else may have created it meanwhile, which is just as good.
    if (!is_folder()) {
      throw IoError("Não é possível criar a pasta " + log_dir_ + ": " + SystemErrorText(error),
                    error);
    }
  }
  // Lines appended through a folder that someone else controls could land in any file of the
  // user's (through links planted there), and its old files would be pruned.
  if (status.others_may_write) {
    throw IoError(
        "Não é possível usar a pasta " + log_dir_ + ": ela não é uma pasta do próprio usuário",
        EACCES);
  }
  return log_dir_;
}

}  // namespace velarix
