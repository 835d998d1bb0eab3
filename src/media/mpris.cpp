/*
 * Exports one player object with a root and a Player interface on a session bus connection of its
 * own, and answers reads from the song and playback state kept in Impl. A publication first makes
 * sure the connection is up, then updates that state, and then signals only what differs from
 * before. Method calls travel the other way: they become RemoteEvents for the handler and leave
 * the published state alone until the next publication. The position is computed on demand from a
 * base and a monotonic stamp, so nothing has to tick. Cover images are fetched on the pool and
 * come back through the GLib main context.
 */
#include "media/mpris.h"

#include <gio/gio.h>

#include <chrono>
#include <limits>
#include <utility>
#include <vector>

#include "art/art_cache.h"
#include "media/cover_art.h"
#include "net/http_client.h"
#include "net/task_pool.h"

namespace vt {

namespace {

constexpr const char* kObjectPath = "/org/mpris/MediaPlayer2";
constexpr const char* kRootInterface = "org.mpris.MediaPlayer2";
constexpr const char* kPlayerInterface = "org.mpris.MediaPlayer2.Player";
// The track number is appended, so the first song is ".../track/1".
constexpr const char* kTrackPathPrefix = "/dev/quenbrook/vantorin/track/";
// A track id must be an object path, so "no song" needs this reserved path and cannot be an empty
// string.
constexpr const char* kNoTrackPath = "/org/mpris/MediaPlayer2/TrackList/NoTrack";
// A published position that differs from where playback should be by more
// than this is a jump (a seek), announced with Seeked.
constexpr std::int64_t kSeekToleranceMicros = 1'000'000;

// GDBus checks incoming calls against this description before the handlers run: unknown methods
// and wrong argument types are refused by GLib. The g_variant_get formats in on_method_call rely
// on that, so a signature changed here must be changed there too.
constexpr const char* kIntrospection = R"XML(
<node>
  <interface name="org.mpris.MediaPlayer2">
    <method name="Raise"/>
    <method name="Quit"/>
    <property name="CanQuit" type="b" access="read"/>
    <property name="CanRaise" type="b" access="read"/>
    <property name="HasTrackList" type="b" access="read"/>
    <property name="Identity" type="s" access="read"/>
    <property name="DesktopEntry" type="s" access="read"/>
    <property name="SupportedUriSchemes" type="as" access="read"/>
    <property name="SupportedMimeTypes" type="as" access="read"/>
  </interface>
  <interface name="org.mpris.MediaPlayer2.Player">
    <method name="Next"/>
    <method name="Previous"/>
    <method name="Pause"/>
    <method name="PlayPause"/>
    <method name="Stop"/>
    <method name="Play"/>
    <method name="Seek"><arg direction="in" name="Offset" type="x"/></method>
    <method name="SetPosition">
      <arg direction="in" name="TrackId" type="o"/>
      <arg direction="in" name="Position" type="x"/>
    </method>
    <method name="OpenUri"><arg direction="in" name="Uri" type="s"/></method>
    <signal name="Seeked"><arg name="Position" type="x"/></signal>
    <property name="PlaybackStatus" type="s" access="read"/>
    <property name="Rate" type="d" access="read"/>
    <property name="Metadata" type="a{sv}" access="read"/>
    <property name="Volume" type="d" access="read"/>
    <property name="Position" type="x" access="read"/>
    <property name="MinimumRate" type="d" access="read"/>
    <property name="MaximumRate" type="d" access="read"/>
    <property name="CanGoNext" type="b" access="read"/>
    <property name="CanGoPrevious" type="b" access="read"/>
    <property name="CanPlay" type="b" access="read"/>
    <property name="CanPause" type="b" access="read"/>
    <property name="CanSeek" type="b" access="read"/>
    <property name="CanControl" type="b" access="read"/>
  </interface>
</node>
)XML";

struct ErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

// Takes ownership of the error and frees it on return; a null error gives the fallback text.
std::string take_message(GError* raw) {
  ErrorPtr error(raw);
  return error && error->message ? error->message : "unknown error";
}

GDBusNodeInfo* node_info() {
  // Parsed once; immutable afterwards and shared by every connection.
  static GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  return info;
}

// Monotonic time keeps the playback position steady when the wall clock is set.
std::int64_t monotonic_micros() { return g_get_monotonic_time(); }

}  // namespace

// Holds no lock: its fields belong to the thread that iterates the main context. Pool tasks get
// copies and a weak pointer, and hand their results back to that thread.
struct MprisControls::Impl {
  explicit Impl(TaskPool& task_pool) : pool(task_pool) {}

  TaskPool& pool;
  EventHandler on_event;
  std::filesystem::path art_dir;
  std::string bus_name;
  GMainContext* context = nullptr;  // the thread's, not owned beyond a ref
  GDBusConnection* connection = nullptr;
  // Object ids valid for the current connection only; cleared together with it.
  std::vector<guint> registrations;
  // GLib's id for the name request; 0 means there is none.
  guint name_owner = 0;
  // The per-instance name, taken when another player holds the well-known
  // one.
  guint instance_owner = 0;
  // Shared so that a fetch still running keeps the client alive after the controls are gone.
  std::shared_ptr<HttpClient> http = std::make_shared<HttpClient>();
  // Outlived by nothing that runs on this thread: background artwork
  // fetches check it before touching the controls.
  std::shared_ptr<Impl*> alive = std::make_shared<Impl*>(this);

  // What is published.
  std::string title, artist, album;
  // Unset when the length is unknown; mpris:length is then left out and positions have no upper
  // limit.
  std::optional<std::int64_t> length_us;
  std::optional<std::string> art_file_url;
  std::uint64_t track_number = 0;
  bool has_track = false;
  // Set by a new song until its first playback publication, which places it
  // without announcing a seek.
  bool fresh_track = false;
  // Grows with each metadata publication, even for an unchanged song, and so tells an artwork
  // result which publication asked for it. track_number grows only with a new song.
  std::uint64_t publication = 0;
  PlaybackState state = PlaybackState::Stopped;
  // The position at the moment of the stamp. While playing, the current position is this plus the
  // time since; otherwise it is this value as it stands.
  std::int64_t position_base_us = 0;
  std::int64_t position_stamp_us = 0;  // monotonic time of position_base_us

  // Unregisters everything that was given `this` while the fields still exist.
  ~Impl() { disconnect(); }

  // Returns at once on a live connection. A closed one is torn down and built anew; the published
  // fields survive that, so clients of the new connection read the same song. Gives nullopt on
  // success.
  std::optional<std::string> ensure_connected() {
    if (connection && !g_dbus_connection_is_closed(connection)) return std::nullopt;
    disconnect();
    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!address) return "cannot reach the session bus: " + take_message(error);
    // Opens a connection of its own and not GLib's shared one, because disconnect() closes it. The
    // message bus flag makes GLib register with the bus and obtain a unique name, without which no
    // name could be owned.
    connection = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    g_free(address);
    if (!connection) return "cannot reach the session bus: " + take_message(error);
    // A lost bus must not end the process: the next publication finds the connection closed and
    // reconnects.
    g_dbus_connection_set_exit_on_close(connection, FALSE);

    // There is no setter because the introspection data marks each property read-only.
    static const GDBusInterfaceVTable vtable = {&Impl::on_method_call, &Impl::on_get_property,
                                                nullptr, {nullptr}};
    // The objects go up before the name is requested, so a client that sees the name appear finds
    // the player behind it.
    for (const char* name : {kRootInterface, kPlayerInterface}) {
      GDBusInterfaceInfo* info = g_dbus_node_info_lookup_interface(node_info(), name);
      guint id = g_dbus_connection_register_object(connection, kObjectPath, info, &vtable, this,
                                                   nullptr, &error);
      // Id 0 means failure. Tearing down also removes an interface already registered, so the next
      // attempt starts from nothing.
      if (id == 0) {
        std::string message = "cannot export the player: " + take_message(error);
        disconnect();
        return message;
      }
      registrations.push_back(id);
    }
    // The request is asynchronous: success here does not yet mean the name is held. DO_NOT_QUEUE
    // makes a taken name fail right away, which brings on_name_lost, where waiting in line would
    // leave this player without a name.
    name_owner = g_bus_own_name_on_connection(connection, bus_name.c_str(),
                                              G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE, nullptr,
                                              &Impl::on_name_lost, this, nullptr);
    return std::nullopt;
  }

  // Names are given up first, then the objects, and the flush sends signals still queued before
  // the close. Ids and pointer are reset, so a second call does nothing.
  void disconnect() {
    for (guint* owner : {&name_owner, &instance_owner}) {
      if (*owner) g_bus_unown_name(*owner);
      *owner = 0;
    }
    if (connection) {
      for (guint id : registrations) g_dbus_connection_unregister_object(connection, id);
      g_dbus_connection_flush_sync(connection, nullptr, nullptr);
      g_dbus_connection_close_sync(connection, nullptr, nullptr);
      g_object_unref(connection);
    }
    registrations.clear();
    connection = nullptr;
  }

  // Another instance holds the well-known name: take the per-instance form
  // that MPRIS provides for that as well. The request for the well-known
  // name is let go of only with the connection: GLib calls this while it
  // still counts that name as ours, so letting go here would ask the bus to
  // release a name we never had.
  static void on_name_lost(GDBusConnection* connection, const gchar*, gpointer user_data) {
    auto* self = static_cast<Impl*>(user_data);
    // A null connection means the bus itself went away; a different one means a late call about a
    // connection already replaced. With an instance name already requested there is nothing more
    // to take.
    if (!connection || self->connection != connection || self->instance_owner) return;
    // The process id sets instances apart, as in "org.mpris.MediaPlayer2.vantorin.instance4321".
    std::string instance = self->bus_name + ".instance" + std::to_string(::getpid());
    self->instance_owner = g_bus_own_name_on_connection(connection, instance.c_str(),
                                                        G_BUS_NAME_OWNER_FLAGS_NONE, nullptr, nullptr,
                                                        nullptr, nullptr);
  }

  // SetPosition compares its track argument with this text, so the path must stay the same as long
  // as the song does.
  std::string track_path() const {
    return has_track ? kTrackPathPrefix + std::to_string(track_number) : kNoTrackPath;
  }

  const char* status_text() const {
    switch (state) {
      case PlaybackState::Playing: return "Playing";
      case PlaybackState::Paused: return "Paused";
      case PlaybackState::Stopped: return "Stopped";
    }
    return "Stopped";
  }

  // With a base of 30,000,000 stamped 5 s ago, playing gives 35,000,000 and paused gives
  // 30,000,000. The result is never negative, since bases are not, and never beyond a known
  // length.
  std::int64_t current_position_us() const {
    std::int64_t position = position_base_us;
    if (state == PlaybackState::Playing) {
      std::int64_t elapsed = monotonic_micros() - position_stamp_us;
      // Compares by subtraction because the sum itself could overflow, which is undefined for
      // signed integers. A base saturated at the largest value therefore stays there.
      position = elapsed > std::numeric_limits<std::int64_t>::max() - position
                     ? std::numeric_limits<std::int64_t>::max()
                     : position + elapsed;
    }
    if (length_us && position > *length_us) position = *length_us;
    return position;
  }

  // Returns a floating reference: whoever receives it must sink it or pass it to a GLib call that
  // does.
  GVariant* metadata_variant() const {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&builder, "{sv}", "mpris:trackid",
                          g_variant_new_object_path(track_path().c_str()));
    // Without a song the NoTrack id is the whole answer.
    if (!has_track) return g_variant_builder_end(&builder);
    g_variant_builder_add(&builder, "{sv}", "xesam:title", g_variant_new_string(title.c_str()));
    // xesam:artist is a list of strings, so the single artist is wrapped in an array of one.
    const gchar* artists[] = {artist.c_str(), nullptr};
    g_variant_builder_add(&builder, "{sv}", "xesam:artist", g_variant_new_strv(artists, 1));
    g_variant_builder_add(&builder, "{sv}", "xesam:album", g_variant_new_string(album.c_str()));
    if (length_us) g_variant_builder_add(&builder, "{sv}", "mpris:length", g_variant_new_int64(*length_us));
    if (art_file_url) {
      g_variant_builder_add(&builder, "{sv}", "mpris:artUrl", g_variant_new_string(art_file_url->c_str()));
    }
    return g_variant_builder_end(&builder);
  }

  // Serves both reads from the bus and the values put into PropertiesChanged, so the two cannot
  // disagree. Gives nullptr for an unknown name; an interface other than the root one is taken as
  // Player.
  GVariant* property(const gchar* interface_name, const gchar* name) const {
    std::string_view n = name;
    if (std::string_view(interface_name) == kRootInterface) {
      if (n == "CanQuit" || n == "CanRaise" || n == "HasTrackList") return g_variant_new_boolean(FALSE);
      if (n == "Identity") return g_variant_new_string("Vantorin");
      if (n == "DesktopEntry") return g_variant_new_string("dev.quenbrook.vantorin");
      if (n == "SupportedUriSchemes" || n == "SupportedMimeTypes") return g_variant_new_strv(nullptr, 0);
      return nullptr;
    }
    if (n == "PlaybackStatus") return g_variant_new_string(status_text());
    // Equal minimum and maximum rates tell clients that the speed cannot be changed.
    if (n == "Rate" || n == "Volume" || n == "MinimumRate" || n == "MaximumRate") {
      return g_variant_new_double(1.0);
    }
    if (n == "Metadata") return metadata_variant();
    if (n == "Position") return g_variant_new_int64(current_position_us());
    // Constant answers, so no change signal is ever sent for them.
    if (n == "CanGoNext" || n == "CanGoPrevious" || n == "CanPlay" || n == "CanPause" ||
        n == "CanSeek" || n == "CanControl") {
      return g_variant_new_boolean(TRUE);
    }
    return nullptr;
  }

  // GDBus requires the error to be set whenever null is returned.
  static GVariant* on_get_property(GDBusConnection*, const gchar*, const gchar*,
                                   const gchar* interface_name, const gchar* property_name,
                                   GError** error, gpointer user_data) {
    GVariant* value = static_cast<Impl*>(user_data)->property(interface_name, property_name);
    if (!value) {
      g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property_name);
    }
    return value;
  }

  // Runs the handler synchronously on the controls' thread, before the caller gets its reply.
  void deliver(RemoteEvent event) const {
    if (on_event) on_event(event);
  }

  // Each invocation must be answered exactly once: the branches that return early answer for
  // themselves, the others reach the empty reply at the end.
  static void on_method_call(GDBusConnection*, const gchar*, const gchar*, const gchar* interface_name,
                             const gchar* method_name, GVariant* parameters,
                             GDBusMethodInvocation* invocation, gpointer user_data) {
    auto* self = static_cast<Impl*>(user_data);
    std::string_view method = method_name;
    using Kind = RemoteEvent::Kind;
    if (std::string_view(interface_name) == kRootInterface) {
      // Raise and Quit are announced as unsupported (CanRaise, CanQuit).
      g_dbus_method_invocation_return_value(invocation, nullptr);
      return;
    }
    if (method == "Play") self->deliver({Kind::Play, {}});
    else if (method == "Pause") self->deliver({Kind::Pause, {}});
    else if (method == "PlayPause") self->deliver({Kind::Toggle, {}});
    else if (method == "Next") self->deliver({Kind::Next, {}});
    else if (method == "Previous") self->deliver({Kind::Previous, {}});
    else if (method == "Stop") self->deliver({Kind::Stop, {}});
    else if (method == "Seek") {
      gint64 offset = 0;
      g_variant_get(parameters, "(x)", &offset);
      self->seek_by(offset);
    } else if (method == "SetPosition") {
      const gchar* track = nullptr;
      gint64 position = 0;
      // "&o" borrows the path from `parameters`, so it is not freed and must not be kept past this
      // call.
      g_variant_get(parameters, "(&ox)", &track, &position);
      // A request for another (earlier) track, or outside the track, is
      // ignored as MPRIS prescribes.
      if (self->has_track && self->track_path() == track && position >= 0 &&
          (!self->length_us || position <= *self->length_us)) {
        // A position of 83,250,000 in a song of 200,000,000 is delivered as 83 s and 250,000,000
        // ns.
        self->deliver({Kind::SetPosition, span_from_micros(position)});
      }
    } else if (method == "OpenUri") {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.NotSupported",
                                                 "opening addresses is not supported");
      return;
    }
    // An ignored SetPosition is also answered as a success.
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  // From 30,000,000 an offset of 10,000,000 asks for 40,000,000; an offset of 500,000,000 in a
  // song of 200,000,000 asks for the next song. Only a request goes out: the position moves when
  // the page's next playback publication says so.
  void seek_by(std::int64_t offset) const {
    std::int64_t now = current_position_us();
    // Only a positive offset can overflow, because the current position is not negative; a large
    // negative one ends below 0 and is raised to 0 next.
    std::int64_t target = offset > 0 && now > std::numeric_limits<std::int64_t>::max() - offset
                              ? std::numeric_limits<std::int64_t>::max()
                              : now + offset;
    if (target < 0) target = 0;
    if (length_us && target > *length_us) {
      deliver({RemoteEvent::Kind::Next, {}});  // seeking past the end goes to the next track
      return;
    }
    deliver({RemoteEvent::Kind::SetPosition, span_from_micros(target)});
  }

  // Broadcasts to all listeners and consumes the floating `args`. Needs a connection, which
  // callers check first. Success means the signal was queued, not that someone received it.
  std::optional<std::string> emit(const char* interface_name, const char* signal, GVariant* args) {
    GError* error = nullptr;
    if (!g_dbus_connection_emit_signal(connection, nullptr, kObjectPath, interface_name, signal,
                                       args, &error)) {
      return std::string("cannot signal ") + signal + ": " + take_message(error);
    }
    return std::nullopt;
  }

  // Reads the values from the fields at the time of the call, so the fields must be updated before
  // it. The null in g_variant_new stands for an empty list of invalidated properties.
  std::optional<std::string> properties_changed(std::initializer_list<const char*> names) {
    GVariantBuilder changed;
    g_variant_builder_init(&changed, G_VARIANT_TYPE("a{sv}"));
    for (const char* name : names) {
      g_variant_builder_add(&changed, "{sv}", name, property(kPlayerInterface, name));
    }
    return emit("org.freedesktop.DBus.Properties", "PropertiesChanged",
                g_variant_new("(sa{sv}as)", kPlayerInterface, &changed, nullptr));
  }

  // On a cache hit the picture is set before returning, so the publication in progress already
  // carries it. Otherwise it arrives later through artwork_ready with a Metadata signal of its
  // own.
  void start_artwork(const std::string& url, std::uint64_t number) {
    if (art_dir.empty()) return;  // no folder of our own to keep it in
    auto file = cover_cache_file(art_dir, url);
    std::error_code ec;
    // An empty file does not count as a picture and leads to a fetch. The error code keeps
    // file_size from throwing if the file vanishes in between.
    if (art_cache::has_fresh(file) && std::filesystem::file_size(file, ec) > 0 && !ec) {
      art_file_url = file_address(file);
      return;
    }
    std::weak_ptr<Impl*> weak = alive;
    // This reference keeps the context alive even if the controls go first. It is released at the
    // end of the task or, when the task could not start, in the catch.
    GMainContext* ctx = g_main_context_ref(context);
    auto http_client = http;
    // Called from the main loop's dispatch, which is C: a fetch that cannot
    // start leaves this song without its picture, and nothing may unwind.
    try {
      // Everything is captured by value, because the task may run long after this call has
      // returned.
      pool.spawn_blocking([weak, ctx, http_client, url, file, number] {
        bool ok = fetch_cover_into(*http_client, url, file);
        struct Done {
          std::weak_ptr<Impl*> weak;
          std::filesystem::path file;
          std::uint64_t number;
        };
        if (ok) {
          // Moves the result to the controls' context, since the fields must not be touched from a
          // pool thread. The last argument frees Done after the callback.
          g_main_context_invoke_full(
              ctx, G_PRIORITY_DEFAULT,
              [](gpointer data) -> gboolean {
                auto* done = static_cast<Done*>(data);
                // Checked on the thread that also destroys the controls, so they cannot disappear
                // between the check and the call.
                if (auto strong = done->weak.lock()) (*strong)->artwork_ready(done->number, done->file);
                return G_SOURCE_REMOVE;
              },
              new Done{weak, file, number}, [](gpointer data) { delete static_cast<Done*>(data); });
        }
        g_main_context_unref(ctx);
      });
    } catch (const std::exception&) {
      g_main_context_unref(ctx);
    }
  }

  // Runs on the controls' thread. A slow image never overrides a later song.
  void artwork_ready(std::uint64_t number, const std::filesystem::path& file) {
    // A fetch begun by publication 2 that ends after publication 3 is dropped here; its file stays
    // in the cache for later.
    if (number != publication || !connection) return;
    art_file_url = file_address(file);
    properties_changed({"Metadata"});
  }

  // Compares the metadata before and after the update and signals only a difference, so the
  // frequent updates that just move the position cause no Metadata signal. A failed connection
  // leaves the published state untouched.
  std::optional<std::string> publish_metadata(const NowPlayingMetadata& metadata) {
    if (auto error = ensure_connected()) return error;
    std::optional<std::int64_t> length;
    if (metadata.duration) length = span_to_micros(*metadata.duration);
    // The cover address is not part of a song's identity: a new picture alone neither changes the
    // track id nor resets the position.
    bool same_track = has_track && title == metadata.title && artist == metadata.artist &&
                      album == metadata.album && length_us == length;
    // The snapshot must be taken before the fields change. Sinking the floating reference makes it
    // ours to unref below.
    GVariant* before = g_variant_ref_sink(metadata_variant());
    if (!same_track) {
      ++track_number;
      has_track = true;
      fresh_track = true;
      // A new song starts where the page will say; until then at 0.
      position_base_us = 0;
      position_stamp_us = monotonic_micros();
    }
    title = metadata.title;
    artist = metadata.artist;
    album = metadata.album;
    length_us = length;
    // Raised before the artwork starts, so the new fetch carries the new number and results of
    // older ones no longer match.
    ++publication;
    std::optional<std::string> previous_art = std::move(art_file_url);
    // A moved-from optional still holds a value; without the reset the check after start_artwork
    // would mistake it for a cache hit.
    art_file_url.reset();
    if (metadata.cover_url) {
      start_artwork(*metadata.cover_url, publication);
      // The same song keeps its picture while the cache is consulted again.
      if (!art_file_url && same_track) art_file_url = std::move(previous_art);
    }
    GVariant* after = g_variant_ref_sink(metadata_variant());
    bool changed = !g_variant_equal(before, after);
    g_variant_unref(before);
    g_variant_unref(after);
    if (changed) return properties_changed({"Metadata"});
    return std::nullopt;
  }

  // Judges a jump by comparing the reported position with the one playback should have reached by
  // now. Status is signalled on change only; ordinary progress is not signalled at all.
  std::optional<std::string> publish_playback(const NowPlayingPlayback& playback) {
    if (auto error = ensure_connected()) return error;
    // Must come before state, base and stamp are overwritten, since it is computed from them.
    std::int64_t expected = current_position_us();
    bool status_changed = playback.state != state;
    if (playback.state == PlaybackState::Stopped) {
      position_base_us = expected;  // frozen where it was
      state = playback.state;
    } else {
      // A publication without a position carries on from where playback should be.
      std::int64_t position = playback.position ? span_to_micros(*playback.position) : expected;
      state = playback.state;
      position_base_us = position;
      position_stamp_us = monotonic_micros();
      // With 12,000,000 expected, a report of 12,400,000 is off by 400,000 and stays silent, while
      // 100,000,000 is off by 88,000,000 and counts as a seek.
      std::int64_t jump = position > expected ? position - expected : expected - position;
      // Cleared whether or not there was a jump, so only the first placement of a song is exempt.
      bool placing_new_track = std::exchange(fresh_track, false);
      if (jump > kSeekToleranceMicros && !placing_new_track) {
        if (auto error = emit(kPlayerInterface, "Seeked", g_variant_new("(x)", position))) return error;
      }
    }
    if (status_changed) return properties_changed({"PlaybackStatus"});
    return std::nullopt;
  }
};

MprisControls::MprisControls(EventHandler on_event, std::filesystem::path art_dir, std::string bus_name,
                             TaskPool& pool)
    : impl_(std::make_unique<Impl>(pool)) {
  impl_->on_event = std::move(on_event);
  impl_->art_dir = std::move(art_dir);
  impl_->bus_name = std::move(bus_name);
  // Gives a new reference to the calling thread's context. It has to be there before connecting,
  // as do the handler and the name.
  impl_->context = g_main_context_ref_thread_default();
  (void)impl_->ensure_connected();  // failures are reported by the publications
}

// The context is released last, because tearing down Impl still takes down sources attached to it.
MprisControls::~MprisControls() {
  GMainContext* context = impl_->context;
  impl_.reset();
  g_main_context_unref(context);
}

std::optional<std::string> MprisControls::publish_metadata(const NowPlayingMetadata& metadata) {
  return impl_->publish_metadata(metadata);
}

std::optional<std::string> MprisControls::publish_playback(const NowPlayingPlayback& playback) {
  return impl_->publish_playback(playback);
}

}  // namespace vt
