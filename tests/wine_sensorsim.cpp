// Stands in for sensorsim when the Windows tests run under Wine. sensorsim is a Linux program
// (it serves a Linux pseudo-terminal), and a Windows process under Wine can neither read the
// output of a Linux program it starts nor end it; so this Windows program asks the simulator
// service of scripts/wine_env.sh, on the Linux side, to start sensorsim with its own arguments,
// copies sensorsim's output to its standard output, and holds a FIFO open for as long as it
// lives. When it ends, killed or not, the FIFO closes and the service ends that sensorsim: to the
// test, this program is sensorsim. The pty paths in sensorsim's lines become Windows paths
// ("Z:/dev/pts/3"), which name the same device from any current drive.
//
// The exchange, in the folder named by SENSORCFG_WINE_SIM_SPOOL (a Linux path, reached via Z:):
//   ID.args   written here: the arguments, one a line, renamed into place when complete
//   ID.ready  written by the service once sensorsim runs and ID.out and ID.alive exist
//   ID.out    sensorsim's standard output and error
//   ID.alive  a FIFO this program opens for writing and never closes

#include <cstdio>
#include <cstdlib>
#include <string>

#include <windows.h>

namespace {

// A file in the spool folder, as a Windows path on the drive that maps the Linux root.
std::string spool_file(const std::string &name) {
    const char *spool = std::getenv("SENSORCFG_WINE_SIM_SPOOL");
    return std::string("Z:") + (spool ? spool : "") + "/" + name;
}

bool exists(const std::string &path) {
    return ::GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// sensorsim's line with its Linux pty paths as Windows paths.
std::string windows_paths(std::string line) {
    const std::string linux_pty = "/dev/pts/";
    for (std::size_t at = line.find(linux_pty); at != std::string::npos; at = line.find(linux_pty, at + 4)) {
        if (at >= 2 && line.compare(at - 2, 2, "Z:") == 0)
            continue;
        line.insert(at, "Z:");
    }
    return line;
}

int fail(const char *what) {
    std::fprintf(stderr, "wine_sensorsim: %s\n", what);
    return 2;
}

} // namespace

int main(int argc, char *argv[]) {
    if (!std::getenv("SENSORCFG_WINE_SIM_SPOOL"))
        return fail("SENSORCFG_WINE_SIM_SPOOL is not set: run under scripts/wine_env.sh");
    const std::string id = std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(::GetTickCount64());

    // Written under another name and renamed, so the service never reads half a request.
    const std::string args = spool_file(id + ".args");
    const std::string partial = args + ".partial";
    FILE *request = std::fopen(partial.c_str(), "wb");
    if (!request)
        return fail("cannot write to the spool folder");
    for (int i = 1; i < argc; ++i)
        std::fprintf(request, "%s\n", argv[i]);
    std::fclose(request);
    if (!::MoveFileA(partial.c_str(), args.c_str()))
        return fail("cannot hand the request over");

    for (int waited = 0; !exists(spool_file(id + ".ready")); waited += 10) {
        if (waited > 10000)
            return fail("the simulator service did not answer");
        ::Sleep(10);
    }
    // Held until this process ends; its closing is what ends sensorsim.
    const HANDLE alive = ::CreateFileA(spool_file(id + ".alive").c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                       FILE_ATTRIBUTE_NORMAL, nullptr);
    if (alive == INVALID_HANDLE_VALUE)
        return fail("cannot hold the simulator's FIFO");

    const HANDLE out = ::CreateFileA(spool_file(id + ".out").c_str(), GENERIC_READ,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL, nullptr);
    if (out == INVALID_HANDLE_VALUE)
        return fail("cannot read the simulator's output");
    const HANDLE stdout_handle = ::GetStdHandle(STD_OUTPUT_HANDLE);
    char buffer[4096];
    std::string pending; // a line not yet complete
    for (;;) {
        DWORD got = 0;
        if (!::ReadFile(out, buffer, sizeof buffer, &got, nullptr))
            return fail("lost the simulator's output");
        if (got == 0) {
            ::Sleep(2); // at the end of what sensorsim has written so far
            continue;
        }
        pending.append(buffer, got);
        const std::size_t end = pending.rfind('\n');
        if (end == std::string::npos)
            continue;
        const std::string lines = windows_paths(pending.substr(0, end + 1));
        pending.erase(0, end + 1);
        DWORD written = 0;
        if (!::WriteFile(stdout_handle, lines.data(), static_cast<DWORD>(lines.size()), &written, nullptr))
            return 0; // the test has stopped listening
    }
}
