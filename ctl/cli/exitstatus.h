#pragma once

// The process's exit statuses; scripts branch on them, so they never change meaning.
enum ExitStatus : int {
    exit_done = 0,
    exit_no_answer = 1, // no answer within the time-out
    exit_usage = 2,     // usage or value error; nothing was sent
    exit_port = 3,      // the port cannot be opened, or went away
    exit_mismatch = 4,  // verify found a difference; a batch had a module fail
    exit_garbled = 5,   // only garbled answers came
    exit_output = 6,    // the command did its work, but standard output could not be written
    exit_database = 7,  // the database cannot be reached, refused the login or holds newer tables; nothing
                        // was sent
    exit_spool = 8,     // a database batch lost its spool and could not write it again: the message names
                        // what reached no file (and whether the database has it)
    exit_status_count,  // not a status: how many there are, so that the help can be held to list each
};
