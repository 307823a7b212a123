/*
 * Asks the database for one block of IDs and sorts the answer: an error is Failed, no row is
 * UsedUp, and only a row fills `block`.
 */
#include "ctl/factory/idblocks.h"

#include "ctl/factory/schema.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>
#include <algorithm>

BlockTaken take_id_block(QSqlDatabase &database, std::uint32_t from, std::uint32_t to, const QString &station,
                         IdBlock &block, QString &reason, std::uint32_t size) {
    QSqlQuery query(database);
    // One statement, so one transaction of its own: the function's lock ends with it.
    query.prepare(QStringLiteral("SELECT block_first, block_last FROM sensorctl_take_block(?, ?, ?, ?)"));
    // PostgreSQL has no unsigned integers: an ID above 2147483647 needs 64 bits.
    query.addBindValue(static_cast<qint64>(from));
    query.addBindValue(static_cast<qint64>(to));
    query.addBindValue(station);
    // A `size` of 0 asks for one ID.
    query.addBindValue(static_cast<int>(std::clamp<std::uint32_t>(size, 1, max_id_block)));
    if (!query.exec()) {
        reason = query.lastError().databaseText().simplified();
        // Without words from the database itself, text() still brings the driver's.
        if (reason.isEmpty())
            reason = query.lastError().text().simplified();
        return BlockTaken::Failed;
    }
    if (!query.next())
        return BlockTaken::UsedUp;
    block.first = static_cast<std::uint32_t>(query.value(0).toLongLong());
    block.last = static_cast<std::uint32_t>(query.value(1).toLongLong());
    return BlockTaken::Taken;
}
