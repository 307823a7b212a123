#pragma once
// What the jigs of a batch share: the record file, the module IDs still to give and the count of
// modules. One writer owns them; a jig asks it before each module is written and hands it each
// module's line.

#include "ctl/production/idrange.h"
#include "ctl/production/record.h"

#include <QJsonObject>
#include <QString>
#include <cstdint>
#include <optional>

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
