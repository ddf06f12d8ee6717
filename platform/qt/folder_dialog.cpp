#include "platform/qt/folder_dialog.h"

#include <QFile>
#include <QFileDialog>
#include <QSettings>
#include <QUrl>

namespace vodu::platform {
namespace {

// Qt's folder dialog reads its view state and history from the user's (and the system's) Qt
// settings and writes them back when it closes. The player reads and keeps no settings, so Qt's
// settings files, in both file formats and both scopes, are put below a device, where none can
// be read and no directory can be made: the dialog always starts from its defaults and writes
// nothing. The program uses no settings of its own, so nothing else is affected.
void KeepNoSettings() {
  for (QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat}) {
    for (QSettings::Scope scope : {QSettings::UserScope, QSettings::SystemScope}) {
      QSettings::setPath(format, scope, QStringLiteral("/dev/null"));
    }
  }
}

} // namespace

std::string ChooseFolderWithDialog(QWidget* owner, const std::string& instruction,
                                   const std::string& initialFolder) {
  QString initial = QFile::decodeName(QByteArray::fromStdString(initialFolder));
  // "/frames/" and "/frames" name the same folder; the root keeps its only '/'.
  if (initial.size() > 1 && initial.endsWith(u'/')) initial.chop(1);
  KeepNoSettings();
  QFileDialog dialog(owner, QString::fromLocal8Bit(instruction), initial);
  // Directory mode chooses folders only; without ShowDirsOnly the list still shows each folder's
  // files (greyed), so the user sees frame-0000.png in a folder before choosing it.
  dialog.setFileMode(QFileDialog::Directory);
  dialog.setOption(QFileDialog::ShowDirsOnly, false);
  dialog.setWindowModality(Qt::ApplicationModal);
  if (dialog.exec() != QDialog::Accepted) return {};
  const QList<QUrl> chosen = dialog.selectedUrls();
  if (chosen.isEmpty() || !chosen.first().isLocalFile()) return {};
  QString path = chosen.first().toLocalFile();
  if (path.isEmpty()) return {};
  if (!path.endsWith(u'/')) path += u'/';
  return QFile::encodeName(path).toStdString();
}

} // namespace vodu::platform
