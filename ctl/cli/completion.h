#pragma once
// sensorctl's bash completion, made from the tables its command line is parsed with, so that it
// offers every command and option the parser takes and nothing else.

#include <QString>

// The script, to be sourced by bash (installed where bash-completion looks for "sensorctl").
QString bash_completion_script();
