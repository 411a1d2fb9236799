#pragma once
// The exit statuses of brelvin-upload, for scripts to test.
enum ExitStatus : int {
  kExitSucceeded = 0,
  kExitEchoFailed = 1,     // a byte's echo missing or wrong
  kExitUsage = 2,          // bad command line or settings value
  kExitConnection = 3,     // connection failed or lost
  kExitTooLarge = 4,       // payload larger than the capacity
  kExitUnreadable = 5,     // a file cannot be read (or the image cannot be written)
  kExitPageCheck = 6,      // --strict and the page check warned
  kExitInterrupted = 130,  // Ctrl-C or SIGTERM
};
