#include "keyring/credentials.h"

#include <memory>

#include <libsecret/secret.h>

namespace vt {

namespace {

// The item's attributes name the pair exactly; the schema name keeps our
// items apart from every other program's.
const SecretSchema* schema() {
  static const SecretSchema kSchema = {
      "dev.quenbrook.vantorin.Credentials",
      SECRET_SCHEMA_NONE,
      {
          {"server", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"username", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &kSchema;
}

struct ErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

[[noreturn]] void fail(GError* raw) {
  ErrorPtr error(raw);
  throw KeyringError(error && error->message && *error->message ? error->message
                                                                 : "keyring request failed");
}

struct ValueUnref {
  void operator()(SecretValue* v) const { secret_value_unref(v); }
};
using ValuePtr = std::unique_ptr<SecretValue, ValueUnref>;

// Attribute values travel as D-Bus strings, which end at a NUL byte: two
// different names must never collapse into one item.
void check_names(const std::string& server, const std::string& username) {
  if (server.find('\0') != std::string::npos || username.find('\0') != std::string::npos) {
    throw KeyringError("server address or user name contains a NUL character");
  }
}

// UTF-8 check that, unlike GLib's, accepts NUL characters.
bool is_utf8(const std::string& text) {
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\0', start);
    if (end == std::string::npos) end = text.size();
    if (end > start && !g_utf8_validate_len(text.data() + start, end - start, nullptr)) return false;
    start = end + 1;
  }
  return true;
}

}  // namespace

void credentials_save(const std::string& server, const std::string& username,
                      const std::string& password) {
  check_names(server, username);
  std::string label = "Vantorin password for " + username + " on " + server;
  ValuePtr value(secret_value_new(password.data(), static_cast<gssize>(password.size()), "text/plain"));
  GError* error = nullptr;
  // Storing with the same attributes replaces the existing item.
  gboolean ok = secret_password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                                  value.get(), nullptr, &error, "server",
                                                  server.c_str(), "username", username.c_str(), nullptr);
  if (!ok || error) fail(error);
}

std::optional<std::string> credentials_load(const std::string& server, const std::string& username) {
  check_names(server, username);
  GError* error = nullptr;
  ValuePtr value(secret_password_lookup_binary_sync(schema(), nullptr, &error, "server",
                                                    server.c_str(), "username", username.c_str(),
                                                    nullptr));
  if (error) fail(error);
  if (!value) return std::nullopt;
  gsize length = 0;
  const gchar* data = secret_value_get(value.get(), &length);
  if (length > 0 && !data) return std::nullopt;
  std::string text(data ? data : "", length);
  if (!is_utf8(text)) return std::nullopt;
  return text;
}

void credentials_clear(const std::string& server, const std::string& username) {
  check_names(server, username);
  GError* error = nullptr;
  // False without an error means there was nothing to delete.
  secret_password_clear_sync(schema(), nullptr, &error, "server", server.c_str(), "username",
                             username.c_str(), nullptr);
  if (error) fail(error);
}

}  // namespace vt
