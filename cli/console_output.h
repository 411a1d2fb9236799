#pragma once
// Standard output and standard error behind one small interface, so that the command's
// output can be checked without a terminal and several threads can write whole lines.
#include <mutex>
#include <string>

class ConsoleOutput {
 public:
  virtual ~ConsoleOutput() = default;
  // Each call writes its text whole, never mixed with another call's.
  virtual void Out(const std::string& text) = 0;
  virtual void Err(const std::string& text) = 0;
};

// The process's own standard output and error, flushed at every call.
class StdConsoleOutput : public ConsoleOutput {
 public:
  void Out(const std::string& text) override;
  void Err(const std::string& text) override;

 private:
  std::mutex mutex_;
};
