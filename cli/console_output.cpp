/*
 * Writes each text to stdout or stderr under one mutex and flushes it at once, so texts from
 * concurrent callers never interleave.
 */
#include "cli/console_output.h"

#include <cstdio>

namespace {
void Write(std::FILE* stream, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}
}  // namespace

void StdConsoleOutput::Out(const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  Write(stdout, text);
}

void StdConsoleOutput::Err(const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  Write(stderr, text);
}
