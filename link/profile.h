#pragma once
// The parameters of a module: one table of fields per module kind, from which the command line,
// profiles, records, the frames and the window take each field's key, option, range, width,
// place in the frame, caption and log text; and the values of one module in field order. A
// profile is these values as one JSON object: what `sensorctl --json motion read` prints, what
// `--profile` reads, and what the window saves and opens.

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

enum class ModuleKind { Motion, Hand };

QString kind_name(ModuleKind kind); // "motion", "hand"

// What a parameter frame carries for a value outside its field.
enum class Overflow {
    LowBits, // its low bits; the window refuses (motion) or limits (hand-sweep) such an entry first
    Clamp,   // the nearer end of 0..max
    ToMax,   // max, for a value below 0 too
};

// One field of a module kind: a row of the kind's table below. Everything that names, checks,
// shows, logs or carries the field walks the table, so a new field is one row (and its widgets
// in the window's layout).
struct Field {
    const char *key;    // in key=value lines, profiles and records: "mask_time"
    const char *option; // on the command line: "--mask-time"
    std::uint32_t max;  // the smallest is 0
    int width;          // bytes in the module's frames, most significant first
    std::size_t offset; // index of its first byte in the parameter frame the host sends
    Overflow overflow;  // what that frame carries for a value outside 0..max
    const char *name;   // in English, for help texts: "mask time"
    const char *unit;   // of the value, for help texts; empty: the module's own steps, no unit known
    const char *caption;     // the window's caption beside the field (context "MainWindow")
    const char *edit_widget; // object name of the window's edit field: "Mask_Time_Data"
    // This value's part of the line logged for a decoded parameter reply, and of the line the
    // window logs for a write: %1 stands for the value, and the part begins with what stands
    // between it and the part before. The parts in table order make the line.
    const char *report_log;
    const char *write_log;
};

// The widths of the frames' fields: the motion parameter frame carries 3, 1, 2 and 4 bytes,
// the hand-sweep parameter frame one or two bytes per field.
constexpr std::uint32_t one_byte = 0xFF;
constexpr std::uint32_t two_bytes = 0xFFFF;
constexpr std::uint32_t three_bytes = 0xFFFFFF;
constexpr std::uint32_t four_bytes = 0xFFFFFFFF;

// The rows in profile order, which is the order of ModuleValues, of the window's fields and of
// the log lines. The motion module's frames hold its fields in another order (threshold, light,
// delay, ID): the offsets say where. The module's parameter report carries them one byte
// further on; the hand-sweep module's parameter reply at the same indices.
inline constexpr Field motion_table[] = {
    {"threshold", "--threshold", three_bytes, 3, 4, Overflow::Clamp, "radar threshold", "",
     QT_TRANSLATE_NOOP("MainWindow", "雷达门限："), "Threshold_Move", "雷达门限：%1", "雷达门限：%1"},
    {"delay", "--delay", two_bytes, 2, 8, Overflow::LowBits, "output delay", "",
     QT_TRANSLATE_NOOP("MainWindow", "输出延时："), "Delay_Value_Move", " ,延时: %1", " ,延时: %1"},
    {"light", "--light", one_byte, 1, 7, Overflow::ToMax, "light threshold", "",
     QT_TRANSLATE_NOOP("MainWindow", "光感门限："), "Light_Threshold_Move", " ,感光门限: %1", " ,感光门限: %1"},
    {"id", "--id", four_bytes, 4, 10, Overflow::LowBits, "module ID", "", QT_TRANSLATE_NOOP("MainWindow", "模组ID:"),
     "ID_Num_Move", " , ID: %1", " , ID: %1"},
};

// The hand-sweep tab limits an entry above its field to max (HandModel::limit_data), so every
// row carries its low bits.
inline constexpr Field hand_table[] = {
    {"mode", "--mode", one_byte, 1, 7, Overflow::LowBits, "control mode", "",
     QT_TRANSLATE_NOOP("MainWindow", "控制模式："), "Mode_Data", "模式:%1", "控制模式：%1"},
    {"mask_time", "--mask-time", two_bytes, 2, 8, Overflow::LowBits, "mask time", "",
     QT_TRANSLATE_NOOP("MainWindow", "封锁时间："), "Mask_Time_Data", "  时间：%1", ", 封锁时间：%1"},
    {"threshold", "--threshold", two_bytes, 2, 10, Overflow::LowBits, "threshold", "",
     QT_TRANSLATE_NOOP("MainWindow", "阈值："), "Threshold_Data", ", 阈值：%1", ", 阈值：%1"},
    {"freq_high", "--freq-high", one_byte, 1, 12, Overflow::LowBits, "high frequency", "",
     QT_TRANSLATE_NOOP("MainWindow", "频率高："), "Frequency_H_Data", ", 高频：%1", ", 频率高：%1"},
    {"freq_low", "--freq-low", one_byte, 1, 13, Overflow::LowBits, "low frequency", "",
     QT_TRANSLATE_NOOP("MainWindow", "频率低："), "Frequency_L_Data", ", 低频：%1", ", 频率低：%1"},
    {"dc", "--dc", two_bytes, 2, 14, Overflow::LowBits, "DC component", "",
     QT_TRANSLATE_NOOP("MainWindow", "直流分量："), "Direct_Data", ", 直流：%1", ", 直流分量：%1"},
    {"distance", "--distance", one_byte, 1, 16, Overflow::LowBits, "distance", "",
     QT_TRANSLATE_NOOP("MainWindow", "距离："), "Distance_Data", " 距离：%1 ", ", 距离：%1"},
};

constexpr std::size_t motion_field_count = sizeof(motion_table) / sizeof(motion_table[0]);
constexpr std::size_t hand_field_count = sizeof(hand_table) / sizeof(hand_table[0]);

const std::vector<Field> &fields_of(ModuleKind kind);

// Where the field `key` stands in `table`; a key that is none of its fields is a fault of the
// code that names it.
template <std::size_t N> constexpr std::size_t field_index(const Field (&table)[N], const char *key) {
    for (std::size_t i = 0; i < N; ++i) {
        std::size_t c = 0;
        while (table[i].key[c] != '\0' && table[i].key[c] == key[c])
            ++c;
        if (table[i].key[c] == key[c])
            return i;
    }
    throw std::logic_error("no such field");
}

// The fields of `table` fill the bytes from `begin` on, one after another, with no gap and no
// overlap: a frame built field by field in frame order puts each where its offset says.
template <std::size_t N> constexpr bool fields_tile(const Field (&table)[N], std::size_t begin) {
    std::size_t end = begin;
    for (std::size_t i = 0; i < N; ++i) {
        if (table[i].offset < begin)
            return false;
        for (std::size_t j = 0; j < i; ++j)
            if (table[i].offset < table[j].offset + std::size_t(table[j].width) &&
                table[j].offset < table[i].offset + std::size_t(table[i].width))
                return false;
        end += std::size_t(table[i].width);
    }
    for (std::size_t i = 0; i < N; ++i)
        if (table[i].offset + std::size_t(table[i].width) > end)
            return false;
    return true;
}

// Where the field with the profile key `key` stands among the kind's fields, if it is one.
std::optional<std::size_t> field_index(ModuleKind kind, const QString &key);

// Where the motion module's ID stands among its fields.
constexpr std::size_t motion_id_field = field_index(motion_table, "id");

// The field's range as help texts give it: "0-65535".
QString field_range(const Field &field);
// The kind's field indices in the order of their bytes in the frames.
std::vector<std::size_t> frame_order(ModuleKind kind);
// One past the last byte of the kind's parameter frame that carries a field.
std::size_t fields_end(ModuleKind kind);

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
