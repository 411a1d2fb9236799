#pragma once
// The settings file Parametrage.ini: section TELNET with the keys IP, PORT and CAPAMEM, values
// stored in Windows-1252. This is the part that needs no window: the window's controls and the
// command-line uploader both read (and the window writes) the same file through it.
#include <string>

extern const char* const kSettingsFileName;  // "Parametrage.ini"
extern const char* const kSettingsSection;   // "TELNET"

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

// Reads IP, PORT and CAPAMEM; a missing file, section or key gives the default above.
BoardSettings ReadBoardSettings(const std::string& path);

// Writes IP, PORT and CAPAMEM, in that order, one write each; raises EIniFileException
// for the first write that fails.
void WriteBoardSettings(const std::string& path, const BoardSettings& settings);
