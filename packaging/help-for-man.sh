#!/usr/bin/env bash
# What help2man reads as the program: runs $SENSORCFG_MAN_PROGRAM with the given options and
# prints its output, with a usage block of one form per line ("Usage:" alone, then indented
# forms, longer ones going on over more deeply indented lines) rewritten in the form that
# help2man turns into the SYNOPSIS: "Usage: FORM", then "  or:  FORM" for each other form.
# Every other line is printed as the program printed it.
set -euo pipefail
"$SENSORCFG_MAN_PROGRAM" "$@" | awk '
    function flush(    i) {
        for (i = 1; i <= count; i++)
            print (i == 1 ? "Usage: " : "  or:  ") forms[i]
        count = 0
    }
    !in_usage && /^Usage:[ \t]*$/ { in_usage = 1; count = 0; next }
    in_usage && /^[ \t]*$/ { flush(); in_usage = 0; print; next }
    in_usage {
        match($0, /^ */)
        text = substr($0, RLENGTH + 1)
        if (count == 0 || RLENGTH <= indent) {
            if (count == 0) indent = RLENGTH
            forms[++count] = text
        } else {
            forms[count] = forms[count] " " text
        }
        next
    }
    { print }
    END { if (in_usage) flush() }
'
