#include "ctl/production/record.h"

#include "ctl/cli/output.h"
#include "ctl/production/idrange.h"
#include "ctl/production/recordfile_platform.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <cerrno>
#include <cstring>

namespace {

using Offset = std::int64_t;

bool read_byte_at(int descriptor, Offset at, char &byte) {
    return record_io::read_at(descriptor, at, &byte, 1) == 1;
}

// Records are read in pieces of this size, whatever the length of their lines.
constexpr std::size_t read_piece = 64 * 1024;

QString system_reason(int number) {
    return QString::fromLocal8Bit(std::strerror(number));
}

// Holds the file's lock while a line is appended, so another batch never appends between our
// length and our cut-back.
class AppendLock {
public:
    explicit AppendLock(int descriptor) : descriptor_(descriptor) { record_io::lock(descriptor_); }
    ~AppendLock() { record_io::unlock(descriptor_); }
    AppendLock(const AppendLock &) = delete;
    AppendLock &operator=(const AppendLock &) = delete;

private:
    int descriptor_;
};

} // namespace

RecordFile::~RecordFile() {
    close();
}

void RecordFile::close() {
    if (descriptor_ < 0)
        return;
    record_io::close(descriptor_);
    descriptor_ = -1;
}

bool RecordFile::open(const QString &path, QString &error) {
    close();
    path_ = path;
    seen_.reset();
    scanned_ = 0;
    const bool existed = QFileInfo::exists(path);
    descriptor_ = record_io::open_for_append(path);
    if (descriptor_ < 0) {
        error = QStringLiteral("cannot open the record file %1: %2").arg(printable(path), system_reason(errno));
        return false;
    }
    AppendLock locked(descriptor_);
    const Offset length = record_io::end_of(descriptor_);
    char last = '\n';
    if (length > 0 && read_byte_at(descriptor_, length - 1, last) && last != '\n') {
        // An earlier run was cut off in the middle of a line (power, a full disk before lines
        // were cut back): end that line, so that every new line stands on its own.
        if (!record_io::write_all(descriptor_, QByteArrayLiteral("\n")) || !record_io::sync(descriptor_)) {
            error = QStringLiteral("cannot write to the record file %1: %2").arg(printable(path), system_reason(errno));
            close();
            return false;
        }
        print_message(QStringLiteral("the record file %1 ended in a cut line (the line of a run that was cut off); "
                                     "a line break was added after it")
                          .arg(printable(path)));
    }
    if (!existed)
        sync_folder_of(path);
    return true;
}

bool RecordFile::append(const QJsonObject &record, QString &error) {
    const QByteArray line = QJsonDocument(record).toJson(QJsonDocument::Compact) + '\n';
    AppendLock locked(descriptor_);
    return append_locked(line, error);
}

bool RecordFile::append_locked(const QByteArray &line, QString &error) {
    const Offset before = record_io::end_of(descriptor_);
    // A writer that died in the middle of its line (another batch on the file): that line is
    // ended first, so that this one stands on its own.
    char last = '\n';
    const QByteArray whole =
        before > 0 && read_byte_at(descriptor_, before - 1, last) && last != '\n' ? '\n' + line : line;
    if (record_io::write_all(descriptor_, whole) && record_io::sync(descriptor_))
        return true;
    const int reason = errno;
    // Nothing of a line that is not whole stays behind: a full disk or a size limit may have
    // taken part of it.
    if (before >= 0)
        record_io::cut_back(descriptor_, before);
    error = QStringLiteral("cannot write to the record file %1: %2").arg(printable(path_), system_reason(reason));
    return false;
}

bool RecordFile::catch_up(GivenIds &seen) {
    std::string piece(read_piece, '\0');
    for (;;) {
        const long long got = record_io::read_at(descriptor_, scanned_, piece.data(), piece.size());
        if (got < 0)
            return false;
        if (got == 0)
            break;
        seen.feed(piece.data(), static_cast<std::size_t>(got));
        scanned_ += got;
    }
    // Under the lock every writer has ended its line: one still open was cut by a writer that
    // died, and append_locked() ends it.
    seen.finish();
    return true;
}

bool RecordFile::reserve(IdRange &ids, const std::function<QJsonObject(std::uint32_t)> &line,
                         std::optional<std::uint32_t> &id, QString &error) {
    id.reset();
    AppendLock locked(descriptor_);
    if (!seen_ || seen_->from() != ids.from() || seen_->to() != ids.to()) {
        seen_.emplace(ids.from(), ids.to());
        scanned_ = 0;
    }
    if (!catch_up(*seen_)) {
        error = QStringLiteral("cannot read the record file %1: %2").arg(printable(path_), system_reason(errno));
        return false;
    }
    if (const std::optional<std::uint32_t> highest = seen_->highest())
        ids.go_on_after(*highest);
    const std::optional<std::uint32_t> next = ids.take();
    if (!next)
        return true;
    if (!append_locked(QJsonDocument(line(*next)).toJson(QJsonDocument::Compact) + '\n', error))
        return false;
    id = next;
    return true;
}

GivenIds read_given_ids(const QString &path, std::uint32_t from, std::uint32_t to) {
    GivenIds seen(from, to);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return seen;
    std::string piece(read_piece, '\0');
    for (;;) {
        const qint64 got = file.read(piece.data(), static_cast<qint64>(piece.size()));
        if (got <= 0)
            break;
        seen.feed(piece.data(), static_cast<std::size_t>(got));
    }
    seen.finish();
    return seen;
}

QString record_time() {
    QDateTime now = QDateTime::currentDateTime();
    now.setOffsetFromUtc(now.offsetFromUtc());
    return now.toString(Qt::ISODateWithMs);
}
