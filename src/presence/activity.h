#pragma once
// The listening activity that Discord shows for the song that plays.
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "presence/presence.h"

namespace vt {

// Whole seconds of a float, truncated toward zero and saturated at the
// limits of int64 (NaN gives 0).
std::int64_t saturating_secs(double secs);

// True when the address, parsed by the URL Standard, carries request
// credentials: a user name or password, or a pair in the query or the
// fragment (split on "&" and ";") whose key is u, t, s, p or apiKey in any
// case (the server's authentication parameters); also true for an address
// that does not parse. Such an address must not be handed to Discord, which
// would publish it.
bool carries_credentials(std::string_view url);

// The activity object in Discord's field names and order. `now_secs` is the
// wall-clock time in whole seconds since the Unix epoch.
nlohmann::ordered_json build_activity(const PresenceCmd::Update& update, std::int64_t now_secs);

// The current wall-clock time in whole seconds since the epoch, 0 before it.
std::int64_t unix_now_secs();

}  // namespace vt
