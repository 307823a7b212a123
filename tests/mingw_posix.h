#pragma once
// The POSIX calls the shared tests use that MinGW's C library spells or answers differently;
// included ahead of each Windows test source by tests/windows.cmake. Its _dup2 onto 0, 1 or 2
// also sets the process's standard handle, so a test that points descriptor 1 at a pipe points
// the console writer there too, as on Linux.
#include <fcntl.h>
#include <io.h>
#include <unistd.h>

#include <windows.h>

// Not inherited: a program the test starts (QProcess hands its children every inheritable
// handle) must not hold a pipe's write end open, or its reader never sees the end.
inline int pipe(int ends[2]) {
    return _pipe(ends, 1 << 16, _O_BINARY | _O_NOINHERIT);
}

// POSIX dup2 returns the new descriptor; the Windows C library returns 0, and its copy is
// inheritable.
inline int sensorcfg_posix_dup2(int from, int to) {
    if (_dup2(from, to) != 0)
        return -1;
    ::SetHandleInformation(reinterpret_cast<HANDLE>(_get_osfhandle(to)), HANDLE_FLAG_INHERIT, 0);
    return to;
}
#define dup2 sensorcfg_posix_dup2
