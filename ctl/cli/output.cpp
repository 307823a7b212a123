#include "ctl/cli/output.h"

#include "ctl/cli/commandline.h"
#include "link/console.h"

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

void lose_output(const QString &reason) {
    if (output_lost.exchange(true))
        return; // said once: a batch goes on printing, or trying to
    first_reason = reason;
    if (output_failure_quiet)
        return;
    std::fputs(("sensorctl: cannot write to standard output: " + reason.toStdString() + '\n').c_str(), stderr);
    std::fflush(stderr);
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
    const QByteArray line = "sensorctl: " + text.toUtf8() + '\n';
    std::fwrite(line.constData(), 1, static_cast<std::size_t>(line.size()), stderr);
    std::fflush(stderr);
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

QString printable(const QString &text) {
    QString shown;
    shown.reserve(text.size());
    for (const QChar c : text) {
        const ushort code = c.unicode();
        // C0 controls, DEL and the C1 controls that some terminals also obey.
        if (code < 0x20 || code == 0x7F || (code >= 0x80 && code <= 0x9F))
            shown += QStringLiteral("\\x%1").arg(code, 2, 16, QLatin1Char('0'));
        else if (c == QLatin1Char('\\'))
            shown += QStringLiteral("\\\\");
        else
            shown += c;
    }
    return shown;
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
