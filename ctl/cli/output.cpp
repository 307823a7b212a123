#include "ctl/cli/output.h"

#include "ctl/cli/exitstatus.h"
#include "link/console.h"
#include "link/platform/platform.h"

#include <QJsonDocument>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Written by the thread that prints results (the main thread); read at the end of main.
std::atomic<bool> output_lost{false};
bool output_closed = false;        // set once at start, before any thread
bool output_failure_quiet = false; // a jig's: its parent says it
QString first_reason;              // of the first failure; main thread only

// A message on standard error, through the console writer: a Chinese reason from the system
// shows intact in a Windows console whatever its code page, and goes to a pipe as UTF-8.
void write_message(const QString &text) {
    const QByteArray line = "sensorctl: " + text.toUtf8() + '\n';
    std::fflush(stderr); // anything the C library still holds goes first
    console_write(line.constData(), static_cast<std::size_t>(line.size()), StandardStream::Error);
}

void lose_output(const QString &reason) {
    if (output_lost.exchange(true))
        return; // said once: a batch goes on printing, or trying to
    first_reason = reason;
    if (output_failure_quiet)
        return;
    write_message(QStringLiteral("cannot write to standard output: ") + reason);
}

void write_result(const QByteArray &bytes) {
    if (output_closed) {
        lose_output(QStringLiteral("it is closed"));
        return;
    }
    errno = 0;
    const std::size_t written = std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stdout);
    const bool flushed = std::fflush(stdout) == 0;
    if (written == static_cast<std::size_t>(bytes.size()) && flushed && !std::ferror(stdout))
        return;
    const int reason = errno;
    std::clearerr(stdout);
    lose_output(reason != 0 ? QString::fromLocal8Bit(std::strerror(reason)) : QStringLiteral("write failed"));
}

} // namespace

void print_result(const QString &text) {
    write_result(text.toUtf8());
}

void print_result(const QJsonObject &object) {
    write_result(QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n');
}

void print_message(const QString &text) {
    write_message(text);
}

void note_output_closed() {
    output_closed = true;
}

void quiet_output_failure() {
    output_failure_quiet = true;
}

void output_failed_elsewhere(const QString &reason) {
    lose_output(reason);
}

QString output_failure_reason() {
    return first_reason;
}

bool output_failed() {
    return output_lost.load();
}

int status_after_output(int status) {
    return status == exit_done && output_failed() ? exit_output : status;
}

void route_protocol_log(bool verbose) {
    if (!verbose) {
        console_set_sink([](const std::string &) {});
        return;
    }
    // console_line calls the sink under its own lock, so lines of the sender and the receiver
    // thread come out whole and in order.
    console_set_sink([](const std::string &line) {
        const std::string whole = line + '\n';
        std::fwrite(whole.data(), 1, whole.size(), stderr);
        std::fflush(stderr);
    });
}
