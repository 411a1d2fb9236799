/*
 * Gives each test its own temporary folder for Parametrage.ini and any other files it writes, and
 * builds the core on the fixture's fake front end with that file's path. The folder is removed at
 * teardown, after the core is gone.
 */
#include "window/support/core_fixture.h"

#include <fstream>
#include <iterator>
#include <random>
#include <system_error>

namespace windowtest {

std::string Utf8(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

CoreTest::CoreTest() {
  std::random_device random;
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  // The random suffix keeps two runs of one test apart, and a parameterized name such as
  // "Name/case" would otherwise make a subfolder.
  std::string name = std::string("window-core-") + info->name() + "-" + std::to_string(random());
  for (char& c : name) {
    if (c == '/') c = '_';
  }
  folder_ = std::filesystem::temp_directory_path() / name;
  std::filesystem::create_directories(folder_);
}

CoreTest::~CoreTest() {
  // The core goes first, before its settings file's folder is removed.
  core_.reset();
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

WindowCore& CoreTest::MakeCore() {
  // A second call replaces and destroys the earlier core; front.core follows, so close requests
  // reach the new one.
  core_ = std::make_unique<WindowCore>(front, IniPath());
  front.core = core_.get();
  return *core_;
}

std::string CoreTest::ReadIni() const {
  std::ifstream in(folder_ / "Parametrage.ini", std::ios::binary);
  // A missing file leaves the stream failed, and the read yields "".
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void CoreTest::WriteIni(const std::string& bytes) const { WriteFile("Parametrage.ini", bytes); }

std::string CoreTest::WriteFile(const std::string& name, const std::string& bytes) const {
  const std::filesystem::path path = folder_ / name;
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return Utf8(path);
}

}  // namespace windowtest
