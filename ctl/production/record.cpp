#include "ctl/production/record.h"

#include "ctl/cli/output.h"

#include <QFile>
#include <QJsonDocument>
#include <cerrno>
#include <cstring>
#include <fcntl.h>

#ifdef _WIN32
#include <io.h>
#include <sys/stat.h>
#else
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

#ifdef _WIN32
using Offset = long long;
int open_for_append(const QString &path) {
    return ::_wopen(reinterpret_cast<const wchar_t *>(path.utf16()), _O_RDWR | _O_APPEND | _O_CREAT | _O_BINARY,
                    _S_IREAD | _S_IWRITE);
}
Offset end_of(int descriptor) {
    return ::_lseeki64(descriptor, 0, SEEK_END);
}
long long write_some(int descriptor, const char *bytes, std::size_t size) {
    return ::_write(descriptor, bytes, static_cast<unsigned>(size));
}
bool read_byte_at(int descriptor, Offset at, char &byte) {
    return ::_lseeki64(descriptor, at, SEEK_SET) == at && ::_read(descriptor, &byte, 1) == 1;
}
bool cut_back(int descriptor, Offset length) {
    return ::_chsize_s(descriptor, length) == 0;
}
bool sync(int descriptor) {
    return ::_commit(descriptor) == 0;
}
// One process writes a record file at a time on Windows; no lock is taken.
void lock(int) {}
void unlock(int) {}
#else
using Offset = off_t;
int open_for_append(const QString &path) {
    return ::open(QFile::encodeName(path).constData(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
}
Offset end_of(int descriptor) {
    return ::lseek(descriptor, 0, SEEK_END);
}
long long write_some(int descriptor, const char *bytes, std::size_t size) {
    return ::write(descriptor, bytes, size);
}
bool read_byte_at(int descriptor, Offset at, char &byte) {
    return ::pread(descriptor, &byte, 1, at) == 1;
}
bool cut_back(int descriptor, Offset length) {
    return ::ftruncate(descriptor, length) == 0;
}
bool sync(int descriptor) {
    // A device (a pipe, /dev/null) has nothing to sync and says EINVAL: that is no failure.
    return ::fsync(descriptor) == 0 || errno == EINVAL;
}
void lock(int descriptor) {
    while (::flock(descriptor, LOCK_EX) != 0 && errno == EINTR) {
    }
}
void unlock(int descriptor) {
    ::flock(descriptor, LOCK_UN);
}
#endif

QString system_reason(int number) {
    return QString::fromLocal8Bit(std::strerror(number));
}

// Writes all of `bytes`; false with errno set when a write fails or makes no progress.
bool write_all(int descriptor, const QByteArray &bytes) {
    const char *next = bytes.constData();
    std::size_t left = static_cast<std::size_t>(bytes.size());
    while (left > 0) {
        const long long written = write_some(descriptor, next, left);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            if (written == 0)
                errno = EIO;
            return false;
        }
        next += written;
        left -= static_cast<std::size_t>(written);
    }
    return true;
}

// Holds the file's lock while a line is appended, so another batch never appends between our
// length and our cut-back.
class AppendLock {
public:
    explicit AppendLock(int descriptor) : descriptor_(descriptor) { lock(descriptor_); }
    ~AppendLock() { unlock(descriptor_); }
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
#ifdef _WIN32
    ::_close(descriptor_);
#else
    ::close(descriptor_);
#endif
    descriptor_ = -1;
}

bool RecordFile::open(const QString &path, QString &error) {
    close();
    path_ = path;
    descriptor_ = open_for_append(path);
    if (descriptor_ < 0) {
        error = QStringLiteral("cannot open the record file %1: %2").arg(printable(path), system_reason(errno));
        return false;
    }
    AppendLock locked(descriptor_);
    const Offset length = end_of(descriptor_);
    char last = '\n';
    if (length > 0 && read_byte_at(descriptor_, length - 1, last) && last != '\n') {
        // An earlier run was cut off in the middle of a line (power, a full disk before lines
        // were cut back): end that line, so that every new line stands on its own.
        if (!write_all(descriptor_, QByteArrayLiteral("\n")) || !sync(descriptor_)) {
            error = QStringLiteral("cannot write to the record file %1: %2").arg(printable(path), system_reason(errno));
            close();
            return false;
        }
        print_message(QStringLiteral("the record file %1 ended in a cut line (the line of a run that was cut off); "
                                     "a line break was added after it")
                          .arg(printable(path)));
    }
    return true;
}

bool RecordFile::append(const QJsonObject &record, QString &error) {
    const QByteArray line = QJsonDocument(record).toJson(QJsonDocument::Compact) + '\n';
    AppendLock locked(descriptor_);
    const Offset before = end_of(descriptor_);
    if (write_all(descriptor_, line) && sync(descriptor_))
        return true;
    const int reason = errno;
    // Nothing of a line that is not whole stays behind: a full disk or a size limit may have
    // taken part of it.
    if (before >= 0)
        cut_back(descriptor_, before);
    error = QStringLiteral("cannot write to the record file %1: %2").arg(printable(path_), system_reason(reason));
    return false;
}

std::optional<std::uint32_t> highest_id_given(const QString &path, std::uint32_t from, std::uint32_t to) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    std::optional<std::uint32_t> highest;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine();
        if (!line.contains("\"id_given\""))
            continue; // most lines, without parsing them
        const QJsonValue given = QJsonDocument::fromJson(line).object().value(QLatin1String("id_given"));
        const double number = given.toDouble(-1);
        if (!given.isDouble() || number < from || number > to)
            continue;
        const auto id = static_cast<std::uint32_t>(number);
        if (!highest || id > *highest)
            highest = id;
    }
    return highest;
}
