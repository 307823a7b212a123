#pragma once
// The record file's descriptor as the platform keeps it (recordfile_posix.cpp,
// recordfile_windows.cpp; the build picks one): opened for appending, each line appended under a
// lock that other batches on the same file take too, synced, read at an offset and cut back.
// Calls that fail leave errno set, so the reason is the system's own text.

#include <QByteArray>
#include <QString>
#include <cerrno>
#include <cstddef>
#include <cstdint>

namespace record_io {

// A descriptor that reads and appends, the file created when missing; -1 when it cannot be opened.
int open_for_append(const QString &path);
void close(int descriptor);
// The file's length (the descriptor's position after it); -1 on an error.
std::int64_t end_of(int descriptor);
// Writes at most `size` bytes at the end; the number written, or -1.
long long write_some(int descriptor, const char *bytes, std::size_t size);
// Writes all of `bytes` at the end; false with errno set when a write fails or makes no progress.
inline bool write_all(int descriptor, const QByteArray &bytes) {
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
// Up to `size` bytes from `at`; the number read, 0 at the end, -1 on an error.
long long read_at(int descriptor, std::int64_t at, char *bytes, std::size_t size);
bool cut_back(int descriptor, std::int64_t length);
// The file's bytes on the disk; true for what has nothing to sync (a pipe, /dev/null).
bool sync(int descriptor);
// The lock every appender takes around a line: exclusive, waiting for the other holder.
void lock(int descriptor);
void unlock(int descriptor);

// Whether `path` names a device that gives bytes without end (/dev/zero): no record file is one.
bool is_device(const QString &path);

} // namespace record_io

// Syncs the folder that holds `path`, so that a file just made there is found after a power
// failure (nothing to do where the file system keeps new names with the file).
void sync_folder_of(const QString &path);
