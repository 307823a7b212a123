#pragma once
// What the jigs of a batch share: the record file, the module IDs still to give and the count of
// modules. One writer owns them; a jig asks it before each module is written and hands it each
// module's line.

#include "ctl/production/record.h"

#include <QJsonObject>
#include <QString>
#include <cstdint>
#include <optional>

// The IDs of --id-from N --id-to M, each given once.
class IdRange {
public:
    // Goes on after `given`, the highest ID of the range given before (by an earlier batch on the
    // same record file), if any.
    IdRange(std::uint32_t from, std::uint32_t to, std::optional<std::uint32_t> given);
    // The next ID, or none when the range is used up.
    std::optional<std::uint32_t> take();
    // `given` was reserved or given elsewhere: the next ID comes after it.
    void go_on_after(std::uint32_t given);
    bool used_up() const { return used_up_; }
    std::uint32_t from() const { return from_; }
    std::uint32_t to() const { return to_; }

private:
    std::uint32_t from_;
    std::uint32_t to_;
    std::uint32_t next_;
    bool used_up_;
};

// Whether a module may be written, and with which ID.
struct Ticket {
    enum class Verdict { Go, CountReached, IdsUsedUp, NotReserved };
    Verdict verdict = Verdict::Go;
    std::optional<std::uint32_t> id; // with Go, when IDs are given: reserved in the record file
    QString error;                   // with NotReserved: why the reservation could not be written
};

class Ledger {
public:
    virtual ~Ledger() = default;
    // Before a module on `port` is written; an ID it gets is reserved in the record file first.
    virtual Ticket next_module(const QString &port) = 0;
    // The module's line, written whole and synced; false with `error` set when it could not be.
    virtual bool record(const QJsonObject &line, QString &error) = 0;

    // Once the jig processes (if any) are started: work of its own in the background may begin.
    virtual void start() {}
    // In a jig process, which must not write what the parent writes: closes it.
    virtual void close_in_child() {}
    // Before the summary: finishes what it can of its work in the background, briefly.
    virtual void settle() {}
    // Records written locally but not yet where they go (the database); none for a file.
    virtual std::optional<long> waiting() const { return std::nullopt; }
    // Whether next_module would now wait for IDs from elsewhere (a database that is slow or
    // away): a parent of jigs then has the jig ask again, rather than hold up the others' lines.
    virtual bool must_wait_for_ids() { return false; }
    // Records the database refused and that were set aside (see the spool); none for a file.
    virtual std::optional<long> set_aside() const { return std::nullopt; }
};

// The ledger of a batch in one process: the record file itself.
class LocalLedger : public Ledger {
public:
    // `count` 0: no limit. Reservations name `station`.
    LocalLedger(RecordFile &file, std::optional<IdRange> ids, int count, QString station);
    Ticket next_module(const QString &port) override;
    bool record(const QJsonObject &line, QString &error) override;
    void close_in_child() override { file_.close(); }

private:
    RecordFile &file_;
    QString station_;
    std::optional<IdRange> ids_;
    int count_;
    int tickets_ = 0;
};
