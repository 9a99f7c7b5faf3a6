/*
 * Reports on the host's firewall in two ways: a fixed reply, which ensure_firewall_for_web_host
 * turns into the web host's struct, and a status read from the files below a given root.
 */
#include "lan/lan_firewall.h"

#include "platform/host_firewall.h"

namespace corvanta::lan {

util::Value ensure_lan_firewall_rule()
{
    util::Value reply = util::Value::object();
    reply["ok"] = true;
    reply["platform"] = "non-windows";
    return reply;
}

util::Value lan_firewall_status(const std::filesystem::path& root)
{
    util::Value reply = util::Value::object();
    if (!platform::read_host_firewall(root).active()) {
        reply["ok"] = true;
        return reply;
    }
    reply["ok"] = false;
    reply["needs_elevation"] = true;
    reply["program"] = platform::executable_path();
    return reply;
}

web::FirewallStatus ensure_firewall_for_web_host()
{
    const util::Value reply = ensure_lan_firewall_rule();
    web::FirewallStatus status;
    // The reply has no "created", "rule" or "program" member, so the status comes out as ok with
    // those three at the defaults given here.
    status.ok = reply.value("ok", true);
    status.created = reply.value("created", false);
    status.rule = reply.value("rule", std::string());
    status.program = reply.value("program", std::string());
    return status;
}

} // namespace corvanta::lan
