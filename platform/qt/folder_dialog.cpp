#include "platform/qt/folder_dialog.h"

#include <QFile>
#include <QFileDialog>
#include <QUrl>

namespace vodu::platform {

std::string ChooseFolderWithDialog(QWidget* owner, const std::string& instruction,
                                   const std::string& initialFolder) {
  QString initial = QFile::decodeName(QByteArray::fromStdString(initialFolder));
  // "/frames/" and "/frames" name the same folder; the root keeps its only '/'.
  if (initial.size() > 1 && initial.endsWith(u'/')) initial.chop(1);
  QFileDialog dialog(owner, QString::fromLocal8Bit(instruction), initial);
  dialog.setFileMode(QFileDialog::Directory);
  dialog.setOption(QFileDialog::ShowDirsOnly, true);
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
