#pragma once
// The settings file Parametrage.ini: section TELNET with the keys IP, PORT and CAPAMEM, values
// stored in Windows-1252. This is the part that needs no window: the window's controls and the
// command-line uploader both read (and the window writes) the same file through it.
#include <functional>
#include <optional>
#include <string>

#include "platform/files/files.h"

extern const char* const kSettingsFileName;    // "Parametrage.ini"
extern const char* const kSettingsSection;     // "TELNET"
extern const char* const kSettingsFolderName;  // "brelvin-web-server", the per-user folder
// The per-user folder's name on Windows, inside the user's application-data folder.
extern const char* const kWindowsSettingsFolderName;  // "Brelvin Web Server"

// The three values as text (UTF-8), as the file holds them: the port and the capacity are
// converted by whoever uses them, with the text-to-integer rules and their error text.
struct BoardSettings {
  std::string host = "192.168.0.3";
  std::string port = "80";
  std::string capacity = "4";  // kilobytes
};

// The full path of the settings file for an executable in `executableFolder` (a trailing
// separator is allowed; on Windows '\' separates folders too).
std::string SettingsFilePath(const std::string& executableFolder);

// What the choice of the settings file asks the system; tests put in their own answers.
struct SettingsSystem {
  std::function<std::optional<std::string>(const std::string& name)> variable = EnvironmentVariable;
  std::function<std::string()> accountHome = AccountHomeFolder;
  std::function<bool(const std::string& path)> exists = PathExists;
  std::function<bool(const std::string& folder)> writableFolder = FolderIsWritable;
  std::function<bool(const std::string& folder)> systemProgramFolder = IsSystemProgramFolder;
  // Which system's per-user folder to use: Windows's (%APPDATA%) or the XDG one. The
  // system the program was built for, unless a test asks for the other.
#ifdef _WIN32
  bool windows = true;
#else
  bool windows = false;
#endif
};

// The settings file that a program whose executable lies in `executableFolder` uses; the
// window and the command-line uploader both ask here, so they use the same file.
//
// Portable, beside the executable (SettingsFilePath), when
//   - a Parametrage.ini is there already (whoever put it there wants it used), or
//   - the user may write the folder (permission bits, also for the super-user) and the
//     program is not installed there: the folder is no system program folder (/usr, /opt,
//     /bin, /sbin) and has no ../share/doc/brelvin-web-server beside it (the layout that
//     `cmake --install` and the package leave).
// Installed otherwise: $XDG_CONFIG_HOME/brelvin-web-server/Parametrage.ini, with
// $HOME/.config (or the account's home folder's .config) in place of $XDG_CONFIG_HOME when
// that is unset, empty or not an absolute path. Without any home folder it stays beside the
// executable.
// On Windows the installed case uses %APPDATA%/Brelvin Web Server/Parametrage.ini (the
// roaming application data, not the profile's root; the Program Files folders are the
// system program folders there), with the account's profile folder's AppData/Roaming when
// APPDATA is unset, empty or not absolute. An uninstall leaves that folder alone. Windows
// names come back with '/' separators, as SettingsFilePath gives them.
std::string LocateSettingsFile(const std::string& executableFolder,
                               const SettingsSystem& system = SettingsSystem());

// Reads IP, PORT and CAPAMEM; a missing file, section or key gives the default above.
BoardSettings ReadBoardSettings(const std::string& path);

// Writes IP, PORT and CAPAMEM, in that order, one write each; raises EIniFileException
// for the first write that fails. The file's folder is created first when it is missing
// (the per-user folder, at the first save), readable by its owner only.
void WriteBoardSettings(const std::string& path, const BoardSettings& settings);
