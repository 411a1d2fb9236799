#pragma once
// The payload: the exact bytes sent to the board's EEPROM after the start command, and the
// checks made on it before the transfer begins.
//
// For each chosen file that opens, in the order given: its bytes from the start up to (not
// including) its first 0x1A, or to its end when it holds none, with every CR (13) and LF
// (10) left out wherever they stand; then one 0x00. After all files, one 0x1A. Every other
// byte passes as it is (0x00 inside a file, tabs, 0x80-0xFF, UTF-8 sequences).
//
// A chosen name that does not open as a regular file (no such file, no permission, a
// folder, a device or pipe, an empty name), or a read that fails after the open, stops the
// whole build with EFileReadError: a payload with a page missing or cut short would shift
// every later page on the board, so nothing is sent at all. Nothing after a file's first
// 0x1A is read.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/bytes.h"

// The warning shown when the payload does not fit (UTF-8; "\r\r" leaves an empty line).
extern const char* const kTooLargeWarning;

// A chosen file could not be opened or read: "Impossible de lire <full path>".
class EFileReadError : public std::runtime_error {
 public:
  explicit EFileReadError(const std::string& message) : std::runtime_error(message) {}
};

// What became of one file's bytes.
struct PayloadFileReport {
  std::string name;             // as given
  std::int64_t bytesRead = 0;   // up to (not including) its first 0x1A, or the whole file
  std::int64_t lineBreaks = 0;  // CR and LF bytes among them, left out
  bool cutAtEndMarker = false;  // it holds a 0x1A: nothing from there on was used
  Bytes text;                   // the bytes read, line breaks included, when asked for
  std::int64_t BytesKept() const { return bytesRead - lineBreaks; }  // its 0x00 not counted
};

struct PayloadBuild {
  Bytes payload;
  std::vector<PayloadFileReport> files;  // one per name, in the order given
};

// Builds the payload from the chosen files (full names, UTF-8) and reports on each file;
// with keepText every report also holds the bytes read. An empty list, as after a
// cancelled dialog, gives the single byte 0x1A. Raises EFileReadError (see above).
PayloadBuild BuildPayloadWithReport(const std::vector<std::string>& fileNames,
                                    bool keepText = false);

// The payload alone.
Bytes BuildPayload(const std::vector<std::string>& fileNames);

// The EEPROM capacity in bytes: the integer value of the capacity text (kilobytes, read by
// StrToInt, which raises EConvertError for text that is not an integer) times 1024,
// computed in 64 bits so that no value of the text wraps.
std::int64_t CapacityBytes(const std::string& capacityText);

enum class PayloadCheck {
  Stop,      // nothing was opened (length 1 or less): end silently
  TooLarge,  // longer than the capacity: show kTooLargeWarning, send nothing
  Send,      // go on with the transfer
};

// What to do with a payload of `length` bytes for an EEPROM of `capacity` bytes. A payload
// exactly as long as the capacity fits; a zero or negative capacity fits nothing.
PayloadCheck CheckPayload(std::int64_t length, std::int64_t capacity);
