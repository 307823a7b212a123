#pragma once
// Whether a name on the command line is a database's URI rather than a file: known to every
// build, also to one without the database mode (Windows), which then says so.

#include <QString>

inline bool is_database_uri(const QString &text) {
    return text.startsWith(QLatin1String("postgresql://")) || text.startsWith(QLatin1String("postgres://"));
}

inline QString database_unavailable() {
    return QStringLiteral("this sensorctl records into files only: record into a file here and bring it into the "
                          "database with sensorctl import FILE --to postgresql://... on a station that has it");
}
