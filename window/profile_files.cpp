/*
 * Asks for paths through Qt's file dialogs and remembers the folder of the last accepted choice,
 * so opening and saving share one starting place.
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

// The log window saves through the same dialog, with its own kind of file.
QString filter_for(const QString &suggested) {
    // The suggested name alone picks the filter, and the match is case-sensitive: "a.log" gets the
    // log filter, "a.LOG" the profile one.
    if (suggested.endsWith(QLatin1String(".log")))
        return QCoreApplication::translate("Mainwindow", "日志文件 (*.log *.txt);;所有文件 (*)");
    return profile_filter();
}

} // namespace

QString DialogFileChooser::open_path(QWidget *parent, const QString &title) {
    const QString path = QFileDialog::getOpenFileName(parent, title, folder_, profile_filter());
    if (!path.isEmpty())
        folder_ = QFileInfo(path).absolutePath();
    return path;
}

QString DialogFileChooser::save_path(QWidget *parent, const QString &title, const QString &suggested) {
    // With folder_ "/data/cfg", "a.json" is offered as "/data/cfg/a.json"; an absolute suggestion
    // passes through filePath unchanged.
    const QString start = folder_.isEmpty() ? suggested : QDir(folder_).filePath(suggested);
    const QString path = QFileDialog::getSaveFileName(parent, title, start, filter_for(suggested));
    if (!path.isEmpty())
        folder_ = QFileInfo(path).absolutePath();
    return path;
}
