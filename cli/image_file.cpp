/*
 * Writes the --image file whole or not at all: the bytes go to a temporary file beside the target,
 * which is renamed over it only after a successful flush.
 */
#include "cli/image_file.h"

#include <filesystem>
#include <fstream>
#include <random>

void WriteImageFile(const std::string& path, const Bytes& bytes) {
  namespace fs = std::filesystem;
  const fs::path target(path);
  fs::path temporary = target;
  temporary += ".tmp" + std::to_string(std::random_device{}());
  bool written = false;
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    written = static_cast<bool>(out.flush());
  }
  std::error_code ec;
  if (written) fs::rename(temporary, target, ec);
  if (!written || ec) {
    // Removal reuses ec and its result is ignored, since the thrown error already reports the
    // failure.
    fs::remove(temporary, ec);
    throw EImageWriteError("Impossible d'écrire dans " + path);
  }
}
