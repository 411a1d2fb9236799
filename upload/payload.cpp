#include "upload/payload.h"

#include <cstring>
#include <filesystem>

#include "platform/fileio/fileio.h"
#include "platform/text/strtoint.h"

const char* const kTooLargeWarning = "ATTENTION :\r\rTaille fichier(s) > capacité eeprom";

namespace {

constexpr std::size_t kChunkSize = 64 * 1024;
constexpr char kEndOfFile = '\x1A';

// Appends [begin, end) to `out` without its CR and LF bytes; returns how many it left out.
std::int64_t AppendWithoutLineBreaks(const char* begin, const char* end, Bytes& out) {
  std::int64_t left = 0;
  while (begin < end) {
    const char* p = begin;
    while (p < end && *p != '\r' && *p != '\n') ++p;
    out.append(begin, static_cast<std::size_t>(p - begin));
    begin = p;
    while (begin < end && (*begin == '\r' || *begin == '\n')) {
      ++begin;
      ++left;
    }
  }
  return left;
}

[[noreturn]] void CannotRead(const std::string& name) {
  std::error_code ec;
  const std::filesystem::path full = std::filesystem::absolute(std::filesystem::path(name), ec);
  throw EFileReadError("Impossible de lire " + (ec ? name : full.string()));
}

// Appends the content of one file and its 0x00, and says what it did.
PayloadFileReport AppendFile(const std::string& name, std::vector<char>& buffer, bool keepText,
                             Bytes& out) {
  // Only regular files (a link to one is fine): a folder or a device must not be read
  // as if it were a file of text. Others may read it meanwhile but not change it.
  ReadOnlyFile in;
  if (!in.Open(name)) CannotRead(name);

  PayloadFileReport report;
  report.name = name;
  for (;;) {
    const long n = in.Read(buffer.data(), buffer.size());
    if (n < 0) CannotRead(name);
    if (n == 0) break;  // the end of the file
    const auto got = static_cast<std::size_t>(n);
    const char* begin = buffer.data();
    const void* marker = std::memchr(begin, kEndOfFile, got);
    const char* end = marker ? static_cast<const char*>(marker) : begin + got;
    report.lineBreaks += AppendWithoutLineBreaks(begin, end, out);
    report.bytesRead += end - begin;
    if (keepText) report.text.append(begin, end);
    if (marker) {
      report.cutAtEndMarker = true;
      break;
    }
  }
  out.push_back('\0');
  return report;
}

}  // namespace

PayloadBuild BuildPayloadWithReport(const std::vector<std::string>& fileNames, bool keepText) {
  PayloadBuild build;
  std::vector<char> buffer(kChunkSize);
  for (const std::string& name : fileNames) {
    build.files.push_back(AppendFile(name, buffer, keepText, build.payload));
  }
  build.payload.push_back(kEndOfFile);
  return build;
}

Bytes BuildPayload(const std::vector<std::string>& fileNames) {
  return BuildPayloadWithReport(fileNames).payload;
}

std::int64_t CapacityBytes(const std::string& capacityText) {
  return static_cast<std::int64_t>(StrToInt(capacityText)) * 1024;
}

PayloadCheck CheckPayload(std::int64_t length, std::int64_t capacity) {
  if (length <= 1) return PayloadCheck::Stop;
  if (length > capacity) return PayloadCheck::TooLarge;
  return PayloadCheck::Send;
}
