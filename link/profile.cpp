/*
 * Turns module settings into checked values and back: typed text through parse_value, JSON
 * profiles through read_profile and from_json, and out again as JSON or key=value lines. Two field
 * tables, one per module kind, drive it; compile-time checks on them back the casts and key
 * lookups done at run time. A ModuleValues holds one optional slot per table row, so an index from
 * field_index serves both the row and its slot. Bad text ends in a ValueError, a bad profile in a
 * ProfileError that also carries the kind of problem.
 */
#include "link/profile.h"

#include "link/printable.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QJsonValue>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>

namespace {

const std::vector<Field> motion_fields(std::begin(motion_table), std::end(motion_table));
const std::vector<Field> hand_fields(std::begin(hand_table), std::end(hand_table));

// Every range fits the field's bytes, so a value within range always reaches the module as given.
template <std::size_t N> constexpr bool ranges_fit(const Field (&table)[N]) {
    // Width 1 allows a max up to (1 << 8) - 1 = 255. Width 4 needs 1 << 32, which is why the
    // shifted one is 64 bits wide.
    for (const Field &field : table)
        if (field.width < 1 || field.width > 4 || field.max > (std::uint64_t{1} << (8 * field.width)) - 1)
            return false;
    return true;
}
static_assert(ranges_fit(motion_table) && ranges_fit(hand_table), "a range does not fit its field's bytes");

// Usable in a static_assert, unlike strcmp. "ab" against "abc" stops at the NUL facing 'c' and
// compares unequal; equal texts stop at both NULs.
constexpr bool same_text(const char *a, const char *b) {
    while (*a != '\0' && *a == *b)
        ++a, ++b;
    return *a == *b;
}

// A key or an option given twice would make a profile or a command line mean two fields.
template <std::size_t N> constexpr bool names_unique(const Field (&table)[N]) {
    // Compares a row with the earlier ones only, so no row meets itself and no pair is tested
    // twice.
    for (std::size_t i = 0; i < N; ++i)
        for (std::size_t j = 0; j < i; ++j)
            if (same_text(table[i].key, table[j].key) || same_text(table[i].option, table[j].option))
                return false;
    return true;
}
static_assert(names_unique(motion_table) && names_unique(hand_table), "a key or an option stands in two rows");

// Shared by parse_value and from_json, so both refuse in the same words. The given text is
// inserted last, so a "%1" inside it is not taken for a placeholder.
QString refusal(const Field &field, const QString &given) {
    return QStringLiteral("%1 must be a whole number from 0 to %2, not %3")
        .arg(QLatin1String(field.key))
        .arg(field.max)
        .arg(printable(given));
}

[[noreturn]] void refuse(const Field &field, const QString &given) {
    throw ValueError(refusal(field, given).toStdString());
}

// A JSON value as it stands in the file, for a message.
QString json_text(const QJsonValue &value) {
    // A QJsonDocument takes only an array or an object at its top, so the value travels in a
    // one-element array and loses the brackets again: [300] is 5 bytes, and the 3 from index 1 are
    // 300.
    const QByteArray wrapped = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(wrapped.mid(1, wrapped.size() - 2));
}

} // namespace

QString kind_name(ModuleKind kind) {
    return kind == ModuleKind::Motion ? QStringLiteral("motion") : QStringLiteral("hand");
}

const std::vector<Field> &fields_of(ModuleKind kind) {
    return kind == ModuleKind::Motion ? motion_fields : hand_fields;
}

std::optional<std::size_t> field_index(ModuleKind kind, const QString &key) {
    const std::vector<Field> &fields = fields_of(kind);
    for (std::size_t i = 0; i < fields.size(); ++i)
        if (key == QLatin1String(fields[i].key))
            return i;
    return std::nullopt;
}

QString field_range(const Field &field) {
    return QStringLiteral("0-%1").arg(field.max);
}

// Returns table indexes sorted by byte offset, leaving the table's own order alone: offsets 4, 0,
// 2 give 1, 2, 0.
std::vector<std::size_t> frame_order(ModuleKind kind) {
    const std::vector<Field> &fields = fields_of(kind);
    std::vector<std::size_t> order(fields.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::sort(order.begin(), order.end(),
              [&fields](std::size_t a, std::size_t b) { return fields[a].offset < fields[b].offset; });
    return order;
}

// One past the last byte that a field occupies: offset 5 with width 2 gives 7. It takes the
// maximum because the table need not be in offset order.
std::size_t fields_end(ModuleKind kind) {
    std::size_t end = 0;
    for (const Field &field : fields_of(kind))
        end = std::max(end, field.offset + static_cast<std::size_t>(field.width));
    return end;
}

std::uint32_t parse_value(const Field &field, const QString &text) {
    const QString trimmed = text.trimmed();
    // Digits only: no sign, no hex, no exponent, so that nothing is read as another number.
    bool digits = !trimmed.isEmpty();
    for (const QChar c : trimmed)
        digits = digits && c >= QLatin1Char('0') && c <= QLatin1Char('9');
    // The conversion alone would accept "+5", which the digit test stops; a number too long for 64
    // bits passes that test but clears ok. Leading zeros are harmless in base 10: "007" is 7.
    bool ok = false;
    const qulonglong value = trimmed.toULongLong(&ok, 10);
    if (!digits || !ok || value > field.max)
        refuse(field, text.isEmpty() ? QStringLiteral("an empty value") : text);
    // Loses nothing: the value is at most field.max, which ranges_fit holds to four bytes.
    return static_cast<std::uint32_t>(value);
}

// Every slot starts unset, and the slot count matches the kind's table from here on.
ModuleValues::ModuleValues(ModuleKind of) : kind(of), values(fields_of(of).size()) {}

bool ModuleValues::complete() const {
    for (const auto &value : values)
        if (!value)
            return false;
    return true;
}

bool ModuleValues::any() const {
    for (const auto &value : values)
        if (value)
            return true;
    return false;
}

// Set values win and unset ones fall back to the base: {5, unset} over {1, 2} gives {5, 2}. Both
// must be of the same kind, since slots are matched by index alone.
ModuleValues ModuleValues::over(const ModuleValues &base) const {
    ModuleValues merged = base;
    for (std::size_t i = 0; i < values.size(); ++i)
        if (values[i])
            merged.values[i] = values[i];
    return merged;
}

// A value unset on either side is not a difference, so two partial sets can compare without any.
// Both sides must be of the same kind.
QStringList ModuleValues::differences(const ModuleValues &other) const {
    QStringList keys;
    const std::vector<Field> &fields = fields_of(kind);
    for (std::size_t i = 0; i < values.size(); ++i)
        if (values[i] && other.values[i] && *values[i] != *other.values[i])
            keys << QLatin1String(fields[i].key);
    return keys;
}

QJsonObject ModuleValues::to_json() const {
    QJsonObject object;
    const std::vector<Field> &fields = fields_of(kind);
    // Unset values are left out, not written as 0, so from_json reads them back as unset. The
    // 64-bit cast keeps values above 2147483647 positive.
    for (std::size_t i = 0; i < values.size(); ++i)
        if (values[i])
            object.insert(QLatin1String(fields[i].key), static_cast<qint64>(*values[i]));
    return object;
}

QString ModuleValues::to_lines() const {
    QString text;
    const std::vector<Field> &fields = fields_of(kind);
    for (std::size_t i = 0; i < values.size(); ++i)
        if (values[i])
            text += QStringLiteral("%1=%2\n").arg(QLatin1String(fields[i].key)).arg(*values[i]);
    return text;
}

// Keys the object lacks stay unset, so an empty object is accepted; a caller that needs every
// value has to ask complete().
ModuleValues ModuleValues::from_json(ModuleKind kind, const QJsonObject &object) {
    ModuleValues result(kind);
    const std::vector<Field> &fields = fields_of(kind);
    for (auto it = object.begin(); it != object.end(); ++it) {
        const std::optional<std::size_t> index = field_index(kind, it.key());
        if (!index) {
            QStringList known;
            for (const Field &field : fields)
                known << QLatin1String(field.key);
            // The message shows the key escaped, while the error's own key field carries it as it
            // stands in the file.
            throw ProfileError(QStringLiteral("\"%1\" is not a %2 value (those are %3)")
                                   .arg(printable(it.key()), kind_name(kind), known.join(QLatin1String(", "))),
                               ProfileProblem::UnknownKey, it.key());
        }
        const Field &field = fields[*index];
        const QJsonValue value = it.value();
        // JSON numbers are doubles; every field fits in one exactly, so a fraction or a value out
        // of range is a mistake in the file, never rounding.
        const double number = value.toDouble(-1);
        // A string such as "5" is refused by isDouble. 3.5 fails because its floor is 3, while 3.0
        // passes and is stored as 3.
        if (!value.isDouble() || number < 0 || number > field.max || std::floor(number) != number)
            throw ProfileError(refusal(field, json_text(value)), ProfileProblem::OutOfRange, QLatin1String(field.key),
                               json_text(value));
        result.values[*index] = static_cast<std::uint32_t>(number);
    }
    return result;
}

QByteArray ModuleValues::to_profile() const {
    return QJsonDocument(to_json()).toJson(QJsonDocument::Compact) + '\n';
}

// Checks run from the outside in: readable, small enough, valid JSON, an object, then its keys and
// values. The first failure throws, so no half-read profile is returned.
ModuleValues read_profile(ModuleKind kind, const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw ProfileError(QStringLiteral("cannot read the profile %1: %2").arg(printable(path), file.errorString()),
                           ProfileProblem::Unreadable, {}, file.errorString());
    // Read one byte beyond the limit: a device like /dev/zero has no size to look at first.
    const QByteArray content = file.read(max_profile_bytes + 1);
    // Content of exactly the limit passes; the extra byte read is what tells a larger file apart.
    if (content.size() > max_profile_bytes)
        throw ProfileError(QStringLiteral("the profile %1 is larger than %2 bytes: not a profile")
                               .arg(printable(path))
                               .arg(max_profile_bytes),
                           ProfileProblem::TooLarge);
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(content, &error);
    if (error.error != QJsonParseError::NoError)
        throw ProfileError(QStringLiteral("the profile %1 is not JSON: %2 at byte %3")
                               .arg(printable(path), error.errorString())
                               .arg(error.offset),
                           ProfileProblem::NotJson, {}, error.errorString());
    // Well-formed JSON such as [1] gets this far but has no keys to look up.
    if (!document.isObject())
        throw ProfileError(QStringLiteral("the profile %1 must hold one JSON object").arg(printable(path)),
                           ProfileProblem::NotObject);
    try {
        return ModuleValues::from_json(kind, document.object());
    } catch (const ProfileError &refused) {
        // from_json does not know the path, so it is put in front here. Problem, key and detail
        // are handed on unchanged for callers that look at them instead of the text.
        throw ProfileError(
            QStringLiteral("profile %1: %2").arg(printable(path), QString::fromStdString(refused.what())),
            refused.problem(), refused.key(), refused.detail());
    }
}
