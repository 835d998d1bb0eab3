#include "presence/activity.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <limits>
#include <string>

#include "net/form_urlencoded.h"

namespace vt {

std::int64_t saturating_secs(double secs) {
  if (std::isnan(secs)) return 0;
  constexpr double kMax = 9223372036854775807.0;  // rounds to 2^63
  if (secs >= kMax) return std::numeric_limits<std::int64_t>::max();
  if (secs <= -kMax) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(std::trunc(secs));
}

bool carries_credentials(std::string_view url) {
  std::string_view rest = url;
  if (auto hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);

  // user:password@ in the authority.
  if (auto scheme_end = rest.find("://"); scheme_end != std::string_view::npos) {
    std::string_view authority = rest.substr(scheme_end + 3);
    authority = authority.substr(0, authority.find_first_of("/?\\"));
    if (authority.find('@') != std::string_view::npos) return true;
  }

  auto question = rest.find('?');
  if (question == std::string_view::npos) return false;
  std::string_view query = rest.substr(question + 1);
  while (true) {
    auto amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    std::string key = form_urldecode(pair.substr(0, pair.find('=')));
    if (key.size() == 1) {
      char k = static_cast<char>(std::tolower(static_cast<unsigned char>(key[0])));
      if (k == 'u' || k == 't' || k == 's' || k == 'p') return true;
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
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
