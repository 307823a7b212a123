/*
 * Turns typed text into a whole number in two passes: sign and digits are checked first, so
 * rejected input leaves `entry` untouched, then value and normalised text are built.
 */
#include "window/number_entry.h"

#include <limits>

bool NumberEntry::parse(const QString &input, NumberEntry &entry) {
    const QString trimmed = input.trimmed();
    int pos = 0;
    bool negative = false;
    if (pos < trimmed.size() && (trimmed[pos] == QLatin1Char('+') || trimmed[pos] == QLatin1Char('-'))) {
        negative = trimmed[pos] == QLatin1Char('-');
        ++pos;
    }
    if (pos == trimmed.size())
        return false;
    for (int i = pos; i < trimmed.size(); ++i) {
        const QChar c = trimmed[i];
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    }
    // Stops before the last digit, so "000" still yields "0".
    while (pos < trimmed.size() - 1 && trimmed[pos] == QLatin1Char('0'))
        ++pos;
    const QString digits = trimmed.mid(pos);
    negative = negative && digits != QLatin1String("0");

    // Accumulate towards the sign so that the smallest 64-bit value is reachable; beyond the
    // limits the value stays at the limit.
    constexpr long long max = std::numeric_limits<long long>::max();
    constexpr long long min = std::numeric_limits<long long>::min();
    long long value = 0;
    for (const QChar c : digits) {
        const int digit = c.unicode() - '0';
        // The limit is tested before multiplying, since signed overflow is undefined; once at the
        // limit, further digits keep it there.
        if (!negative)
            value = value > (max - digit) / 10 ? max : value * 10 + digit;
        else
            value = value < (min + digit) / 10 ? min : value * 10 - digit;
    }
    entry.value = value;
    // Keeps every digit even when the value was held at a limit, so the two can differ.
    entry.text = negative ? QLatin1Char('-') + digits : digits;
    return true;
}
