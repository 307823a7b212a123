#pragma once
// For the demo and the screenshots: a port facility that lists the machine's serial ports and,
// while it exists, sensorsim's pseudo-terminal (the kernel does not list pseudo-terminals as
// serial ports), and opens them all with the real facility.

#include "link/platform/serialport.h"

#include <QFileInfo>

class SimulatorPortFacility : public PortFacility {
public:
    QString path; // sensorsim's pseudo-terminal
    bool with_machine_ports = true;

    QStringList list_ports() override {
        QStringList ports = with_machine_ports ? real_->list_ports() : QStringList{};
        if (!path.isEmpty() && QFileInfo::exists(path))
            ports << path;
        return ports;
    }
    std::shared_ptr<PortHandle> open(const QString &device, std::int32_t baud) override {
        return real_->open(device, baud);
    }

private:
    std::shared_ptr<PortFacility> real_ = make_platform_facility();
};
