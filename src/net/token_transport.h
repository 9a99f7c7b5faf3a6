#pragma once
// Where an account token may travel. The token opens the user's account on the
// maker's site, so it goes only where nobody on the way can read it: over TLS
// whose peer is verified (chain and host name), or to this machine.
// Free functions; any thread.
#include <string_view>

namespace corvanta::net {

// "localhost" (any letter case), 127.0.0.0/8 and ::1.
bool is_loopback_host(std::string_view host);

// Whether a request to `host` may carry the account token: true when the
// connection is TLS with a verified peer (`verified_tls`) or `host` is a
// loopback host.
bool may_carry_account_token(bool verified_tls, std::string_view host);

} // namespace corvanta::net
