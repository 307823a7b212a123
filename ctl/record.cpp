/*
 * Writes a record file one JSON line at a time; open() must have succeeded before append() hands
 * over a whole line in one call.
 */
#include "record.h"

#include <QJsonDocument>

bool RecordFile::open(const QString &path, QString &error) {
    file_.setFileName(path);
    if (file_.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
        return true;
    error = QStringLiteral("cannot open the record file %1: %2").arg(path, file_.errorString());
    return false;
}

bool RecordFile::append(const QJsonObject &record, QString &error) {
    // JSON escapes line breaks inside strings, so the one added here is the line's only one.
    const QByteArray line = QJsonDocument(record).toJson(QJsonDocument::Compact) + '\n';
    // Unbuffered: this is one write() of the whole line, straight to the file.
    if (file_.write(line) == line.size())
        return true;
    error = QStringLiteral("cannot write to the record file %1: %2").arg(file_.fileName(), file_.errorString());
    return false;
}
