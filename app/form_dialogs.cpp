/*
 * Puts the dialog seam on Qt. Filter strings from the window's description become Qt name filters,
 * and message text becomes box text. One helper runs every box modally, with the application title
 * as its caption and its text shown as plain text. GetOpenFileNames builds a parentless
 * QFileDialog from a TOpenDialog and returns the chosen files, or nothing when the dialog was not
 * accepted.
 */
#include "app/form_dialogs.h"

#include <QFileDialog>
#include <QMessageBox>

const char* const kApplicationTitle = "Brelvin Web Server";

QStringList QtNameFilters(const QString& filter) {
  const QStringList parts = filter.split(QLatin1Char('|'));
  QStringList out;
  // Parts are taken two at a time, so a trailing name with no pattern is dropped:
  // "HTML|*.html|TEXTE" gives only "HTML (*.html)", and an empty filter gives no filters at all.
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    QString patterns = parts[i + 1];
    // Qt separates a filter's patterns with spaces, so "*.htm;*.html" becomes "*.htm *.html".
    patterns.replace(QLatin1Char(';'), QLatin1Char(' '));
    out << QStringLiteral("%1 (%2)").arg(parts[i], patterns);
  }
  return out;
}

QString MessageBoxText(const std::string& utf8Message) {
  return QString::fromUtf8(WithLineFeeds(utf8Message));
}

namespace {
void ShowBox(QMessageBox::Icon icon, const QString& text) {
  QMessageBox box(icon, QString::fromUtf8(kApplicationTitle), text, QMessageBox::Ok);
  // Plain text shows markup such as "<b>" literally instead of letting Qt read it as rich text.
  box.setTextFormat(Qt::PlainText);
  box.exec();
}
}  // namespace

void QtFormDialogs::ShowMessage(const QString& text) { ShowBox(QMessageBox::NoIcon, text); }

void QtFormDialogs::ShowError(const QString& text) { ShowBox(QMessageBox::Critical, text); }

std::optional<QStringList> QtFormDialogs::GetOpenFileNames(const TOpenDialog& dialog) {
  QFileDialog fileDialog(nullptr);
  fileDialog.setAcceptMode(QFileDialog::AcceptOpen);
  // Qt's dialog takes only existing files when several may be chosen.
  fileDialog.setFileMode(dialog.AllowMultiSelect ? QFileDialog::ExistingFiles
                                                 : QFileDialog::AnyFile);
  const QStringList filters = QtNameFilters(dialog.Filter);
  fileDialog.setNameFilters(filters);
  // FilterIndex is 1-based; an index outside 1..count leaves the dialog's own choice of filter.
  if (dialog.FilterIndex >= 1 && dialog.FilterIndex <= filters.size()) {
    fileDialog.selectNameFilter(filters[dialog.FilterIndex - 1]);
  }
  fileDialog.setSizeGripEnabled(true);
  // Any result but Accepted, closing the dialog included, counts as cancelled.
  if (fileDialog.exec() != QDialog::Accepted) return std::nullopt;
  return fileDialog.selectedFiles();
}
