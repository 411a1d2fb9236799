#pragma once
// A payload of a chosen length for uploads in tests and benchmarks.
#include <cstddef>

#include "platform/bytes.h"

// n - 1 bytes of text ('a' to 'z' over and over: no CR, LF, 0x1A or 0xFF), then the end
// marker 0x1A; n of at least 1.
Bytes TextPayload(std::size_t n);
