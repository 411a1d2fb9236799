/*
 * Answers questions about the environment, the running account and paths through POSIX calls; the
 * functions share no state. CreateFolders recurses up to the nearest existing folder, then makes
 * each missing one on the way back.
 */
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

#include "platform/files/files.h"

std::optional<std::string> EnvironmentVariable(const std::string& name) {
  // NOLINTNEXTLINE(concurrency-mt-unsafe): nothing in these programs changes the environment.
  const char* value = std::getenv(name.c_str());
  if (!value) return std::nullopt;
  return std::string(value);
}

std::string AccountHomeFolder() {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // When sysconf gives no size, 16384 bytes start, doubled on each ERANGE.
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  while (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE) {
    buffer.resize(buffer.size() * 2);
  }
  if (!found || !found->pw_dir) return std::string();
  return found->pw_dir;
}

bool PathExists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

bool FolderIsWritable(const std::string& folder) {
  struct stat st {};
  if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  // Checked first because access() passes the super-user whatever the bits.
  if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return false;
  return access(folder.c_str(), W_OK | X_OK) == 0;
}

bool IsSystemProgramFolder(const std::string& folder) {
  char resolved[PATH_MAX];
  // An unresolvable path, such as a missing folder, is compared as given.
  const std::string path = realpath(folder.c_str(), resolved) ? std::string(resolved) : folder;
  for (const char* system : {"/usr", "/opt", "/bin", "/sbin"}) {
    const std::string prefix = system;
    if (path == prefix || path.rfind(prefix + "/", 0) == 0) return true;
  }
  return false;
}

bool CreateFolders(const std::string& folder) {
  if (folder.empty()) return false;
  struct stat st {};
  if (stat(folder.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  // Trailing slashes are skipped: "/a/b/" gives slash 2 and parent "/a"; slash 0 means the parent
  // is the root.
  std::string::size_type slash = folder.find_last_not_of('/');
  if (slash != std::string::npos) slash = folder.find_last_of('/', slash);
  if (slash != std::string::npos && slash > 0 && !CreateFolders(folder.substr(0, slash))) {
    return false;
  }
  // EEXIST also counts as made, as when the folder appears meanwhile.
  return mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST;
}
