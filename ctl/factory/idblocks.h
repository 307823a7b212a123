#pragma once
// Module IDs for a station, a block at a time, from the factory's range in the database. Each
// block is taken by the database's function sensorctl_take_block (schema.h) in one statement,
// under a lock on the table, after every block handed out before that overlaps the range, so no
// two stations ever hold the same ID, whatever ranges they were given; an ID handed out is never
// handed out again, whatever became of its module. A station's login may call the function and
// may not touch the table.

#include <QSqlDatabase>
#include <QString>
#include <cstdint>

// IDs per block: a station at four jigs and a module every 20 s per jig goes on for about a
// minute and a half on one block when the database is away, and leaves at most 19 IDs unused
// when its batch ends.
constexpr std::uint32_t id_block_size = 20;

struct IdBlock {
    std::uint32_t first = 0;
    std::uint32_t last = 0;
};

enum class BlockTaken { Taken, UsedUp, Failed };

// A block of the range [from, to] for `station`, of `size` IDs (1 to max_id_block) or fewer
// where the range ends; with Failed `reason` says why.
BlockTaken take_id_block(QSqlDatabase &database, std::uint32_t from, std::uint32_t to, const QString &station,
                         IdBlock &block, QString &reason, std::uint32_t size = id_block_size);
