// The INI file on disk over POSIX (see ini_storage.h).
//
// Read-only is checked from the permission bits, so it holds also for the super-user, who
// ignores them otherwise: a file without any write bit is read-only (like the Windows
// read-only attribute), and a folder without any write bit accepts no new file and no rename.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <utility>

#include "platform/ini/ini_storage.h"

namespace inistore {
namespace {

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

}  // namespace

std::optional<Bytes> ReadWholeFile(const std::string& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return std::nullopt;
  Bytes content;
  char buffer[16384];
  for (;;) {
    const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (got == 0) break;
    content.append(buffer, static_cast<std::size_t>(got));
  }
  return content;
}

namespace {

bool WriteAll(int fd, const Bytes& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t put = ::write(fd, data.data() + done, data.size() - done);
    if (put < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(put);
  }
  return true;
}

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string BaseNameOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

constexpr mode_t kAnyWrite = S_IWUSR | S_IWGRP | S_IWOTH;

// Replaces the file at `target` by `content` through a temporary file in its folder.
// `old` is the status of the file being replaced, if there is one. Returns false on any
// failure, leaving the old file untouched and no temporary file behind.
bool ReplaceFile(const std::string& target, const Bytes& content, const struct stat* old) {
  const std::string folder = FolderOf(target);
  struct stat folderStat {};
  if (::stat(folder.c_str(), &folderStat) != 0 || !S_ISDIR(folderStat.st_mode) ||
      (folderStat.st_mode & kAnyWrite) == 0) {
    return false;
  }

  static std::atomic<unsigned> counter{0};
  std::string temp;
  int raw = -1;
  for (int attempt = 0; attempt < 100 && raw < 0; ++attempt) {
    temp = folder + "/." + BaseNameOf(target) + ".tmp" + std::to_string(::getpid()) + "-" +
           std::to_string(counter.fetch_add(1));
    // A new file gets the usual 0666 less the umask; a replaced one gets its old mode below.
    raw = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, old ? 0600 : 0666);
    if (raw < 0 && errno != EEXIST) return false;
  }
  if (raw < 0) return false;
  Fd fd(raw);

  bool ok = WriteAll(fd.get(), content) && ::fsync(fd.get()) == 0;
  if (ok && old) {
    ok = ::fchmod(fd.get(), old->st_mode & 07777) == 0;
    if (ok) {
      // Only the super-user may give a file away; anyone else keeps it as their own, so
      // the result is not checked.
      [[maybe_unused]] const int given = ::fchown(fd.get(), old->st_uid, old->st_gid);
    }
  }
  ok = (::close(fd.release()) == 0) && ok;
  if (ok) ok = ::rename(temp.c_str(), target.c_str()) == 0;
  if (!ok) {
    ::unlink(temp.c_str());
    return false;
  }
  // Make the rename itself durable; a failure here changes nothing already done.
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) (void)::fsync(dir.get());
  return true;
}

// The file that `path` names once symbolic links are followed: `path` itself when it is no
// link, the file a link names when it exists, and the missing file a dangling link names
// (so that writing creates it there and the link stays). None when the links go round in a
// loop or cannot be read.
std::optional<std::string> LinkTarget(const std::string& path) {
  std::string current = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
    char named[PATH_MAX];
    const ssize_t length = ::readlink(current.c_str(), named, sizeof named);
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof named) return std::nullopt;
    const std::string next(named, static_cast<std::size_t>(length));
    // A relative link is read from the folder that holds it.
    current = next.front() == '/' ? next : FolderOf(current).append("/").append(next);
  }
  return std::nullopt;
}

}  // namespace

bool RewriteFile(const std::string& path, const std::function<Bytes(const Bytes&)>& update) {
  // Write through a symbolic link to the file it names, rather than replacing the link.
  const std::optional<std::string> linked = LinkTarget(path);
  if (!linked) return false;
  const std::string& target = *linked;
  struct stat st {};

  Bytes content;
  bool exists = false;
  if (::stat(target.c_str(), &st) == 0) {
    exists = true;
    if (!S_ISREG(st.st_mode) || (st.st_mode & kAnyWrite) == 0) return false;
    std::optional<Bytes> current = ReadWholeFile(target);
    if (!current) return false;  // rewriting it would lose what it holds
    content = std::move(*current);
  } else if (errno != ENOENT) {
    return false;
  }
  return ReplaceFile(target, update(content), exists ? &st : nullptr);
}

}  // namespace inistore
