#pragma once
// What the fuzz targets share: a property check that stops the run with its line, and a
// scratch folder of the run's own (in memory where the system has one) for targets that go
// through real files.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/bytes.h"

#define FUZZ_CHECK(cond)                                                           \
  do {                                                                             \
    if (!(cond)) {                                                                 \
      std::fprintf(stderr, "property violated at line %d: %s\n", __LINE__, #cond); \
      std::abort();                                                                \
    }                                                                              \
  } while (0)

namespace fuzzsupport {

// A folder made once per run, named after `name`.
inline std::string ScratchFolder(const char* name) {
  static const std::string folder = [name] {
    for (const char* base : {"/dev/shm", "/tmp"}) {
      std::string pattern = std::string(base) + "/" + name + "-XXXXXX";
      if (::mkdtemp(pattern.data()) != nullptr) return pattern;
    }
    std::abort();
  }();
  return folder;
}

inline void Store(const std::string& path, const Bytes& content) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  FUZZ_CHECK(f != nullptr);
  FUZZ_CHECK(std::fwrite(content.data(), 1, content.size(), f) == content.size());
  FUZZ_CHECK(std::fclose(f) == 0);
}

// A command line from the fuzzer's bytes: the arguments are the pieces between NUL bytes
// (none for no bytes at all).
inline std::vector<std::string> ArgumentsFrom(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> args;
  const std::string all(reinterpret_cast<const char*>(data), size);
  if (all.empty()) return args;
  std::size_t start = 0;
  for (;;) {
    const std::size_t nul = all.find('\0', start);
    args.push_back(all.substr(start, nul - start));
    if (nul == std::string::npos) return args;
    start = nul + 1;
  }
}

}  // namespace fuzzsupport
