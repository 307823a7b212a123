#pragma once
// The commands that work on a database rather than on a port: report, import and db init.

#include "ctl/cli/commandline.h"

// sensorctl report postgresql://...: the report of the records in the database, with the
// figures of a report over the same records as files, summed up by the server.
int run_database_report(const Invocation &invocation);
// sensorctl import FILE... --to postgresql://...
int run_import(const Invocation &invocation);
// sensorctl db init postgresql://...
int run_database_init(const Invocation &invocation);
