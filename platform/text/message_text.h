#pragma once
// How the program's messages read once shown: the line breaks of a box, and the full stop
// of the error box. The window and the command line show them the same way.
#include <string>

// CR LF and a lone CR become LF, so that "\r" in a message starts a new line anywhere.
std::string WithLineFeeds(const std::string& utf8Message);

// The text shown for an error: the message with a full stop appended unless it is empty
// or its last character's code is at most that of '.'.
std::string ErrorBoxText(const std::string& utf8Message);
