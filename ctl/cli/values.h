#pragma once
// The parameters of a module as the command line, profiles and records name them: one table of
// fields per module kind, with each field's key, option and the largest value its frame field
// carries, and the values of one module in field order.

#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>
#include <stdexcept>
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
    // Takes the keys of the kind from `object`; any other key, and any value that is not a whole
    // number within its field, throws ValueError naming it.
    static ModuleValues from_json(ModuleKind kind, const QJsonObject &object);
};

// Reads a profile file (a JSON object with the kind's keys) of at most max_profile_bytes; throws
// ValueError.
ModuleValues read_profile(ModuleKind kind, const QString &path);
