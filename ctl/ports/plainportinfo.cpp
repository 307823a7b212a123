// Platforms without a description source yet: the facility's names, each opened by that name.
#include "ctl/ports/portinfo.h"

#include "link/platform/serialport.h"

QList<PortDescription> describe_ports() {
    QList<PortDescription> ports;
    for (const QString &name : make_platform_facility()->list_ports()) {
        PortDescription port;
        port.name = name;
        port.path = name;
        ports << port;
    }
    return ports;
}
