// Why a scan failed, in words for a user: the window's status detail and the
// terminal's reason line.
#pragma once

#include <string>

class device_scanner;

// A failure text of the scanner ("Can not create socket, code: 98") with what
// its system error number means, and for a port in use who holds it:
// "... code: 98 (Address already in use): UDP port 17784 is held by
// pelodrix (pid 4242)". Texts without a code come back as they are.
std::string scan_failure_cause(const std::string& text);

// Whether a failure text of the scanner says the devices' port was taken
// already (its code is "address in use"): another program holds it.
bool scan_failure_port_in_use(const std::string& text);

// Every interface whose thread failed in the last scan, "10.0.0.1: cause",
// joined by "; "; the last error when no thread failed.
std::string scan_failure_causes(const device_scanner& scanner);

