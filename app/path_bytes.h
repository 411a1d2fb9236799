#pragma once
// File names handed to the Qt-free layers, which take them as bytes: the system's own bytes
// on POSIX (QFile::encodeName), UTF-8 on Windows, where platform/ turns UTF-8 into the
// system's UTF-16 names (encodeName would give the ANSI code page there and lose letters).
#include <QFile>
#include <QString>
#include <string>

inline std::string PathBytes(const QString& path) {
#ifdef Q_OS_WIN
  return path.toUtf8().toStdString();
#else
  return QFile::encodeName(path).toStdString();
#endif
}

inline QString PathFromBytes(const std::string& bytes) {
#ifdef Q_OS_WIN
  return QString::fromUtf8(bytes);
#else
  return QFile::decodeName(bytes.c_str());
#endif
}
