// The host firewall's rules, as the system's own tools list them.
#pragma once

#include <string>
#include <vector>

// Which tool printed a listing: `iptables -S` or `nft list ruleset`.
enum class firewall_tool { iptables, nft };

struct firewall_listing {
    firewall_tool tool;
    std::string text;  // what the tool printed
};

enum class firewall_access {
    listed,       // the tools were run; `listings` holds those that could be
    needs_root,   // only root may list the rules
    unsupported,  // this system's firewall is not read here (Windows)
};

// Lists the rules with every tool that can be run; on Linux `iptables -S`
// and then `nft list ruleset`.
firewall_access list_firewall(std::vector<firewall_listing>& listings);
