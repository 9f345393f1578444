#include "platform/firewall.h"

// Windows' firewall keeps its rules where neither tool reaches.
firewall_access list_firewall(std::vector<firewall_listing>& listings) {
    listings.clear();
    return firewall_access::unsupported;
}
