#pragma once
// Whether a name on the command line is a database's URI rather than a file.

#include <QString>

inline bool is_database_uri(const QString &text) {
    return text.startsWith(QLatin1String("postgresql://")) || text.startsWith(QLatin1String("postgres://"));
}
