/*
 * Keeps record lines in an append-only file until they are delivered, so that a later run can pick
 * up what this one left. Each line lives twice while it waits: in the file and in waiting_, oldest
 * first. append adds at the back, waiting_lines hands out copies from the front, and delivered
 * removes from the front and moves a mark, kept in a second file, past what was removed. open must
 * come first: it takes the file, checks the mark and loads the lines behind it. Public methods
 * lock mutex_ and the helpers they call do not, since locking it twice in one thread would
 * deadlock.
 */
#include "ctl/factory/spool.h"

#include "ctl/cli/output.h"
#include "ctl/production/record.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <cstring>

namespace {

// The spool is read in pieces of this size, whatever its lines.
constexpr std::size_t read_piece = 64 * 1024;

QString mark_path(const QString &spool) {
    return spool + QStringLiteral(".delivered");
}

QString refused_path(const QString &spool) {
    return spool + QStringLiteral(".refused");
}

// The line is hashed without its line break. check_mark and delivered must agree on that, or every
// mark would look foreign and the whole spool would be delivered again.
QByteArray key_of(const QByteArray &line) {
    return QCryptographicHash::hash(line, QCryptographicHash::Sha256).toHex();
}

// The offset of the start of the line that holds the byte before `offset`.
qint64 line_start_before(const SpoolFile &file, qint64 offset) {
    // With "ab\ncd\n" and offset 5, the search covers bytes 0 to 3, finds the break at 2 and
    // returns 3, the start of "cd". The byte before the offset is left out of the search, so a
    // line break there does not end it.
    char piece[4096];
    qint64 at = offset - 1; // the byte before the offset belongs to the line
    while (at > 0) {
        const qint64 from = std::max<qint64>(0, at - static_cast<qint64>(sizeof piece));
        const long long got = file.read_at(from, piece, static_cast<std::size_t>(at - from));
        if (got <= 0)
            return 0;
        for (qint64 i = got - 1; i >= 0; --i)
            if (piece[i] == '\n')
                return from + i + 1;
        at = from;
    }
    return 0;
}

} // namespace

Spool::~Spool() = default;

// A spool held by another process gets a message of its own, with the process number when it is
// known. Any other failure falls through to the general message below.
bool Spool::open_file(SpoolFile &file, bool create, QString &error) {
    QString reason;
    long holder = 0;
    switch (file.open(path_, create, reason, holder)) {
    case SpoolFile::Opened::Yes:
        return true;
    case SpoolFile::Opened::HeldByAnother:
        error = QStringLiteral("the spool %1 is in use by another batch%2: each batch needs a spool of its own "
                               "(--spool FILE, or another --station)")
                    .arg(printable(path_), holder > 0 ? QStringLiteral(" (process %1)").arg(holder) : QString());
        return false;
    case SpoolFile::Opened::Failed:
        break;
    }
    // An empty reason means that the open failed without a system error to quote.
    error = reason.isEmpty() ? QStringLiteral("the spool %1 is not a file").arg(printable(path_))
                             : QStringLiteral("cannot open the spool %1: %2").arg(printable(path_), reason);
    return false;
}

bool Spool::open(const QString &path, QString &error) {
    path_ = path;
    QDir().mkpath(QFileInfo(path).absolutePath());
    // Asked before open_file, which creates the file and would make the answer always true.
    const bool existed = QFileInfo::exists(path);
    std::lock_guard<std::mutex> lock(mutex_);
    std::int64_t size = 0;
    if (!open_file(file_, true, error))
        return false;
    if (!file_.identity(identity_) || !file_.size(size)) {
        error = QStringLiteral("cannot read the spool %1").arg(printable(path));
        return false;
    }
    // Starts as a line break so that an empty spool, where nothing is read, does not count as cut.
    char last = '\n';
    QString reason;
    if (size > 0 && file_.read_at(size - 1, &last, 1) == 1 && last != '\n') {
        // A run cut off in the middle of a line (power, a full disk): that line is ended, so
        // that every new line stands on its own.
        if (!file_.append(QByteArrayLiteral("\n"), reason)) {
            error = QStringLiteral("cannot write to the spool %1: %2").arg(printable(path), reason);
            return false;
        }
        // The break just added belongs to the file now; without it take_in would stop one byte
        // early and miss the end of the cut line.
        ++size;
        print_message(QStringLiteral("the spool %1 ended in a cut line (the line of a run that was cut off); a line "
                                     "break was added after it")
                          .arg(printable(path)));
    }
    if (!existed)
        sync_folder_of(path);
    qint64 from = 0;
    check_mark(size, from);
    return take_in(from, size, error);
}

// Sets `from` to the offset where undelivered lines begin. Where the mark is in doubt it goes
// back, to 0 or to the start of a line, and never forward: a line sent twice is dropped by its key
// in the database, while a line skipped would be lost.
void Spool::check_mark(qint64 size, qint64 &from) {
    from = 0;
    QFile file(mark_path(path_));
    const bool exists = file.open(QIODevice::ReadOnly);
    // A mark is at most 19 digits, a space, 64 hex digits and a line break, 85 bytes, so 200 hold
    // any whole one.
    const QByteArray text = exists ? file.read(200).trimmed() : QByteArray();
    const auto again = [&](const QString &why) {
        if (size > 0)
            print_message(QStringLiteral("the delivered mark %1 %2: every line of the spool is delivered again (the "
                                         "database keeps each record once)")
                              .arg(printable(mark_path(path_)), why));
    };
    if (!exists) {
        if (size > 0)
            again(QStringLiteral("is missing"));
        return;
    }
    const QList<QByteArray> parts = text.split(' ');
    bool number = false;
    const qint64 offset = parts.value(0).toLongLong(&number);
    const QByteArray key = parts.value(1);
    if (!number || offset < 0) {
        again(QStringLiteral("holds no offset in the spool (\"%1\")").arg(printable(QString::fromUtf8(text.left(40)))));
        return;
    }
    if (offset > size) {
        again(QStringLiteral("points past the end of the spool (%1 > %2 bytes): the spool was cut or replaced")
                  .arg(offset)
                  .arg(size));
        return;
    }
    // A mark of 0 is what write_again leaves: nothing of this file is delivered yet, which needs
    // no message.
    if (offset == 0)
        return;
    char before = '\n';
    if (file_.read_at(offset - 1, &before, 1) != 1 || before != '\n') {
        // Only the lines before that line are proven delivered.
        from = line_start_before(file_, offset);
        print_message(
            QStringLiteral("the delivered mark %1 points inside a line of the spool: delivery starts again at "
                           "that line")
                .arg(printable(mark_path(path_))));
        return;
    }
    // The offset alone could fit another file by chance, so the line that ends there must have the
    // marked hash. In "ab\ncd\n" with offset 6 the line starts at 3 and is 6 - 1 - 3 = 2 bytes
    // long, "cd". A mark without a key is taken on its offset alone.
    if (!key.isEmpty()) {
        const qint64 start = line_start_before(file_, offset - 1);
        QByteArray line(static_cast<int>(offset - 1 - start), '\0');
        if (file_.read_at(start, line.data(), static_cast<std::size_t>(line.size())) != line.size() ||
            key_of(line) != key) {
            again(QStringLiteral("names a line that is not in the spool where it says: the spool was replaced or cut"));
            return;
        }
    }
    from = offset;
}

// Reads the spool from its first byte even when `from` is far in, because line numbers count from
// the start of the file. Only lines whose break lies at or after `from` are kept.
bool Spool::take_in(qint64 from, qint64 size, QString &error) {
    std::string piece(read_piece, '\0');
    QByteArray partial;
    qint64 at = 0;
    long number = 0;
    while (at < size) {
        const long long got =
            file_.read_at(at, piece.data(), static_cast<std::size_t>(std::min<qint64>(size - at, read_piece)));
        if (got <= 0) {
            error = QStringLiteral("cannot read the spool %1: %2")
                        .arg(printable(path_), got < 0 ? qt_error_string() : QStringLiteral("it got shorter"));
            return false;
        }
        const char *bytes = piece.data();
        for (long long i = 0; i < got;) {
            const void *found = std::memchr(bytes + i, '\n', static_cast<std::size_t>(got - i));
            const long long stop = found ? static_cast<const char *>(found) - bytes : got;
            // A line may span several pieces, so its bytes gather in `partial` until its break
            // turns up; bytes before `from` are left out.
            if (at + stop >= from)
                partial.append(bytes + std::max<long long>(i, from - at),
                               static_cast<int>(stop - std::max<long long>(i, from - at)));
            if (!found)
                break;
            ++number;
            // The stored end is the offset just after the break. With "ab\ncd\n" and `from` 3, the
            // break at 2 is only counted, and the one at 5 queues "cd" with end 6 and number 2.
            if (at + stop >= from)
                waiting_.push_back({partial, at + stop + 1, number});
            partial.clear();
            i = stop + 1;
        }
        at += got;
    }
    end_ = size;
    lines_ = number;
    // Holds the offset delivery really starts from, which can be lower than the one in the mark
    // file.
    mark_ = from;
    if (!waiting_.empty())
        print_message(QStringLiteral("%1 record(s) of an earlier run wait in the spool %2; they are delivered first")
                          .arg(waiting_.size())
                          .arg(printable(path_)));
    return true;
}

// end_ moves only after a whole write, so on failure it is still the end of the last good line and
// the place to cut back to.
bool Spool::append_bytes(const QByteArray &line, qint64 &end, QString &reason) {
    const QByteArray whole = line + '\n';
    if (file_.append(whole, reason)) {
        end_ += whole.size();
        end = end_;
        return true;
    }
    // Nothing of a line that is not whole stays behind.
    file_.cut_to(end_);
    return false;
}

// False does not mean that the line is lost: it still waits for delivery, but in memory alone.
// After the first failed write the file is not tried again, so lines without a place in it always
// come after those that have one.
bool Spool::append(const QJsonObject &line, QString &error) {
    const QByteArray bytes = QJsonDocument(line).toJson(QJsonDocument::Compact);
    std::lock_guard<std::mutex> lock(mutex_);
    if (broken_.isEmpty() && file_.is_open()) {
        qint64 end = -1;
        QString reason;
        if (append_bytes(bytes, end, reason)) {
            waiting_.push_back({bytes, end, ++lines_});
            return true;
        }
        break_with(QStringLiteral("cannot write to the spool %1: %2").arg(printable(path_), reason));
    }
    // An end of -1 and a number of 0 mark a line with no place in the file.
    waiting_.push_back({bytes, -1, 0});
    error = broken_;
    return false;
}

// Returns copies, so the caller can work on them without the lock. The lines stay queued until
// delivered is told how many to drop, and lines appended meanwhile go to the back, which leaves
// the positions at the front unchanged.
std::vector<SpoolLine> Spool::waiting_lines(std::size_t most) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const std::size_t count = std::min(most, waiting_.size());
    return std::vector<SpoolLine>(waiting_.begin(), waiting_.begin() + static_cast<std::ptrdiff_t>(count));
}

long Spool::waiting() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<long>(waiting_.size());
}

long Spool::set_aside() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return set_aside_;
}

// `count` lines are taken from the front, and each index in `set_aside` is a position in that same
// order. Refused lines are written out before anything is removed: if that fails, the queue and
// the mark stay as they were and the call can be repeated.
bool Spool::delivered(std::size_t count, const std::vector<SetAside> &set_aside, QString &error) {
    std::lock_guard<std::mutex> lock(mutex_);
    count = std::min(count, waiting_.size());
    if (!set_aside.empty()) {
        // Each refused line after a line that says why: readers of record files skip the
        // reason (it has no "result"), and `import` takes the line again once it is mended.
        QByteArray text;
        for (const SetAside &refused : set_aside) {
            const SpoolLine &line = waiting_[refused.index];
            const QJsonObject why{{QStringLiteral("refused"), refused.reason},
                                  {QStringLiteral("time"), record_time()},
                                  {QStringLiteral("spool"), path_},
                                  {QStringLiteral("line"), static_cast<qint64>(line.number)}};
            text += QJsonDocument(why).toJson(QJsonDocument::Compact) + '\n' + line.bytes + '\n';
        }
        QString reason;
        if (!append_to_file(refused_path(path_), text, reason)) {
            error = QStringLiteral("cannot set refused lines aside in %1: %2")
                        .arg(printable(refused_path(path_)), reason);
            return false;
        }
        set_aside_ += static_cast<long>(set_aside.size());
    }
    // The mark follows the last removed line that has a place in the file. With ends 10, 20 and 30
    // and a count of 2 it becomes 20, with the second line's key; if all removed lines were in
    // memory only, it stays -1 and nothing is written.
    qint64 mark = -1;
    QByteArray key;
    for (std::size_t i = 0; i < count; ++i) {
        if (waiting_.front().end >= 0) {
            mark = waiting_.front().end;
            key = key_of(waiting_.front().bytes);
        }
        waiting_.pop_front();
    }
    // Lost, the mark only costs a second delivery of lines the database then skips. It is
    // written under the lock: a spool written again meanwhile would make it point elsewhere.
    if (mark >= 0 && mark != mark_ && write_mark(mark, key))
        mark_ = mark;
    return true;
}

bool Spool::write_mark(qint64 offset, const QByteArray &key) {
    QString reason;
    QByteArray text = QByteArray::number(offset);
    if (!key.isEmpty())
        text += ' ' + key;
    return replace_whole(mark_path(path_), text + '\n', reason);
}

// Compares the file at the path with the one held open, since an open file can go on taking lines
// after its name is gone or belongs to another file. Returns whether the spool is still usable,
// having written it again if need be.
bool Spool::watch() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!file_.is_open() || !broken_.isEmpty())
        return broken_.isEmpty();
    FileIdentity at_path;
    if (!identity_at(path_, at_path))
        return write_again(QStringLiteral("deleted"));
    if (at_path != identity_)
        return write_again(QStringLiteral("replaced by another file"));
    // Only a file shorter than what was written counts as damaged.
    std::int64_t held = 0;
    if (file_.size(held) && held < end_)
        return write_again(QStringLiteral("cut to %1 bytes").arg(held));
    return true;
}

// Builds a new spool from waiting_ alone; delivered lines are not brought back.
bool Spool::write_again(const QString &what) {
    QString kept;
    // The choice hangs on the wording watch passes in, so a change to that text must be made here
    // too.
    if (what.startsWith(QLatin1String("replaced"))) {
        // Somebody's file: moved aside, not overwritten.
        kept = path_ + QStringLiteral(".replaced");
        if (!move_file(path_, kept))
            kept.clear();
    }
    QByteArray content;
    for (const SpoolLine &line : waiting_)
        content += line.bytes + '\n';
    QString reason;
    QDir().mkpath(QFileInfo(path_).absolutePath());
    SpoolFile again;
    FileIdentity seen;
    QString error;
    if (!replace_whole(path_, content, reason) || !open_file(again, false, error) || !again.identity(seen)) {
        file_.close();
        // No line can count on the file any more, so all become memory-only: only_in_memory lists
        // them and delivered leaves the mark alone.
        for (SpoolLine &line : waiting_)
            line = {line.bytes, -1, 0};
        break_with(QStringLiteral("the spool %1 was %2 while the batch ran and cannot be written again: %3")
                       .arg(printable(path_), what, error.isEmpty() ? reason : error));
        return false;
    }
    // The new file's descriptor takes the old one's place (and its lock).
    file_.swap(again);
    identity_ = seen;
    // Ends and numbers start over with the new file: waiting lines of 9 and 14 bytes get ends 10
    // and 25 and numbers 1 and 2.
    end_ = 0;
    lines_ = 0;
    for (SpoolLine &line : waiting_) {
        end_ += line.bytes.size() + 1;
        line.end = end_;
        line.number = ++lines_;
    }
    // The old offset belonged to the old file; kept, it could point past lines that are still
    // undelivered.
    mark_ = 0;
    write_mark(0, {});
    print_message(
        QStringLiteral("the spool %1 was %2 while the batch ran: it is written again with the %3 record(s) "
                       "not yet delivered%4")
            .arg(printable(path_), what)
            .arg(waiting_.size())
            .arg(kept.isEmpty() ? QString() : QStringLiteral(" (the other file is kept as %1)").arg(printable(kept))));
    return true;
}

// The first reason stays, since later failures tend to follow from it.
void Spool::break_with(const QString &reason) {
    if (broken_.isEmpty())
        broken_ = reason;
}

bool Spool::broken() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return !broken_.isEmpty();
}

QString Spool::broken_reason() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return broken_;
}

std::vector<SpoolLine> Spool::only_in_memory() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<SpoolLine> lines;
    for (const SpoolLine &line : waiting_)
        if (line.end < 0)
            lines.push_back(line);
    return lines;
}

// Once the file is closed, watch no longer looks at the path and append keeps lines in memory
// only, so this copy of the spool writes no more lines to it.
void Spool::close_in_child() {
    std::lock_guard<std::mutex> lock(mutex_);
    file_.close();
}
