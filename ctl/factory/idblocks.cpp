/*
 * Hands a station the next stretch of unused IDs in a range, in one transaction that finds the
 * highest overlapping block and inserts the one after it. The table lock is held until commit or
 * rollback, so two takers cannot work out the same start. The caller's block is filled only after
 * the commit.
 */
#include "ctl/factory/idblocks.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>
#include <algorithm>

BlockTaken take_id_block(QSqlDatabase &database, std::uint32_t from, std::uint32_t to, const QString &station,
                         IdBlock &block, QString &reason) {
    QSqlQuery query(database);
    auto failed = [&]() {
        reason = query.lastError().databaseText().simplified();
        if (reason.isEmpty())
            reason = database.lastError().text().simplified();
        database.rollback();
        return BlockTaken::Failed;
    };
    if (!database.transaction()) {
        reason = database.lastError().text().simplified();
        return BlockTaken::Failed;
    }
    // Readers go on; a second taker waits for this transaction's end.
    if (!query.exec(QStringLiteral("LOCK TABLE id_blocks IN SHARE ROW EXCLUSIVE MODE")))
        return failed();
    query.prepare(QStringLiteral("SELECT coalesce(max(last), -1) FROM id_blocks WHERE first <= ? AND last >= ?"));
    query.addBindValue(static_cast<qint64>(to));
    query.addBindValue(static_cast<qint64>(from));
    if (!query.exec() || !query.next())
        return failed();
    // With no overlapping block the query gives -1, so a range from 100 starts at 100; after a
    // block 90 to 109 it starts at 110.
    const qint64 next = std::max<qint64>(from, query.value(0).toLongLong() + 1);
    if (next > static_cast<qint64>(to)) {
        database.rollback();
        return BlockTaken::UsedUp;
    }
    // A range ending at 105 cuts a block starting at 100 to six IDs.
    const qint64 last = std::min<qint64>(next + id_block_size - 1, to);
    query.prepare(QStringLiteral("INSERT INTO id_blocks (first, last, station) VALUES (?, ?, ?)"));
    query.addBindValue(next);
    query.addBindValue(last);
    query.addBindValue(station);
    if (!query.exec())
        return failed();
    if (!database.commit())
        return failed();
    block.first = static_cast<std::uint32_t>(next);
    block.last = static_cast<std::uint32_t>(last);
    return BlockTaken::Taken;
}
