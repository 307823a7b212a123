// A jig's stream on Windows: an anonymous pipe each way, read and written in pieces of 64 KiB.

#include "ctl/production/jigmessage.h"

#include <windows.h>

bool send_all(JigEndpoint to, const char *bytes, std::size_t size) {
    while (size > 0) {
        DWORD sent = 0;
        const DWORD piece = size > 65536 ? 65536 : static_cast<DWORD>(size);
        if (!::WriteFile(reinterpret_cast<HANDLE>(to), bytes, piece, &sent, nullptr) || sent == 0)
            return false;
        bytes += sent;
        size -= sent;
    }
    return true;
}

bool receive_all(JigEndpoint from, char *bytes, std::size_t size) {
    while (size > 0) {
        DWORD got = 0;
        const DWORD piece = size > 65536 ? 65536 : static_cast<DWORD>(size);
        if (!::ReadFile(reinterpret_cast<HANDLE>(from), bytes, piece, &got, nullptr) || got == 0)
            return false;
        bytes += got;
        size -= got;
    }
    return true;
}
