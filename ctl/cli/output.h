#pragma once
// Where sensorctl's text goes: results on standard output, nothing else there, so that
// `sensorctl --json motion read > profile.json` always yields clean JSON; messages on standard
// error. Every line is written whole and flushed at once, for scripts that read as it runs.
//
// Output that cannot be written (a full disk, /dev/full, a closed descriptor, a reader gone) is a
// failure of the command: the first one is said on standard error, and the process ends with
// exit_output unless it already fails for another reason.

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
// A jig of a batch: a failed standard output is not said by it but by its parent, once for the
// batch (the jig tells the parent); it still counts as failed here.
void quiet_output_failure();
// The parent of jigs: a jig's standard output failed. Said once, as a failure of its own.
void output_failed_elsewhere(const QString &reason);
// Why the first result could not be written ("No space left on device"); empty while none failed.
QString output_failure_reason();
// Whether a result could not be written so far.
bool output_failed();
// The process's exit status for a command that ended with `status`: a command that did its work
// but whose results were lost ends with exit_output.
int status_after_output(int status);

// Text from a device or a file, fit for the terminal: control characters (which could move the
// cursor, clear the screen or start a line of their own) and backslashes shown as \xHH and \\.
QString printable(const QString &text);

// The protocol log (console_line) goes to standard error when `verbose`, else nowhere.
void route_protocol_log(bool verbose);
