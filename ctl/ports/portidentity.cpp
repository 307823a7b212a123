/*
 * Stores each device key with the index it first came at; a key already stored gives the pair.
 */
#include "ctl/ports/portidentity.h"

#include <map>

std::optional<std::pair<int, int>> same_device_twice(const QStringList &ports) {
    std::map<QString, int> first_of;
    for (int i = 0; i < ports.size(); ++i) {
        const auto [at, added] = first_of.emplace(device_key(ports[i]), i);
        if (!added)
            return std::make_pair(at->second, i);
    }
    return std::nullopt;
}
