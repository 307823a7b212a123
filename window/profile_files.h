#pragma once
// Which profile file the window opens or saves: asked in a file dialog. Behind this small seam so
// that tests, which cannot answer a dialog, name the file instead.

#include <QString>

class QWidget;

class FileChooser {
public:
    virtual ~FileChooser() = default;
    // The file to open, or an empty text when the user cancels.
    virtual QString open_path(QWidget *parent, const QString &title) = 0;
    // The file to write, `suggested` offered; an empty text when the user cancels.
    virtual QString save_path(QWidget *parent, const QString &title, const QString &suggested) = 0;
};

// Qt's file dialogs, offering profiles (*.json), or logs (*.log) where a log is suggested, and
// every file.
class DialogFileChooser : public FileChooser {
public:
    QString open_path(QWidget *parent, const QString &title) override;
    QString save_path(QWidget *parent, const QString &title, const QString &suggested) override;

private:
    QString folder_; // where the last profile was, so the next dialog starts there
};
