#pragma once
// The saved password of a sign-in, kept in the desktop's Secret Service
// (the login keyring) as one item per server address and user name. The
// password is never logged or written anywhere else.
#include <optional>
#include <stdexcept>
#include <string>

namespace vt {

// A Secret Service failure; what() is the service's own message.
class KeyringError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Blocking calls: they may wait for the keyring daemon (and, on a desktop,
// for the user to unlock it). Throw KeyringError.
void credentials_save(const std::string& server, const std::string& username,
                      const std::string& password);
// Nullopt when there is no item, or its secret is not UTF-8 text.
std::optional<std::string> credentials_load(const std::string& server, const std::string& username);
// A missing item is no error.
void credentials_clear(const std::string& server, const std::string& username);

}  // namespace vt
