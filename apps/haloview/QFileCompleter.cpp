#include "QFileCompleter.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QPointer>
#include <QtGui/QFileSystemModel>

QFileSystemModel* QFileCompleter::sharedModel(bool dirsOnly) {
  // The models live as long as the application object, which deletes them
  // before the event loop's threads go away; a later application object gets
  // new ones.
  static QPointer<QFileSystemModel> fileModel;
  static QPointer<QFileSystemModel> dirModel;
  QPointer<QFileSystemModel>& model = dirsOnly ? dirModel : fileModel;
  if (model.isNull()) {
    model = new QFileSystemModel(QCoreApplication::instance());
    QDir::Filters filters = QDir::AllDirs | QDir::Drives | QDir::System | QDir::NoDotAndDotDot;
    // Every file name matches: no name filter, so names without a dot are
    // offered too.
    if (!dirsOnly) filters |= QDir::Files;
    model->setFilter(filters);
    model->setRootPath(QString());
  }
  return model;
}

QFileCompleter::QFileCompleter(QObject* parent, bool dirsOnly) : QCompleter(parent) {
  setModel(sharedModel(dirsOnly));
}

QString QFileCompleter::pathFromIndex(const QModelIndex& index) const {
  return QDir::fromNativeSeparators(QCompleter::pathFromIndex(index));
}

QStringList QFileCompleter::splitPath(const QString& path) const {
  if (auto* fileSystem = qobject_cast<QFileSystemModel*>(model())) {
    const QString folder = path.endsWith(QLatin1Char('/')) ? path : QFileInfo(path).path();
    if (QDir::isAbsolutePath(folder)) (void)fileSystem->index(folder);
  }
  return QCompleter::splitPath(path);
}
