#pragma once
// What the database report and the schema share: the expression of a record's clock time, which
// --since and --until without an offset compare and which an index of the schema holds. The two
// must be the same text for the server to use that index.

#include <QString>

// A record's "time" as ms since 1970-01-01 on the station's clock: at_ms with the offset written
// at the end of "time" added back (none for Z); at_ms unchanged where "time" did not read
// (INT64_MAX). `prefix` qualifies the columns ("a." in a join), or is empty.
inline QString record_clock_ms_sql(const QString &prefix = {}) {
    return QStringLiteral("(CASE WHEN %1at_ms = 9223372036854775807 OR right(%1time, 1) = 'Z' THEN %1at_ms"
                          " ELSE %1at_ms + (CASE substr(%1time, length(%1time) - 5, 1) WHEN '-' THEN -60000"
                          " ELSE 60000 END) * (substr(%1time, length(%1time) - 4, 2)::bigint * 60"
                          " + substr(%1time, length(%1time) - 1, 2)::bigint) END)")
        .arg(prefix);
}
