#pragma once
// Whole numbers as the user types them into the parameter fields.

#include <QString>

struct NumberEntry {
    long long value = 0; // the number, held at the 64-bit limits when it lies beyond them
    QString text;        // the number in plain decimal: no blanks, no +, no leading zeros

    // Accepts blanks around an optional sign + or - and one or more digits 0 to 9; nothing
    // else (no decimal point, exponent, hexadecimal form or blank between digits). A number
    // of any size is valid.
    static bool parse(const QString &input, NumberEntry &entry);

    bool within(long long low, long long high) const { return value >= low && value <= high; }
};
