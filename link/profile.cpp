/*
 * Turns module settings between typed text, JSON and numbers, and checks each number against the
 * range of its field. Two tables drive it: a stored value has no name, only a position, and the
 * table fields_of picks for its kind gives that position a key and a limit. A file goes through
 * read_profile, which checks size, syntax and shape, then from_json, which checks keys and values;
 * typed text goes through parse_value. Both routes refuse bad input by throwing, and a setting
 * that is not given stays empty instead of becoming 0.
 */
#include "link/profile.h"

#include "link/printable.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QJsonValue>
#include <cmath>

namespace {

// The widths of the frames' fields: the motion parameter frame carries 3, 1, 2 and 4 bytes,
// the hand-sweep parameter frame one or two bytes per field.
constexpr std::uint32_t one_byte = 0xFF;
constexpr std::uint32_t two_bytes = 0xFFFF;
constexpr std::uint32_t three_bytes = 0xFFFFFF;
constexpr std::uint32_t four_bytes = 0xFFFFFFFF;

// The order matters: ModuleValues stores by position, and motion_id_field counts on "id" standing
// at index 3, so a field inserted before it would shift both.
const std::vector<Field> motion_fields{
    {"threshold", "--threshold", three_bytes},
    {"delay", "--delay", two_bytes},
    {"light", "--light", one_byte},
    {"id", "--id", four_bytes},
};

// "threshold" is also a motion key but is narrower here, 65535 at most against 16777215, so a
// limit must be looked up with its kind.
const std::vector<Field> hand_fields{
    {"mode", "--mode", one_byte},
    {"mask_time", "--mask-time", two_bytes},
    {"threshold", "--threshold", two_bytes},
    {"freq_high", "--freq-high", one_byte},
    {"freq_low", "--freq-low", one_byte},
    {"dc", "--dc", two_bytes},
    {"distance", "--distance", one_byte},
};

QString refusal(const Field &field, const QString &given) {
    // The given text is filled in last, so a "%1" inside it is not taken for a placeholder.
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
    // QJsonDocument holds only an array or an object, so the value is wrapped in an array and the
    // brackets are cut off again: "abc" becomes ["abc"], then "abc" with its quotes.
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

std::uint32_t parse_value(const Field &field, const QString &text) {
    const QString trimmed = text.trimmed();
    // Digits only: no sign, no hex, no exponent, so that nothing is read as another number.
    bool digits = !trimmed.isEmpty();
    for (const QChar c : trimmed)
        digits = digits && c >= QLatin1Char('0') && c <= QLatin1Char('9');
    bool ok = false;
    const qulonglong value = trimmed.toULongLong(&ok, 10);
    // A number too big for 64 bits clears ok, and one that parses can still exceed the field: 256
    // is refused for "light", 255 passes. refuse() does not return, so the cast below loses
    // nothing.
    if (!digits || !ok || value > field.max)
        refuse(field, text.isEmpty() ? QStringLiteral("an empty value") : text);
    return static_cast<std::uint32_t>(value);
}

// Makes one empty slot per field of the kind; the loops below rely on this length when they index
// the field table.
ModuleValues::ModuleValues(ModuleKind of) : kind(of), values(fields_of(of).size()) {}

// Tests whether a value is present, not what it is: a given 0 counts.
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

// Both sides must be of the same kind, since slots are matched by position alone. With only
// threshold=500 given over 1000, 20, 1, 7 the result is 500, 20, 1, 7.
ModuleValues ModuleValues::over(const ModuleValues &base) const {
    ModuleValues merged = base;
    for (std::size_t i = 0; i < values.size(); ++i)
        if (values[i])
            merged.values[i] = values[i];
    return merged;
}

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
    // The cast to a signed 64-bit integer keeps values above 2147483647 positive, as a four-byte
    // id can be.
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

// Keys missing from the object leave their slots empty, so a partial profile is accepted and an
// empty object gives no values.
ModuleValues ModuleValues::from_json(ModuleKind kind, const QJsonObject &object) {
    ModuleValues result(kind);
    const std::vector<Field> &fields = fields_of(kind);
    for (auto it = object.begin(); it != object.end(); ++it) {
        std::size_t index = 0;
        while (index < fields.size() && it.key() != QLatin1String(fields[index].key))
            ++index;
        if (index == fields.size()) {
            QStringList known;
            for (const Field &field : fields)
                known << QLatin1String(field.key);
            throw ProfileError(QStringLiteral("\"%1\" is not a %2 value (those are %3)")
                                   .arg(printable(it.key()), kind_name(kind), known.join(QLatin1String(", "))),
                               ProfileProblem::UnknownKey, it.key());
        }
        const Field &field = fields[index];
        const QJsonValue value = it.value();
        // JSON numbers are doubles; every field fits in one exactly, so a fraction or a value out
        // of range is a mistake in the file, never rounding.
        const double number = value.toDouble(-1);
        if (!value.isDouble() || number < 0 || number > field.max || std::floor(number) != number)
            throw ProfileError(refusal(field, json_text(value)), ProfileProblem::OutOfRange, QLatin1String(field.key),
                               json_text(value));
        // The checks above make this cast exact. A file may write 1e3, which arrives as 1000 and
        // passes, while parse_value refuses the same text; 1.5 fails the floor test.
        result.values[index] = static_cast<std::uint32_t>(number);
    }
    return result;
}

QByteArray ModuleValues::to_profile() const {
    return QJsonDocument(to_json()).toJson(QJsonDocument::Compact) + '\n';
}

ModuleValues read_profile(ModuleKind kind, const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw ProfileError(QStringLiteral("cannot read the profile %1: %2").arg(printable(path), file.errorString()),
                           ProfileProblem::Unreadable, {}, file.errorString());
    // Read one byte beyond the limit: a device like /dev/zero has no size to look at first.
    const QByteArray content = file.read(max_profile_bytes + 1);
    // Getting the extra byte proves the file is too long: 1048576 bytes pass, 1048577 do not.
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
    if (!document.isObject())
        throw ProfileError(QStringLiteral("the profile %1 must hold one JSON object").arg(printable(path)),
                           ProfileProblem::NotObject);
    try {
        return ModuleValues::from_json(kind, document.object());
    } catch (const ProfileError &refused) {
        // from_json does not know the path, so it is put in front here. The inner message already
        // has its control characters escaped and must not go through printable() again, which
        // would double its backslashes; problem, key and detail pass on unchanged.
        throw ProfileError(
            QStringLiteral("profile %1: %2").arg(printable(path), QString::fromStdString(refused.what())),
            refused.problem(), refused.key(), refused.detail());
    }
}
