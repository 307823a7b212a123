#pragma once
// The spool's file as the platform keeps it (spoolfile_posix.cpp, spoolfile_windows.cpp; the
// build picks one): opened for the whole run and locked against a second batch, appended to and
// synced, read at an offset, cut back, and told apart from another file at the same path.
// Reasons are the system's own text.

#include "ctl/production/recordfile_platform.h" // sync_folder_of

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <utility>

// Which file a path or a descriptor is: equal only for the same file on the same volume.
struct FileIdentity {
    std::uint64_t volume = 0;
    std::uint64_t file = 0;
    bool operator==(const FileIdentity &other) const { return volume == other.volume && file == other.file; }
    bool operator!=(const FileIdentity &other) const { return !(*this == other); }
};

class SpoolFile {
public:
    SpoolFile() = default;
    ~SpoolFile() { close(); }
    SpoolFile(const SpoolFile &) = delete;
    SpoolFile &operator=(const SpoolFile &) = delete;

    enum class Opened { Yes, Failed, HeldByAnother };
    // Opens `path` (creating it when `create`) for reading and appending, and takes the lock of
    // the run, which the batch's own appends never wait for. Failed: `reason` set; not a regular
    // file counts as Failed with an empty reason. HeldByAnother: `holder` is that process when
    // the system says (else 0).
    Opened open(const QString &path, bool create, QString &reason, long &holder);
    void close();
    bool is_open() const { return handle_ != invalid; }
    // Takes the other's file (and its lock), and gives it this one.
    void swap(SpoolFile &other) { std::swap(handle_, other.handle_); }

    // The bytes at the end, whole, then synced; false with `reason` set.
    bool append(const QByteArray &bytes, QString &reason);
    // Cuts the file back to `size` bytes (a line that did not go in whole).
    void cut_to(std::int64_t size);
    // Up to `size` bytes from `at`; the number read, 0 at the end, -1 on an error.
    long long read_at(std::int64_t at, char *bytes, std::size_t size) const;
    bool size(std::int64_t &size) const;
    bool identity(FileIdentity &identity) const;

private:
    static constexpr std::intptr_t invalid = -1;
    std::intptr_t handle_ = invalid; // a descriptor, or a HANDLE
};

// Which file is at `path` now; false when none is (or it cannot be looked at).
bool identity_at(const QString &path, FileIdentity &identity);
// Writes `content` whole to `path` through a temporary file beside it, synced and renamed over
// it: a full disk or a kill leaves the old file as it was, never an empty or cut one.
bool replace_whole(const QString &path, const QByteArray &content, QString &reason);
// Appends `content` to the file at `path` (created when missing) and syncs it.
bool append_to_file(const QString &path, const QByteArray &content, QString &reason);
// Moves the file at `from` to `to`; false when it could not.
bool move_file(const QString &from, const QString &to);
