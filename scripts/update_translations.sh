#!/usr/bin/env bash
# Brings window/translations/*.ts up to date with the texts in window/ and link/ (new texts come in
# unfinished, texts no longer in the code are marked obsolete and dropped). Then translate the
# unfinished ones, in Qt Linguist or in the file, and commit the .ts.
set -euo pipefail
cd "$(dirname "$0")/.."
lupdate=$(command -v /usr/lib/qt5/bin/lupdate || command -v lupdate)
"$lupdate" -silent -no-obsolete -locations none -source-language zh_CN -target-language en_US \
    window link -ts window/translations/sensorcfg_en.ts
