#include "app/settings.h"

#include <QComboBox>
#include <QLineEdit>
#include <string>

#include "app/path_bytes.h"
#include "app/spin_edit.h"
#include "window/control_rules.h"

QString SettingsFilePath(const QString& executableFolder) {
  return PathFromBytes(SettingsFilePath(PathBytes(executableFolder)));
}

QString LocateSettingsFile(const QString& executableFolder) {
  return PathFromBytes(LocateSettingsFile(PathBytes(executableFolder)));
}

void LoadSettings(const QString& path, const SettingsControls& controls) {
  const BoardSettings settings = ReadBoardSettings(PathBytes(path));
  controls.host.setText(QString::fromStdString(settings.host));
  controls.port.SetValue(PortFromSettingsText(settings.port));
  controls.capacity.setEditText(QString::fromStdString(settings.capacity));
}

void SaveSettings(const QString& path, const SettingsControls& controls) {
  WriteBoardSettings(PathBytes(path), BoardSettings{controls.host.text().toStdString(),
                                                    std::to_string(controls.port.Value()),
                                                    controls.capacity.currentText().toStdString()});
}
