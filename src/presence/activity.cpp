#include "presence/activity.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <limits>
#include <string>

#include "net/form_urlencoded.h"
#include "net/url.h"

namespace vt {

std::int64_t saturating_secs(double secs) {
  if (std::isnan(secs)) return 0;
  constexpr double kMax = 9223372036854775807.0;  // rounds to 2^63
  if (secs >= kMax) return std::numeric_limits<std::int64_t>::max();
  if (secs <= -kMax) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(std::trunc(secs));
}

namespace {

// True when a "&"- or ";"-separated list of pairs has a key that the
// music server reads as a credential (keys compared ignoring case).
bool has_credential_key(std::string_view pairs) {
  while (true) {
    auto end = pairs.find_first_of("&;");
    std::string_view pair = pairs.substr(0, end);
    std::string key = form_urldecode(pair.substr(0, pair.find('=')));
    std::transform(key.begin(), key.end(), key.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (key == "u" || key == "t" || key == "s" || key == "p" || key == "apikey") return true;
    if (end == std::string_view::npos) return false;
    pairs.remove_prefix(end + 1);
  }
}

}  // namespace

bool carries_credentials(std::string_view url) {
  // Read the way Discord's side reads it, by the URL Standard, rather than
  // by guessing at separators; an address that does not parse is not
  // handed on either.
  UrlResult parsed = Url::parse(url);
  if (!parsed) return true;
  if (!parsed->username().empty() || !parsed->password().empty()) return true;
  for (const auto& part : {parsed->query(), parsed->fragment()}) {
    if (part && has_credential_key(*part)) return true;
  }
  return false;
}

nlohmann::ordered_json build_activity(const PresenceCmd::Update& update, std::int64_t now_secs) {
  nlohmann::ordered_json activity;
  activity["type"] = 2;
  activity["status_display_type"] = 2;
  activity["details"] = update.title;
  activity["state"] = update.artist;
  nlohmann::ordered_json assets = nlohmann::ordered_json::object();
  if (update.art_url && !carries_credentials(*update.art_url)) {
    assets["large_image"] = *update.art_url;
    assets["large_text"] = update.album;
  }
  activity["assets"] = std::move(assets);
  if (!update.paused && update.duration_secs > 0) {
    // Wrapping arithmetic on purpose: absurd positions must not end the thread.
    auto now = static_cast<std::uint64_t>(now_secs);
    auto position = static_cast<std::uint64_t>(saturating_secs(update.position_secs));
    auto duration = static_cast<std::uint64_t>(saturating_secs(update.duration_secs));
    std::uint64_t start = now - position;
    std::uint64_t end = start + duration;
    nlohmann::ordered_json timestamps;
    timestamps["start"] = static_cast<std::int64_t>(start);
    timestamps["end"] = static_cast<std::int64_t>(end);
    activity["timestamps"] = std::move(timestamps);
  }
  return activity;
}

std::int64_t unix_now_secs() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return std::max<std::int64_t>(secs, 0);
}

}  // namespace vt
