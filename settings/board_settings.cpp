#include "settings/board_settings.h"

#include "platform/ini/ini_file.h"
#include "platform/text/cp1252.h"

const char* const kSettingsFileName = "Parametrage.ini";
const char* const kSettingsSection = "TELNET";

namespace {
const char* const kKeyHost = "IP";
const char* const kKeyPort = "PORT";
const char* const kKeyCapacity = "CAPAMEM";

std::string Read(const TIniFile& ini, const char* key, const std::string& fallback) {
  return Cp1252ToUtf8(ini.ReadString(kSettingsSection, key, Utf8ToCp1252(fallback)));
}
}  // namespace

std::string SettingsFilePath(const std::string& executableFolder) {
  std::string folder = executableFolder;
#ifdef _WIN32
  for (char& c : folder) {
    if (c == '\\') c = '/';
  }
#endif
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder + kSettingsFileName;
}

BoardSettings ReadBoardSettings(const std::string& path) {
  const TIniFile ini(path);
  const BoardSettings defaults;
  BoardSettings settings;
  settings.host = Read(ini, kKeyHost, defaults.host);
  settings.port = Read(ini, kKeyPort, defaults.port);
  settings.capacity = Read(ini, kKeyCapacity, defaults.capacity);
  return settings;
}

void WriteBoardSettings(const std::string& path, const BoardSettings& settings) {
  TIniFile ini(path);
  ini.WriteString(kSettingsSection, kKeyHost, Utf8ToCp1252(settings.host));
  ini.WriteString(kSettingsSection, kKeyPort, Utf8ToCp1252(settings.port));
  ini.WriteString(kSettingsSection, kKeyCapacity, Utf8ToCp1252(settings.capacity));
}
