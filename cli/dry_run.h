#pragma once
// The report of --dry-run: what the payload is made of and how it fits the EEPROM.
#include <cstdint>
#include <string>

#include "upload/payload.h"

// Per file: bytes read, line breaks removed, whether it was cut at a 0x1A, bytes kept;
// then the payload's length n, the capacity, the share of the EEPROM used (the window's
// percentage) and the time the upload would take at 1 ms and at 5 ms per echo.
std::string DryRunReport(const PayloadBuild& build, std::int64_t capacity);

// The time an upload of `n` bytes takes when every echo costs `msPerEcho` (the 100 ms
// pause after the start command included).
double UploadSeconds(std::int64_t n, int msPerEcho);
