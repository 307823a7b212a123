#include "output.h"

#include "console.h"

#include <QJsonDocument>
#include <cstdio>
#include <string>

namespace {

void write_whole(std::FILE *stream, const QByteArray &bytes) {
    std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stream);
    std::fflush(stream);
}

} // namespace

void print_result(const QString &text) {
    write_whole(stdout, text.toUtf8());
}

void print_result(const QJsonObject &object) {
    write_whole(stdout, QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n');
}

void print_message(const QString &text) {
    write_whole(stderr, "sensorctl: " + text.toUtf8() + '\n');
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
