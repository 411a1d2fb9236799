#include "platform/text/message_text.h"

std::string WithLineFeeds(const std::string& utf8Message) {
  std::string out;
  out.reserve(utf8Message.size());
  for (std::size_t i = 0; i < utf8Message.size(); ++i) {
    const char c = utf8Message[i];
    if (c != '\r') {
      out.push_back(c);
    } else if (i + 1 >= utf8Message.size() || utf8Message[i + 1] != '\n') {
      out.push_back('\n');  // a CR of a CR LF pair is dropped; its LF follows
    }
  }
  return out;
}

std::string ErrorBoxText(const std::string& utf8Message) {
  // In UTF-8 every character beyond ASCII ends in a byte of 0x80 or more, so looking at
  // the last byte gives the same answer as looking at the last character.
  if (utf8Message.empty() || static_cast<unsigned char>(utf8Message.back()) <= '.') {
    return utf8Message;
  }
  return utf8Message + ".";
}
