#pragma once
// The record file of a batch: one JSON line per module, appended. Each line goes out in one
// write on a file opened for appending, unbuffered, so whatever ends the process (a crash, a
// second Ctrl-C, power) the file holds whole lines, and several batches may append to one file.

#include <QByteArray>
#include <QFile>
#include <QJsonObject>
#include <QString>

class RecordFile {
public:
    // Opens (creating) `path` for appending; false with `error` set when it cannot.
    bool open(const QString &path, QString &error);

    // Appends the object as one compact line; false with `error` set when the line could not
    // be written whole.
    bool append(const QJsonObject &record, QString &error);

private:
    QFile file_;
};
