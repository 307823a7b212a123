#pragma once
// The parameters of a module as the command line, profiles and records name them: one table of
// fields per module kind, with each field's key, option and the largest value its frame field
// carries, and the values of one module in field order. A profile is these values as one JSON
// object: what `sensorctl --json motion read` prints, what `--profile` reads, and what the
// window saves and opens.

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

enum class ModuleKind { Motion, Hand };

QString kind_name(ModuleKind kind); // "motion", "hand"

struct Field {
    const char *key;    // in key=value lines, profiles and records: "mask_time"
    const char *option; // on the command line: "--mask-time"
    std::uint32_t max;  // the smallest is 0
};

const std::vector<Field> &fields_of(ModuleKind kind);

// Where the motion module's ID stands among its fields.
constexpr std::size_t motion_id_field = 3;

// A profile holds a handful of numbers; a file larger than this is not one, and is not read whole.
constexpr qint64 max_profile_bytes = 1024 * 1024;

// A value that cannot be used: its text names the field and its range. Nothing has been sent.
class ValueError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What is wrong with a profile, for a reader that says it in its own words (the window).
enum class ProfileProblem {
    Unreadable, // the file cannot be read; detail: the system's reason
    TooLarge,   // larger than max_profile_bytes
    NotJson,    // detail: the parser's reason
    NotObject,  // JSON, but not one object
    UnknownKey, // key: a key that is no value of the kind
    OutOfRange, // key: the field; detail: the value as it stands in the file
};

// A profile that cannot be used. what() is sensorctl's message; the rest says the same in parts.
class ProfileError : public ValueError {
public:
    ProfileError(const QString &what, ProfileProblem problem, QString key = {}, QString detail = {})
        : ValueError(what.toStdString()), problem_(problem), key_(std::move(key)), detail_(std::move(detail)) {}
    ProfileProblem problem() const { return problem_; }
    const QString &key() const { return key_; }
    const QString &detail() const { return detail_; }

private:
    ProfileProblem problem_;
    QString key_;
    QString detail_;
};

// Parses a decimal whole number for `field`; throws ValueError.
std::uint32_t parse_value(const Field &field, const QString &text);

// Values of one module in field order. A value left empty is not given: a write keeps what the
// module has there.
struct ModuleValues {
    ModuleKind kind = ModuleKind::Motion;
    std::vector<std::optional<std::uint32_t>> values;

    explicit ModuleValues(ModuleKind of = ModuleKind::Motion);

    bool complete() const;
    bool any() const;
    // These values where given, `base` where not.
    ModuleValues over(const ModuleValues &base) const;
    // Keys of the fields whose values differ (both given).
    QStringList differences(const ModuleValues &other) const;

    // Given values only, as numbers.
    QJsonObject to_json() const;
    // "threshold=1000" lines in field order, given values only.
    QString to_lines() const;
    // The profile of these values: the given ones as one compact JSON line, as sensorctl prints
    // them with --json.
    QByteArray to_profile() const;
    // Takes the keys of the kind from `object`; any other key, and any value that is not a whole
    // number within its field, throws ProfileError naming it.
    static ModuleValues from_json(ModuleKind kind, const QJsonObject &object);
};

// Reads a profile file (a JSON object with the kind's keys) of at most max_profile_bytes; throws
// ProfileError.
ModuleValues read_profile(ModuleKind kind, const QString &path);
