#include "ctl/production/recordfile_platform.h"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

namespace record_io {

int open_for_append(const QString &path) {
    return ::_wopen(reinterpret_cast<const wchar_t *>(path.utf16()), _O_RDWR | _O_APPEND | _O_CREAT | _O_BINARY,
                    _S_IREAD | _S_IWRITE);
}

void close(int descriptor) {
    ::_close(descriptor);
}

std::int64_t end_of(int descriptor) {
    return ::_lseeki64(descriptor, 0, SEEK_END);
}

long long write_some(int descriptor, const char *bytes, std::size_t size) {
    return ::_write(descriptor, bytes, static_cast<unsigned>(size));
}

long long read_at(int descriptor, std::int64_t at, char *bytes, std::size_t size) {
    // Appends go to the end whatever the position, so moving it for a read is harmless.
    if (::_lseeki64(descriptor, at, SEEK_SET) != at)
        return -1;
    return ::_read(descriptor, bytes, static_cast<unsigned>(size));
}

bool cut_back(int descriptor, std::int64_t length) {
    return ::_chsize_s(descriptor, length) == 0;
}

bool sync(int descriptor) {
    return ::_commit(descriptor) == 0;
}

// One byte far past any record: Windows locks are mandatory, and a lock over the lines would
// stop `report` reading them. Every writer locks this same byte.
constexpr DWORD lock_offset_high = 0x7FFFFFFF;

void lock(int descriptor) {
    OVERLAPPED at{};
    at.OffsetHigh = lock_offset_high;
    ::LockFileEx(reinterpret_cast<HANDLE>(::_get_osfhandle(descriptor)), LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at);
}

void unlock(int descriptor) {
    OVERLAPPED at{};
    at.OffsetHigh = lock_offset_high;
    ::UnlockFileEx(reinterpret_cast<HANDLE>(::_get_osfhandle(descriptor)), 0, 1, 0, &at);
}

bool is_device(const QString &) {
    // The devices that give bytes without end (NUL gives none) are no paths a record is read from.
    return false;
}

} // namespace record_io

void sync_folder_of(const QString &) {
    // NTFS keeps a created or renamed name in its journal: there is no folder to sync.
}
