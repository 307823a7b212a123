// The spool's file on Windows: a handle that lets others read, write, rename and delete the file
// (so that losing it is noticed, as on POSIX), a lock on one byte far past any end (Windows' locks
// keep even the holder's writes off the bytes they cover), FlushFileBuffers.
#include "ctl/factory/spoolfile.h"

#include <QDir>
#include <windows.h>

namespace {

// A byte no spool ever reaches: the lock of the run.
constexpr DWORD lock_offset_high = 0x7fffffff;

std::wstring native(const QString &path) {
    return QDir::toNativeSeparators(path).toStdWString();
}

QString system_reason(DWORD number) {
    return qt_error_string(static_cast<int>(number));
}

HANDLE handle_of(std::intptr_t handle) {
    return reinterpret_cast<HANDLE>(handle);
}

// Sharing has to fit both ways: a later open must also allow the access that handles already open
// have. Since all opens here share everything, the run's own handle does not block the others.
// Without security attributes, child processes do not inherit the handle.
HANDLE open_shared(const QString &path, DWORD access, DWORD disposition) {
    return ::CreateFileW(native(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// WriteFile may take only part, so the loop goes on behind what was written: 100 bytes of which 60
// went in leave 40 from next + 60. Empty input succeeds without a call.
bool write_all(HANDLE handle, const QByteArray &bytes) {
    const char *next = bytes.constData();
    DWORD left = static_cast<DWORD>(bytes.size());
    while (left > 0) {
        DWORD written = 0;
        if (!::WriteFile(handle, next, left, &written, nullptr))
            return false;
        // A write that succeeds with nothing written would loop forever; it is turned into an
        // error, with a code set so that the caller's GetLastError has a reason to give.
        if (written == 0) {
            ::SetLastError(ERROR_DISK_FULL);
            return false;
        }
        next += written;
        left -= written;
    }
    return true;
}

bool identity_of(HANDLE handle, FileIdentity &identity) {
    BY_HANDLE_FILE_INFORMATION information{};
    if (!::GetFileInformationByHandle(handle, &information))
        return false;
    // The file index comes in two halves: high 2 and low 5 give 2 * 4294967296 + 5 = 8589934597.
    // The cast comes before the shift, since a 32-bit value cannot be shifted by 32.
    identity = {information.dwVolumeSerialNumber,
                (static_cast<std::uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow};
    return true;
}

} // namespace

SpoolFile::Opened SpoolFile::open(const QString &path, bool create, QString &reason, long &holder) {
    close();
    holder = 0; // Windows does not say who holds a lock
    const HANDLE handle = open_shared(path, GENERIC_READ | GENERIC_WRITE, create ? OPEN_ALWAYS : OPEN_EXISTING);
    if (handle == INVALID_HANDLE_VALUE) {
        reason = system_reason(::GetLastError());
        return Opened::Failed;
    }
    // Asked before the lock, so a device or pipe ends as Failed with an empty reason and not as
    // held by another.
    if (::GetFileType(handle) != FILE_TYPE_DISK) {
        reason.clear();
        ::CloseHandle(handle);
        return Opened::Failed;
    }
    OVERLAPPED at{};
    at.OffsetHigh = lock_offset_high;
    // The length is one byte (low part 1, high part 0). Locking past the end is allowed and does
    // not make the file longer. Without LOCKFILE_FAIL_IMMEDIATELY the call would wait until the
    // other batch ends.
    if (!::LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
        ::CloseHandle(handle);
        return Opened::HeldByAnother;
    }
    handle_ = reinterpret_cast<std::intptr_t>(handle);
    return Opened::Yes;
}

void SpoolFile::close() {
    if (handle_ != invalid)
        ::CloseHandle(handle_of(handle_)); // the lock ends with the handle
    handle_ = invalid;
}

bool SpoolFile::append(const QByteArray &bytes, QString &reason) {
    const HANDLE handle = handle_of(handle_);
    LARGE_INTEGER none{};
    // The handle has one file pointer, which read_at and cut_to move as well; without the seek to
    // the end the bytes could land on lines already written.
    if (::SetFilePointerEx(handle, none, nullptr, FILE_END) && write_all(handle, bytes) && ::FlushFileBuffers(handle))
        return true;
    reason = system_reason(::GetLastError());
    return false;
}

void SpoolFile::cut_to(std::int64_t size) {
    const HANDLE handle = handle_of(handle_);
    LARGE_INTEGER at{};
    at.QuadPart = size;
    // SetEndOfFile cuts wherever the pointer stands, so it runs only when the seek worked;
    // otherwise it could cut at the wrong place.
    if (::SetFilePointerEx(handle, at, nullptr, FILE_BEGIN))
        ::SetEndOfFile(handle);
}

long long SpoolFile::read_at(std::int64_t at, char *bytes, std::size_t size) const {
    // The offset is split into halves: 4294967301 gives OffsetHigh 1 and Offset 5. On a handle
    // opened without FILE_FLAG_OVERLAPPED the read still waits for its result, but starts at this
    // offset and not at the file pointer.
    OVERLAPPED where{};
    where.Offset = static_cast<DWORD>(at & 0xffffffff);
    where.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(at) >> 32);
    DWORD got = 0;
    // With an offset given, a read that starts at the end fails with ERROR_HANDLE_EOF instead of
    // succeeding with 0 bytes; it is mapped to the 0 that the POSIX side returns there.
    if (!::ReadFile(handle_of(handle_), bytes, static_cast<DWORD>(size), &got, &where))
        return ::GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
    return got;
}

bool SpoolFile::size(std::int64_t &size) const {
    LARGE_INTEGER length{};
    if (!::GetFileSizeEx(handle_of(handle_), &length))
        return false;
    size = length.QuadPart;
    return true;
}

bool SpoolFile::identity(FileIdentity &identity) const {
    return identity_of(handle_of(handle_), identity);
}

bool identity_at(const QString &path, FileIdentity &identity) {
    // Access 0 is enough to ask for the identity and reads no content. The run's lock stays, since
    // it belongs to the other handle.
    const HANDLE handle = open_shared(path, 0, OPEN_EXISTING);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    const bool known = identity_of(handle, identity);
    ::CloseHandle(handle);
    return known;
}

bool replace_whole(const QString &path, const QByteArray &content, QString &reason) {
    const QString temporary = path + QStringLiteral(".new");
    const HANDLE handle = open_shared(temporary, GENERIC_WRITE, CREATE_ALWAYS);
    if (handle == INVALID_HANDLE_VALUE) {
        reason = system_reason(::GetLastError());
        return false;
    }
    const bool written = write_all(handle, content) && ::FlushFileBuffers(handle);
    // Taken before CloseHandle can change it; if the content was written and the move fails, the
    // move's error replaces it below.
    DWORD number = ::GetLastError();
    ::CloseHandle(handle);
    // The handle is closed by now and the content flushed, so the name never leads to unfinished
    // content. MOVEFILE_WRITE_THROUGH returns only once the move is on the disk, the part
    // sync_folder_of has on POSIX.
    if (!written || !::MoveFileExW(native(temporary).c_str(), native(path).c_str(),
                                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        if (written)
            number = ::GetLastError();
        reason = system_reason(number);
        ::DeleteFileW(native(temporary).c_str());
        return false;
    }
    return true;
}

bool append_to_file(const QString &path, const QByteArray &content, QString &reason) {
    const HANDLE handle = open_shared(path, GENERIC_WRITE, OPEN_ALWAYS);
    LARGE_INTEGER none{};
    // OPEN_ALWAYS keeps what the file holds but starts at offset 0; without the seek the new
    // content would overwrite the beginning.
    const bool written = handle != INVALID_HANDLE_VALUE && ::SetFilePointerEx(handle, none, nullptr, FILE_END) &&
                         write_all(handle, content) && ::FlushFileBuffers(handle);
    const DWORD number = ::GetLastError();
    if (handle != INVALID_HANDLE_VALUE)
        ::CloseHandle(handle);
    if (!written)
        reason = system_reason(number);
    return written;
}

bool move_file(const QString &from, const QString &to) {
    return ::MoveFileExW(native(from).c_str(), native(to).c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}
