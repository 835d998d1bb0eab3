#pragma once
// The signed-in server client, copied out of the shared state. Kept apart
// from client.h because the shared state itself holds a NavidromeClient.
#include <stdexcept>

#include "core/app_state.h"
#include "navidrome/client.h"

namespace vt {

// Thrown by `client` before the first successful sign-in; what() is the text
// the commands return.
class NotLoggedIn : public std::runtime_error {
 public:
  NotLoggedIn() : std::runtime_error("not logged in") {}
};

// A copy of the current client, taken under the slot's short lock; requests
// then run on the copy without any lock. Throws NotLoggedIn.
inline NavidromeClient client(AppState& state) {
  auto current = state.current_client.get();
  if (!current) throw NotLoggedIn();
  return std::move(*current);
}

}  // namespace vt
