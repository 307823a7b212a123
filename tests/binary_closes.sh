#!/usr/bin/env bash
# Starts the real tool in a virtual display, closes its window as a user would, and expects
# exit status 0 within a few seconds.
set -u
tool=$1 closer=$2
command -v xvfb-run >/dev/null || { echo "xvfb-run is missing"; exit 1; }
exec xvfb-run -a -s "-screen 0 1024x1024x24" bash -c '
    tool=$1 closer=$2
    "$tool" & pid=$!
    "$closer" MainWindow 20 || { kill $pid; exit 1; }
    for i in $(seq 100); do
        kill -0 $pid 2>/dev/null || break
        sleep 0.1
    done
    if kill -0 $pid 2>/dev/null; then echo "the tool did not end after its window was closed"; kill -9 $pid; exit 1; fi
    wait $pid; status=$?
    echo "exit status $status"
    [ $status -eq 0 ]
' _ "$tool" "$closer"
