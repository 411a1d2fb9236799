/*
 * Builds the --dry-run text from a finished payload build: one line per file with its read,
 * removed and kept counts, then the payload length, the capacity, the EEPROM share and the
 * estimated upload time at two echo speeds.
 */
#include "cli/dry_run.h"

#include <cstdio>

#include "upload/transfer.h"

namespace {

constexpr int kStartPauseMs = 100;

// "1 byte", "2 bytes".
std::string Count(std::int64_t n, const std::string& thing) {
  return std::to_string(n) + " " + thing + (n == 1 ? "" : "s");
}

std::string Seconds(double s) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.1f s", s);
  return buffer;
}

}  // namespace

double UploadSeconds(std::int64_t n, int msPerEcho) {
  // The 100 ms start pause plus one echo per byte, in milliseconds, turned into seconds: 1000
  // bytes at 5 ms give (100 + 5000) / 1000 = 5.1 s.
  return static_cast<double>(kStartPauseMs + n * msPerEcho) / 1000.0;
}

std::string DryRunReport(const PayloadBuild& build, std::int64_t capacity) {
  std::string out;
  for (const PayloadFileReport& f : build.files) {
    out += f.name + ": " + Count(f.bytesRead, "byte") + " read, " +
           Count(f.lineBreaks, "line break") + " removed, " +
           (f.cutAtEndMarker ? "cut at a 0x1A after byte " + std::to_string(f.bytesRead)
                             : std::string("not cut")) +
           ", " + Count(f.BytesKept(), "byte") + " kept\n";
  }
  const auto n = static_cast<std::int64_t>(build.payload.size());
  out += "payload: " + std::to_string(n) + " bytes (a 0x00 after each file, a 0x1A at the end)\n";
  out += "capacity: " + std::to_string(capacity) + " bytes\n";
  // The note appears only when the payload is longer than the capacity; a payload of exactly the
  // capacity counts as fitting.
  out += "EEPROM used: " + std::to_string(MemoryPercentage(n, capacity)) + "%" +
         (n > capacity ? " (does not fit)" : "") + "\n";
  out += "upload time: " + Seconds(UploadSeconds(n, 1)) + " at 1 ms per echo, " +
         Seconds(UploadSeconds(n, 5)) + " at 5 ms per echo\n";
  return out;
}
