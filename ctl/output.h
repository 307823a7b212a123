#pragma once
// Where sensorctl's text goes: results on standard output, nothing else there, so that
// `sensorctl --json motion read > profile.json` always yields clean JSON; messages on standard
// error. Every line is written whole and flushed at once, for scripts that read as it runs.

#include <QJsonObject>
#include <QString>

// Results: `text` as it is (whole lines).
void print_result(const QString &text);
// Results: the object as one compact JSON line.
void print_result(const QJsonObject &object);
// A message for the person at the terminal: "sensorctl: " and the text, on standard error.
void print_message(const QString &text);

// The protocol log (console_line) goes to standard error when `verbose`, else nowhere.
void route_protocol_log(bool verbose);
