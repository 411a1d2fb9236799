#include "settings/board_settings.h"

#include "platform/files/files.h"
#include "platform/ini/ini_file.h"
#include "platform/text/cp1252.h"

const char* const kSettingsFileName = "Parametrage.ini";
const char* const kSettingsSection = "TELNET";
const char* const kSettingsFolderName = "brelvin-web-server";
const char* const kWindowsSettingsFolderName = "Brelvin Web Server";

namespace {
const char* const kKeyHost = "IP";
const char* const kKeyPort = "PORT";
const char* const kKeyCapacity = "CAPAMEM";

// A folder name with one trailing '/'.
std::string WithSlash(std::string folder) {
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder;
}

// An absolute Windows folder name: from a drive (C:\ or C:/) or a server (\\server).
bool IsAbsoluteWindows(const std::string& folder) {
  const auto separator = [](char c) { return c == '/' || c == '\\'; };
  if (folder.size() >= 3 && folder[1] == ':' && separator(folder[2])) return true;
  return folder.size() >= 2 && separator(folder[0]) && separator(folder[1]);
}

// An absolute folder name: from the root ('/'); on Windows also from a drive or a server.
bool IsAbsolute(const std::string& folder) {
#ifdef _WIN32
  if (IsAbsoluteWindows(folder)) return true;
#endif
  return !folder.empty() && folder.front() == '/';
}

// A Windows folder name with '/' separators.
std::string ForwardSlashes(std::string folder) {
  for (char& c : folder) {
    if (c == '\\') c = '/';
  }
  return folder;
}

// The Windows per-user settings folder: the user's roaming application data, empty when
// there is none.
std::string WindowsUserFolder(const SettingsSystem& system) {
  std::optional<std::string> appData = system.variable("APPDATA");
  if (!appData || !IsAbsoluteWindows(*appData)) {
    const std::string profile = system.accountHome();
    if (!IsAbsoluteWindows(profile)) return std::string();
    appData = WithSlash(ForwardSlashes(profile)) + "AppData/Roaming";
  }
  return WithSlash(ForwardSlashes(*appData)) + kWindowsSettingsFolderName;
}

// The folder that holds the per-user settings folder, empty when there is no home folder.
std::string UserConfigFolder(const SettingsSystem& system) {
  const std::optional<std::string> xdg = system.variable("XDG_CONFIG_HOME");
  if (xdg && IsAbsolute(*xdg)) return *xdg;
  std::optional<std::string> home = system.variable("HOME");
  if (!home || home->empty()) home = system.accountHome();
  if (home->empty()) return std::string();
  return WithSlash(*home) + ".config";
}

bool IsInstalledIn(const std::string& folder, const SettingsSystem& system) {
  return system.systemProgramFolder(folder) ||
         system.exists(WithSlash(folder) + "../share/doc/" + kSettingsFolderName);
}

std::string Read(const TIniFile& ini, const char* key, const std::string& fallback) {
  return Cp1252ToUtf8(ini.ReadString(kSettingsSection, key, Utf8ToCp1252(fallback)));
}
}  // namespace

std::string SettingsFilePath(const std::string& executableFolder) {
#ifdef _WIN32
  std::string folder = executableFolder;
  for (char& c : folder) {
    if (c == '\\') c = '/';
  }
  return WithSlash(folder) + kSettingsFileName;
#else
  return WithSlash(executableFolder) + kSettingsFileName;
#endif
}

std::string LocateSettingsFile(const std::string& executableFolder, const SettingsSystem& system) {
  std::string portable = SettingsFilePath(executableFolder);
  if (system.exists(portable)) return portable;
  if (system.writableFolder(executableFolder) && !IsInstalledIn(executableFolder, system)) {
    return portable;
  }
  if (system.windows) {
    const std::string folder = WindowsUserFolder(system);
    if (folder.empty()) return portable;
    return folder + "/" + kSettingsFileName;
  }
  const std::string config = UserConfigFolder(system);
  if (config.empty()) return portable;
  return WithSlash(config) + kSettingsFolderName + "/" + kSettingsFileName;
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
  // A folder that cannot be made shows as the first write's error.
  const std::string::size_type slash = path.find_last_of('/');
  if (slash != std::string::npos && slash > 0) CreateFolders(path.substr(0, slash));
  TIniFile ini(path);
  ini.WriteString(kSettingsSection, kKeyHost, Utf8ToCp1252(settings.host));
  ini.WriteString(kSettingsSection, kKeyPort, Utf8ToCp1252(settings.port));
  ini.WriteString(kSettingsSection, kKeyCapacity, Utf8ToCp1252(settings.capacity));
}
