#include "ctl/production/recordfile_platform.h"

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace record_io {

int open_for_append(const QString &path) {
    return ::open(QFile::encodeName(path).constData(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
}

void close(int descriptor) {
    ::close(descriptor);
}

std::int64_t end_of(int descriptor) {
    return ::lseek(descriptor, 0, SEEK_END);
}

long long write_some(int descriptor, const char *bytes, std::size_t size) {
    return ::write(descriptor, bytes, size);
}

long long read_at(int descriptor, std::int64_t at, char *bytes, std::size_t size) {
    for (;;) {
        const ssize_t got = ::pread(descriptor, bytes, size, static_cast<off_t>(at));
        if (got >= 0 || errno != EINTR)
            return got;
    }
}

bool cut_back(int descriptor, std::int64_t length) {
    return ::ftruncate(descriptor, static_cast<off_t>(length)) == 0;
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

bool is_device(const QString &path) {
    // A pipe is no device here: it ends when its writer does.
    struct stat status {};
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 &&
           (S_ISCHR(status.st_mode) || S_ISBLK(status.st_mode));
}

} // namespace record_io

// A new file's name lives in its folder: synced too, or a power cut may lose the file with its
// synced lines.
void sync_folder_of(const QString &path) {
    const int folder =
        ::open(QFile::encodeName(QFileInfo(path).absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return;
    ::fsync(folder);
    ::close(folder);
}
