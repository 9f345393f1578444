// Which program holds a local UDP port, as the system tells it: "name (pid N)",
// or empty when no process of ours may look or none holds it.
#pragma once

#include <QString>

#include <cstdint>

QString UdpPortOwner(std::uint16_t port);
