/*
 * Letters 'a' to 'z' repeat for n - 1 bytes, then 0x1A ends it.
 */
#include "testkit/text_payload.h"

Bytes TextPayload(std::size_t n) {
  Bytes payload;
  for (std::size_t i = 0; i + 1 < n; ++i) payload.push_back(static_cast<char>('a' + i % 26));
  payload.push_back(0x1A);
  return payload;
}
