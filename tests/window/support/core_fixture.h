#pragma once
// The window's core on a fake front end, with its settings file and the chosen pages in a
// temporary folder of the test's own.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "window/support/fake_front_end.h"
#include "window/window_core.h"

namespace windowtest {

// A path as the UTF-8 text that the core and the payload's file reading take.
std::string Utf8(const std::filesystem::path& path);

class CoreTest : public ::testing::Test {
 protected:
  CoreTest();
  ~CoreTest() override;

  // Makes the core (the front end's fields show the design-time values until FormCreate).
  WindowCore& MakeCore();
  WindowCore& Core() { return *core_; }
  // Makes the core and runs FormCreate, as a front end does once its controls exist.
  WindowCore& MakeCoreAndCreate() {
    MakeCore().FormCreate();
    return Core();
  }

  const std::filesystem::path& Folder() const { return folder_; }
  std::string IniPath() const { return Utf8(folder_ / "Parametrage.ini"); }
  std::string ReadIni() const;  // "" when missing
  void WriteIni(const std::string& bytes) const;
  // A file of the folder with these bytes; its full name.
  std::string WriteFile(const std::string& name, const std::string& bytes) const;

  FakeFrontEnd front;

 private:
  std::filesystem::path folder_;
  std::unique_ptr<WindowCore> core_;
};

}  // namespace windowtest
