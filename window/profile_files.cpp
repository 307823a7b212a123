/*
 * Asks for a profile path in Qt's file dialogs; opening and saving share one remembered folder,
 * which a cancelled dialog leaves unchanged.
 */
#include "window/profile_files.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>

namespace {

QString profile_filter() {
    return QCoreApplication::translate("Mainwindow", "配置文件 (*.json);;所有文件 (*)");
}

} // namespace

QString DialogFileChooser::open_path(QWidget *parent, const QString &title) {
    const QString path = QFileDialog::getOpenFileName(parent, title, folder_, profile_filter());
    if (!path.isEmpty())
        folder_ = QFileInfo(path).absolutePath();
    return path;
}

QString DialogFileChooser::save_path(QWidget *parent, const QString &title, const QString &suggested) {
    // Until a file has been chosen, the suggestion is passed alone; later, with folder /a and
    // suggestion x.json, the dialog starts at /a/x.json.
    const QString start = folder_.isEmpty() ? suggested : QDir(folder_).filePath(suggested);
    const QString path = QFileDialog::getSaveFileName(parent, title, start, profile_filter());
    if (!path.isEmpty())
        folder_ = QFileInfo(path).absolutePath();
    return path;
}
