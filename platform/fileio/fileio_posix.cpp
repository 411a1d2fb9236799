// File operations over POSIX (see files.h).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/fileio/fileio.h"

ReadOnlyFile::~ReadOnlyFile() { Close(); }

bool ReadOnlyFile::Open(const std::string& name) {
  // Drops any earlier descriptor; after any failure below the object stays closed.
  Close();
  // Looked at before opening: opening a pipe would wait for a writer.
  struct stat st {};
  if (name.empty() || ::stat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // Checked again on the descriptor: the path may have changed between stat and open.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return false;
  }
  handle_ = fd;
  return true;
}

long ReadOnlyFile::Read(char* data, std::size_t size) {
  if (handle_ < 0) return -1;
  for (;;) {
    const ssize_t n = ::read(static_cast<int>(handle_), data, size);
    // Reads interrupted by a signal are retried; 0 means end of file, -1 any other error.
    if (n < 0 && errno == EINTR) continue;
    return static_cast<long>(n);
  }
}

void ReadOnlyFile::Close() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
  // Reset so a second Close, as from the destructor, closes nothing twice.
  handle_ = -1;
}

bool RenameOver(const std::string& source, const std::string& target) {
  return std::rename(source.c_str(), target.c_str()) == 0;
}
