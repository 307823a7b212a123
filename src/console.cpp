/*
 * Writes log lines to standard output, or to a replacement sink while one is set, and formats
 * string lists as text. The mutex and the sink are function-local statics that console_line and
 * console_set_sink share.
 */
#include "console.h"

#include <cstdio>
#include <mutex>

namespace {

// Never destroyed: a receiver thread may still log while the process exits.
std::mutex &console_mutex() {
    static auto *mutex = new std::mutex;
    return *mutex;
}

std::function<void(const std::string &)> &console_sink() {
    static auto *sink = new std::function<void(const std::string &)>;
    return *sink;
}

} // namespace

void console_line(const QString &text) {
    const QByteArray utf8 = text.toUtf8();
    // Held during the sink call too, so a sink must not call console_line or console_set_sink: the
    // mutex is not recursive.
    std::lock_guard<std::mutex> lock(console_mutex());
    if (console_sink()) {
        console_sink()(std::string(utf8.constData(), static_cast<std::size_t>(utf8.size())));
        return;
    }
    std::fwrite(utf8.constData(), 1, static_cast<std::size_t>(utf8.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// An empty list gives [].
QString list_text(const QStringList &items) {
    QStringList quoted;
    quoted.reserve(items.size());
    for (const QString &item : items)
        quoted << QLatin1Char('\'') + item + QLatin1Char('\'');
    return QLatin1Char('[') + quoted.join(QLatin1String(", ")) + QLatin1Char(']');
}

void console_set_sink(std::function<void(const std::string &line)> sink) {
    // Once this returns, no line is still running in the old sink.
    std::lock_guard<std::mutex> lock(console_mutex());
    console_sink() = std::move(sink);
}
