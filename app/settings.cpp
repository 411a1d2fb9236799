#include "app/settings.h"

#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <string>

#include "app/spin_edit.h"
#include "platform/text/strtoint.h"

namespace {
std::string FilePathBytes(const QString& path) { return QFile::encodeName(path).toStdString(); }
}  // namespace

QString SettingsFilePath(const QString& executableFolder) {
  return QFile::decodeName(SettingsFilePath(FilePathBytes(executableFolder)).c_str());
}

QString LocateSettingsFile(const QString& executableFolder) {
  return QFile::decodeName(LocateSettingsFile(FilePathBytes(executableFolder)).c_str());
}

void LoadSettings(const QString& path, const SettingsControls& controls) {
  const BoardSettings settings = ReadBoardSettings(FilePathBytes(path));
  controls.host.setText(QString::fromStdString(settings.host));
  controls.port.SetValue(StrToInt(settings.port));
  controls.capacity.setEditText(QString::fromStdString(settings.capacity));
}

void SaveSettings(const QString& path, const SettingsControls& controls) {
  WriteBoardSettings(
      FilePathBytes(path),
      BoardSettings{controls.host.text().toStdString(), std::to_string(controls.port.Value()),
                    controls.capacity.currentText().toStdString()});
}
