/*
 * Qt-string wrappers: each converts the folder to path bytes, calls the byte-based rule and
 * converts the result back.
 */
#include "app/settings.h"

#include "app/path_bytes.h"

QString SettingsFilePath(const QString& executableFolder) {
  return PathFromBytes(SettingsFilePath(PathBytes(executableFolder)));
}

QString LocateSettingsFile(const QString& executableFolder) {
  return PathFromBytes(LocateSettingsFile(PathBytes(executableFolder)));
}
