#pragma once
// The file operations whose behaviour differs between systems: reading a file that others
// may not change meanwhile, and replacing a file in one step. POSIX in fileio_posix.cpp, Win32
// in fileio_win.cpp. Names are full paths in UTF-8.
#include <cstddef>
#include <cstdint>
#include <string>

// A file opened for reading only, as an existing regular file. While it is open, other
// programs may read it but not write it where the system can promise that (Windows: the
// share mode allows reading only; POSIX has no such mode, others may still write).
class ReadOnlyFile {
 public:
  ReadOnlyFile() = default;
  ~ReadOnlyFile();
  ReadOnlyFile(const ReadOnlyFile&) = delete;
  ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

  // False when the name is empty, names no regular file (a folder, a device, a pipe), or
  // the file cannot be opened (no permission, held open for writing by another program).
  bool Open(const std::string& name);
  // Reads at most `size` bytes: the count read, 0 at the end of the file, -1 on a read error.
  long Read(char* data, std::size_t size);
  void Close();

 private:
  std::intptr_t handle_ = -1;
};

// Puts `source` in the place of `target` in one step (the old target, if any, goes), both
// in the same folder. False when the system refuses.
bool RenameOver(const std::string& source, const std::string& target);
