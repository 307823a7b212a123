#pragma once
// Where sensorctl's text goes: results on standard output, nothing else there, so that
// `sensorctl --json motion read > profile.json` always yields clean JSON; messages on standard
// error. Every line is written whole and flushed at once, for scripts that read as it runs.
//
// Output that cannot be written (a full disk, /dev/full, a closed descriptor, a reader gone) is a
// failure of the command: the first one is said on standard error, and the process ends with
// exit_output unless it already fails for another reason.

// printable(): what a message shows of a text from a device or a file.
#include "link/printable.h"

#include <QJsonObject>
#include <QString>

// Results: `text` as it is (whole lines).
void print_result(const QString &text);
// Results: the object as one compact JSON line.
void print_result(const QJsonObject &object);
// A message for the person at the terminal: "sensorctl: " and the text, on standard error.
void print_message(const QString &text);

// Before the standard descriptors are made safe at start: standard output was closed when the
// process started, so nothing printed as a result reaches anyone.
void note_output_closed();
// Whether a result could not be written so far.
bool output_failed();
// The process's exit status for a command that ended with `status`: a command that did its work
// but whose results were lost ends with exit_output.
int status_after_output(int status);

// The protocol log (console_line) goes to standard error when `verbose`, else nowhere.
void route_protocol_log(bool verbose);
