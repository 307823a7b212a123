// The spool's file on POSIX systems: a descriptor, a process lock of fcntl (which the batch's own
// writes never wait for and whose holder the system names), fsync.
#include "ctl/factory/spoolfile.h"

#include <QFile>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The system calls here take bytes in the encoding of file names, not Qt's UTF-16. The result is a
// temporary, so constData() is good only within the call it is passed to; a kept pointer would
// dangle.
QByteArray native(const QString &path) {
    return QFile::encodeName(path);
}

QString system_reason(int number) {
    return qt_error_string(number);
}

int descriptor_of(std::intptr_t handle) {
    return static_cast<int>(handle);
}

} // namespace

// handle_ is set only once the lock is taken and the file has proved regular, so a failed attempt
// leaves this object closed. A file held before is given up first, with its lock, whatever comes
// of the new one.
SpoolFile::Opened SpoolFile::open(const QString &path, bool create, QString &reason, long &holder) {
    close();
    holder = 0;
    const int descriptor =
        ::open(native(path).constData(), O_RDWR | O_APPEND | O_CLOEXEC | (create ? O_CREAT : 0), 0666);
    if (descriptor < 0) {
        reason = system_reason(errno);
        return Opened::Failed;
    }
    // l_start and l_len stay zero, which from SEEK_SET means the first byte up to any later end:
    // lines appended afterwards are covered too. A write lock needs a descriptor open for writing,
    // and F_SETLK returns at once instead of waiting.
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    if (::fcntl(descriptor, F_SETLK, &whole) != 0) {
        // The holder can leave between the two calls; l_type then comes back as F_UNLCK and
        // `holder` stays 0.
        struct flock other {};
        other.l_type = F_WRLCK;
        other.l_whence = SEEK_SET;
        if (::fcntl(descriptor, F_GETLK, &other) == 0 && other.l_type != F_UNLCK)
            holder = other.l_pid;
        ::close(descriptor);
        return Opened::HeldByAnother;
    }
    struct stat seen {};
    if (::fstat(descriptor, &seen) != 0 || !S_ISREG(seen.st_mode)) {
        reason.clear();
        ::close(descriptor);
        return Opened::Failed;
    }
    handle_ = descriptor;
    return Opened::Yes;
}

void SpoolFile::close() {
    if (handle_ != invalid)
        ::close(descriptor_of(handle_));
    handle_ = invalid;
}

bool SpoolFile::append(const QByteArray &bytes, QString &reason) {
    // O_APPEND puts the bytes at the current end, so earlier reads and cuts need no seek. The &&
    // stops at the step that failed.
    if (record_io::write_all(descriptor_of(handle_), bytes) && ::fsync(descriptor_of(handle_)) == 0)
        return true;
    reason = system_reason(errno);
    return false;
}

void SpoolFile::cut_to(std::int64_t size) {
    if (::ftruncate(descriptor_of(handle_), size) != 0) {
        // The next look at the file finds it longer than written, as after a cut line.
    }
}

long long SpoolFile::read_at(std::int64_t at, char *bytes, std::size_t size) const {
    for (;;) {
        // Takes its own offset and leaves the descriptor's alone. It may give fewer bytes than
        // asked for even before the end; a signal that interrupts it only leads to another try.
        const ssize_t got = ::pread(descriptor_of(handle_), bytes, size, at);
        if (got >= 0 || errno != EINTR)
            return got;
    }
}

bool SpoolFile::size(std::int64_t &size) const {
    struct stat seen {};
    if (::fstat(descriptor_of(handle_), &seen) != 0)
        return false;
    size = seen.st_size;
    return true;
}

bool SpoolFile::identity(FileIdentity &identity) const {
    struct stat seen {};
    if (::fstat(descriptor_of(handle_), &seen) != 0)
        return false;
    identity = {static_cast<std::uint64_t>(seen.st_dev), static_cast<std::uint64_t>(seen.st_ino)};
    return true;
}

// Looks at the path without opening it: a process loses its fcntl locks on a file as soon as it
// closes any descriptor of that file, so an open and close here would end the lock of the run.
bool identity_at(const QString &path, FileIdentity &identity) {
    struct stat seen {};
    if (::stat(native(path).constData(), &seen) != 0)
        return false;
    identity = {static_cast<std::uint64_t>(seen.st_dev), static_cast<std::uint64_t>(seen.st_ino)};
    return true;
}

bool replace_whole(const QString &path, const QByteArray &content, QString &reason) {
    const QString temporary = path + QStringLiteral(".new");
    const int descriptor = ::open(native(temporary).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (descriptor < 0) {
        reason = system_reason(errno);
        return false;
    }
    const bool written = record_io::write_all(descriptor, content) && ::fsync(descriptor) == 0;
    // Kept before close and unlink, which may change errno.
    int number = errno;
    ::close(descriptor);
    if (!written || ::rename(native(temporary).constData(), native(path).constData()) != 0) {
        if (written)
            number = errno;
        reason = system_reason(number);
        ::unlink(native(temporary).constData());
        return false;
    }
    // The rename is an entry in the folder, which the file's own fsync does not cover.
    sync_folder_of(path);
    return true;
}

bool append_to_file(const QString &path, const QByteArray &content, QString &reason) {
    const int descriptor = ::open(native(path).constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    const bool written = descriptor >= 0 && record_io::write_all(descriptor, content) && ::fsync(descriptor) == 0;
    // Means something only when `written` is false; taken before close can overwrite it.
    const int number = errno;
    if (descriptor >= 0)
        ::close(descriptor);
    if (!written)
        reason = system_reason(number);
    return written;
}

bool move_file(const QString &from, const QString &to) {
    return ::rename(native(from).constData(), native(to).constData()) == 0;
}
