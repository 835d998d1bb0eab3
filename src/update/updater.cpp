/*
 * Asks an update service for a newer release, downloads its package and puts it in place of the
 * installed program. The constructor fills in defaults and rejects unusable settings, which the
 * later calls rely on. The usual order is check, then download with the release it returned, then
 * install with that release and the bytes. The client stores nothing but its settings, so release
 * and package travel through the caller. Network and signature failures are caught where they
 * occur and rethrown as UpdateError with a text saying which step failed.
 */
#include "update/updater.h"

#include <cerrno>
#include <cstring>
#include <string_view>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <sodium.h>

#include "config/semver.h"
#include "net/http_client.h"
#include "net/untrusted_text.h"
#include "update/minisign.h"

namespace vt {

namespace {

// The search resumes after the inserted text, so a value that itself contains the pattern is not
// expanded again. The pattern must not be empty, since an empty one would match at every position.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) {
    text.replace(at, from.size(), to);
  }
}

void fill(std::string& text, std::string_view name, std::string_view value) {
  std::string plain = "{{" + std::string(name) + "}}";
  replace_all(text, plain, value);
  // Opening and closing braces are tried independently, so mixed hex case such as
  // "%7B%7Barch%7d%7d" is matched too.
  for (const char* open : {"%7B%7B", "%7b%7b"}) {
    for (const char* close : {"%7D%7D", "%7d%7d"}) {
      replace_all(text, std::string(open) + std::string(name) + close, value);
    }
  }
}

std::string percent_encode_component(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // The byte must be unsigned: a negative char would give a negative index into kHex. A space
  // (0x20) becomes "%20", while the plus sign in "1.0.0+5" passes through unchanged.
  for (unsigned char c : text) {
    bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                c == '-' || c == '.' || c == '_' || c == '~' || c == '+';
    if (safe) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
  return out;
}

std::string http_failure(const char* what, const std::exception& e) {
  return std::string(what) + ": " + e.what();
}

// The signature as the manifest gives it: the .minisig text, or its base64.
std::string signature_text(const std::string& field) {
  if (field.find("untrusted comment:") != std::string::npos) return field;
  // Base64 decodes to fewer bytes than it has characters, so a buffer of the field's size is
  // enough; length then cuts off the unused tail. Whitespace is skipped, and the null end pointer
  // makes trailing characters that cannot be decoded an error.
  std::vector<unsigned char> raw(field.size());
  std::size_t length = 0;
  if (sodium_base642bin(raw.data(), raw.size(), field.data(), field.size(), " \t\r\n", &length,
                        nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
    throw UpdateError("invalid update manifest: unreadable signature");
  }
  return std::string(raw.begin(), raw.begin() + static_cast<std::ptrdiff_t>(length));
}

// A single write may accept only part of the data: if 4 of 10 bytes go through, the next round
// starts at offset 4 with 6 left. An interrupted call is repeated without moving the offset.
void write_all(int fd, const std::vector<std::uint8_t>& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw UpdateError(std::string("cannot write the update: ") + std::strerror(errno));
    }
    done += static_cast<std::size_t>(n);
  }
}

// A program installed by the package manager lives in a folder the user
// cannot write; "Permission denied" alone would not tell them what to do.
[[noreturn]] void throw_install_error(const std::filesystem::path& target, int error) {
  if (error == EACCES || error == EPERM || error == EROFS) {
    throw UpdateError("cannot install the update: " + target.string() +
                      " is not writable by this user; a program installed by the package manager is "
                      "updated through the package manager");
  }
  throw UpdateError(std::string("cannot install the update: ") + std::strerror(error));
}

}  // namespace

std::string machine_arch() {
  struct utsname names {};
  if (::uname(&names) != 0) return "unknown";
  return names.machine;
}

std::filesystem::path running_program_path() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) throw UpdateError("cannot find the installed program: " + ec.message());
  // Once an update has replaced the file, the kernel names the old one
  // "<path> (deleted)"; the installed program is the file now at <path>.
  constexpr std::string_view kDeleted = " (deleted)";
  std::string text = path.string();
  // "/opt/app (deleted)" yields "/opt/app", but only if a file exists there; otherwise the link's
  // text is returned as read.
  if (text.size() > kDeleted.size() && text.ends_with(kDeleted)) {
    std::filesystem::path current = text.substr(0, text.size() - kDeleted.size());
    if (std::filesystem::exists(current, ec)) return current;
  }
  return path;
}

// The key is parsed here only to fail early; the result is dropped, and download and install parse
// the text again.
UpdateClient::UpdateClient(UpdateSettings settings) : settings_(std::move(settings)) {
  if (settings_.arch.empty()) settings_.arch = machine_arch();
  if (!settings_.http) settings_.http = std::make_shared<HttpClient>();
  try {
    (void)MinisignPublicKey::parse(settings_.pubkey);
  } catch (const MinisignError& e) {
    throw UpdateError(e.what());
  }
  if (!SemVer::parse(settings_.current_version)) {
    throw UpdateError("invalid current version: " + settings_.current_version);
  }
  // substr shortens its result for a short endpoint instead of throwing, so an empty address
  // simply fails both comparisons. The comparison is case-sensitive.
  std::string_view endpoint = settings_.endpoint;
  if (endpoint.substr(0, 7) != "http://" && endpoint.substr(0, 8) != "https://") {
    throw UpdateError("the update endpoint must be an http or https address");
  }
}

std::string UpdateClient::request_url() const {
  std::string url = settings_.endpoint;
  fill(url, "target", percent_encode_component(settings_.target));
  fill(url, "arch", percent_encode_component(settings_.arch));
  fill(url, "current_version", percent_encode_component(settings_.current_version));
  return url;
}

std::optional<AvailableUpdate> UpdateClient::check() const {
  HttpResponse response;
  try {
    response = settings_.http->get(request_url());
  } catch (const std::exception& e) {
    throw UpdateError(http_failure("cannot reach the update service", e));
  }
  // This has to come before the JSON parse, because a 204 response carries no body.
  if (response.head.status == 204) return std::nullopt;
  try {
    check_status(response.head);
  } catch (const std::exception& e) {
    throw UpdateError(http_failure("the update service failed", e));
  }

  // The final false turns off parse exceptions; malformed input comes back as a discarded value,
  // tested next.
  nlohmann::json manifest = nlohmann::json::parse(response.body.begin(), response.body.end(), nullptr, false);
  if (manifest.is_discarded() || !manifest.is_object()) {
    throw UpdateError("invalid update manifest: not a JSON object");
  }
  // A null value counts as absent, while a number, list or object under the key is an error, even
  // for optional fields.
  auto text_field = [&](const nlohmann::json& object, const char* key) -> std::optional<std::string> {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) throw UpdateError(std::string("invalid update manifest: ") + key + " is not a text");
    return it->get<std::string>();
  };
  auto version = text_field(manifest, "version");
  if (!version) throw UpdateError("invalid update manifest: missing version");
  auto offered = SemVer::parse(*version);
  if (!offered) throw UpdateError("invalid update manifest: bad version " + printable_excerpt(*version));
  // Dereferenced below without a test, because the constructor has already refused a version that
  // does not parse.
  auto current = SemVer::parse(settings_.current_version);
  // With 0.4.0 running, an offer of 0.4.0 or 0.3.9 ends here, so a missing platform package is an
  // error only for a newer release.
  if (!(*offered > *current)) return std::nullopt;

  std::string platform = settings_.target + "-" + settings_.arch;
  auto platforms = manifest.find("platforms");
  // The order of the tests matters: operator[] on a non-const object would insert a missing key,
  // so contains must come first.
  if (platforms == manifest.end() || !platforms->is_object() || !platforms->contains(platform) ||
      !(*platforms)[platform].is_object()) {
    throw UpdateError("the release has no package for " + platform);
  }
  const nlohmann::json& entry = (*platforms)[platform];
  auto url = text_field(entry, "url");
  auto signature = text_field(entry, "signature");
  if (!url || url->empty()) throw UpdateError("invalid update manifest: missing url for " + platform);
  if (!signature || signature->empty()) {
    throw UpdateError("invalid update manifest: missing signature for " + platform);
  }
  // The signature is only brought into text form here; it is verified in download and again in
  // install.
  return AvailableUpdate{*version, text_field(manifest, "notes"), text_field(manifest, "pub_date"), *url,
                         signature_text(*signature)};
}

std::vector<std::uint8_t> UpdateClient::download(const AvailableUpdate& update) const {
  HttpResponse response;
  try {
    // The size limit goes along with the request, so an oversized package fails as a download
    // error, before any signature check.
    response = settings_.http->get(HttpRequest{update.download_url, {}, settings_.max_package_bytes});
    check_status(response.head);
  } catch (const std::exception& e) {
    throw UpdateError(http_failure("cannot download the update", e));
  }
  try {
    auto key = MinisignPublicKey::parse(settings_.pubkey);
    minisign_verify(key, response.body, update.signature);
  } catch (const MinisignError& e) {
    throw UpdateError(std::string("the update was refused: ") + e.what());
  }
  // A member of a local object is not moved implicitly, so without std::move the whole package
  // would be copied.
  return std::move(response.body);
}

void UpdateClient::install(const AvailableUpdate& update, const std::vector<std::uint8_t>& package) const {
  // Checked again: whatever reaches this point must carry a valid signature.
  try {
    minisign_verify(MinisignPublicKey::parse(settings_.pubkey), package, update.signature);
  } catch (const MinisignError& e) {
    throw UpdateError(std::string("the update was refused: ") + e.what());
  }

  std::filesystem::path target = settings_.install_path.empty() ? running_program_path() : settings_.install_path;
  std::error_code ec;
  // Symbolic links are resolved first, because rename would otherwise replace the link instead of
  // the program it points to. If resolving fails, for instance because no file exists yet, the
  // path is used as given.
  auto resolved = std::filesystem::canonical(target, ec);
  if (!ec) target = resolved;
  struct stat old_info {};
  mode_t mode = 0755;
  // The mask drops the file type bits and keeps the permissions: 0100755 becomes 0755. That is
  // also the default when there is no old file.
  if (::stat(target.c_str(), &old_info) == 0) mode = old_info.st_mode & 07777;

  // Written beside the program, so that the rename that installs it is
  // atomic: the old program stays whole until the new one is complete.
  std::string temp = target.string() + ".update-XXXXXX";
  // mkostemp overwrites the six X characters in temp, so the string afterwards holds the real name
  // that rename and unlink need.
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) throw_install_error(target, errno);
  try {
    write_all(fd, package);
    // The data must reach the disk before the rename, or a crash could leave the program's name on
    // an incomplete file.
    if (::fsync(fd) != 0) throw UpdateError(std::string("cannot install the update: ") + std::strerror(errno));
    // mkostemp creates the file readable and writable by its owner only, so without this the new
    // program could not be executed.
    if (::fchmod(fd, mode) != 0) throw UpdateError(std::string("cannot install the update: ") + std::strerror(errno));
    if (::close(fd) != 0) {
      // Linux releases the descriptor even when close reports an error; the -1 keeps the handler
      // below from closing it a second time.
      fd = -1;
      throw UpdateError(std::string("cannot install the update: ") + std::strerror(errno));
    }
    fd = -1;
    if (std::rename(temp.c_str(), target.c_str()) != 0) throw_install_error(target, errno);
  } catch (...) {
    // Reached from any failed step, including the rename itself, so the temporary file is removed
    // while the old program is still in place.
    if (fd >= 0) ::close(fd);
    ::unlink(temp.c_str());
    throw;
  }
  // Syncing the folder makes the rename itself survive a crash. Errors are not reported here,
  // since the new program is already in place.
  int dir = ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

}  // namespace vt
