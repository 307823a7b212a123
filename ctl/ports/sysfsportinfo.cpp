#include "ctl/ports/sysfsportinfo.h"

#include "link/platform/posixport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

// A USB device sits at most a few levels above its tty: usb-serial ttys hang off the interface,
// which hangs off the device (.../1-1/1-1:1.0/ttyUSB0); cdc-acm ttys off the interface itself.
constexpr int usb_search_depth = 4;

// A sysfs attribute: one line of text, or empty when the file is not there.
QString attribute(const QString &folder, const char *name) {
    QFile file(folder + QLatin1Char('/') + QLatin1String(name));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.read(4096)).trimmed();
}

// The last part of where a link leads, or empty when there is no link.
QString link_target_name(const QString &link) {
    const QFileInfo info(link);
    if (!info.isSymLink())
        return {};
    return QFileInfo(info.symLinkTarget()).fileName();
}

} // namespace

SysfsPortReader::SysfsPortReader(QString tty_root, QString by_id, QString dev_prefix)
    : tty_root_(std::move(tty_root)), by_id_(std::move(by_id)), dev_prefix_(std::move(dev_prefix)) {}

QList<PortDescription> SysfsPortReader::describe() const {
    QList<PortDescription> ports;
    // The facility's own rule decides what is a port, so this lists what the window lists.
    for (const QString &name : PosixPortFacility(tty_root_).list_ports())
        ports << describe(name);
    return ports;
}

PortDescription SysfsPortReader::describe(const QString &name) const {
    PortDescription port;
    port.name = name;
    port.path = dev_prefix_ + name;
    const QString device_link = tty_root_ + QLatin1Char('/') + name + QStringLiteral("/device");
    port.driver = link_target_name(device_link + QStringLiteral("/driver"));

    QString folder = QFileInfo(device_link).canonicalFilePath();
    for (int level = 0; level <= usb_search_depth && !folder.isEmpty(); ++level) {
        if (QFileInfo::exists(folder + QStringLiteral("/idVendor"))) {
            port.vendor_id = attribute(folder, "idVendor");
            port.product_id = attribute(folder, "idProduct");
            port.manufacturer = attribute(folder, "manufacturer");
            port.product = attribute(folder, "product");
            port.serial = attribute(folder, "serial");
            break;
        }
        const QString parent = QFileInfo(folder).path();
        if (parent == folder)
            break;
        folder = parent;
    }
    port.by_id = by_id_link(name);
    return port;
}

QString SysfsPortReader::by_id_link(const QString &name) const {
    const QDir folder(by_id_);
    for (const QString &entry : folder.entryList(QDir::System | QDir::Files | QDir::NoDotAndDotDot, QDir::Name)) {
        const QString link = folder.filePath(entry);
        if (link_target_name(link) == name)
            return link;
    }
    return {};
}

QList<PortDescription> describe_ports() {
    const QString root = qEnvironmentVariable("SENSORCTL_SYSFS_ROOT");
    if (root.isEmpty())
        return SysfsPortReader().describe();
    return SysfsPortReader(root + QStringLiteral("/sys/class/tty"), root + QStringLiteral("/dev/serial/by-id"),
                           root + QStringLiteral("/dev/"))
        .describe();
}
