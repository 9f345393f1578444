/*
 * Runs two listing commands, as root only, and keeps the text of each for which command_output
 * returns true.
 */
#include "platform/firewall.h"

#include <unistd.h>

#include "platform/process.h"

firewall_access list_firewall(std::vector<firewall_listing>& listings) {
    listings.clear();
    if (::geteuid() != 0) return firewall_access::needs_root;
    std::string text;
    // A tool that fails is left out, so `listed` can come with an empty vector.
    if (command_output("iptables -S 2>/dev/null", text)) listings.push_back({firewall_tool::iptables, text});
    if (command_output("nft list ruleset 2>/dev/null", text)) listings.push_back({firewall_tool::nft, text});
    return firewall_access::listed;
}
