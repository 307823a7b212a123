#pragma once
// What differs between platforms besides the port facility: the precise pause between sent
// bytes, the console's output, and the process's standard streams at start. One file per
// platform implements it (posixplatform.cpp, winplatform.cpp); the build picks the file, and
// nothing else in the program sees a platform type.

#include <chrono>
#include <cstddef>

// Returns no sooner than `duration` after the call, and overshoots as little as the platform
// allows. The sender pauses 1 ms after each byte with it.
void precise_pause(std::chrono::microseconds duration);

enum class ConsoleWrite {
    Written,    // every byte was taken
    ReaderGone, // standard output is closed or broken; nothing more will be taken
};

// The standard stream a console write goes to: the log and results to output, sensorctl's
// messages to error.
enum class StandardStream { Output, Error };

// Writes UTF-8 text (whole lines) to standard output (or error), the console. On Windows a
// console window gets it as UTF-16, so Chinese shows whatever the console's code page; a pipe or
// file gets the UTF-8 bytes. It may wait as long as the reader does, so for standard output only
// the log's own writer thread calls it.
ConsoleWrite console_write(const char *utf8, std::size_t size, StandardStream stream = StandardStream::Output);

// Called first thing in main, before anything opens a file: standard descriptors that are
// closed get the null device, so that no file the process opens later takes their number; a
// write the system refuses (a reader of standard output gone away, a file at its size limit)
// fails with an error instead of ending the process. True when standard output was closed, so
// that what is written to it is known to be lost.
bool prepare_standard_streams();

// Whether a desktop session is there for the window to show in when no platform is chosen on
// the command line or in QT_QPA_PLATFORM (on Linux: DISPLAY or WAYLAND_DISPLAY is set).
bool display_available();

// Before a Qt application object exists: its event loop is the platform's plainest. On Linux and
// other Unix systems that is Qt's own rather than GLib's, which costs more per wake-up and which
// nothing of the window needs. An explicit QT_NO_GLIB is kept.
void prefer_plain_event_loop();

// Ends the process at once with STATUS, after what the C library holds for its streams is
// written out, while other threads may still be inside a library (a database session in a
// connection attempt, a jig's watch). No exit handlers and no library clean-up run: a library's
// clean-up could wait for a lock that a thread ended in the middle of holds. On Windows that is
// TerminateProcess, since ExitProcess calls each DLL's detach code after ending the other
// threads, where such a wait never ends.
[[noreturn]] void end_process_now(int status);
