#include "ctl/ports/portinfo.h"

#include "ctl/cli/output.h"

#include <utility>
#include <vector>

namespace {

// Keys in the order a person reads them.
std::vector<std::pair<const char *, QString>> fields(const PortDescription &port) {
    return {{"name", port.name},
            {"path", port.path},
            {"driver", port.driver},
            {"vendor_id", port.vendor_id},
            {"product_id", port.product_id},
            {"manufacturer", port.manufacturer},
            {"product", port.product},
            {"serial", port.serial},
            {"by_id", port.by_id}};
}

} // namespace

QJsonObject PortDescription::to_json() const {
    QJsonObject object;
    for (const auto &[key, value] : fields(*this))
        if (!value.isEmpty())
            object.insert(QLatin1String(key), value);
    return object;
}

QString PortDescription::to_lines() const {
    QString text;
    for (const auto &[key, value] : fields(*this))
        if (!value.isEmpty())
            // A device names itself: its strings could hold escape sequences or line breaks.
            text += QLatin1String(key) + QLatin1Char('=') + printable(value) + QLatin1Char('\n');
    return text;
}
