#pragma once
// Where the window's settings file lies, with Qt's strings: the rules are those of
// settings/board_settings.h; the window's core loads and saves the file (FormCreate,
// FormClose).
#include <QString>

#include "settings/board_settings.h"

// The full path of the settings file for an executable in `executableFolder`.
QString SettingsFilePath(const QString& executableFolder);

// The settings file that the program running from `executableFolder` uses: beside it when
// portable, in the user's configuration folder when installed (LocateSettingsFile in
// settings/board_settings.h has the rule).
QString LocateSettingsFile(const QString& executableFolder);
