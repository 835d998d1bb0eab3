/*
 * Plays the tray host against a real StatusNotifierItem over a private session bus. The fixture
 * opens a second connection for the host side, and since both sides live in one process and share
 * one main loop, its helpers call asynchronously and turn that loop until the answer is there. The
 * bus test first offers a watcher and waits for the item to register, because only then is the
 * item's name known to be on the bus. After that it reads properties, sends clicks and walks the
 * menu.
 */
#include <gtest/gtest.h>

#include <gio/gio.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "base/tests/session_bus.h"
#include "shell/tray_sni.h"

namespace vt {
namespace {

TEST(TrayIcon, PixelsBecomeArgbInNetworkOrder) {
  // Two pixels: alpha moves from the last place to the first, so 1, 2, 3, 4 becomes 4, 1, 2, 3.
  std::vector<std::uint8_t> rgba = {1, 2, 3, 4, 10, 20, 30, 255};
  EXPECT_EQ(rgba_to_argb32_network(rgba), (std::vector<std::uint8_t>{4, 1, 2, 3, 255, 10, 20, 30}));
}

// Drives the item over a private session bus the way a tray host does.
class TrayOnBus : public ::testing::Test {
 protected:
  // Creates the session before SetUp reads the bus address from the environment. It is a function
  // static, so it lasts until the process ends.
  static void SetUpTestSuite() { session(); }
  void SetUp() override {
    GError* error = nullptr;
    // A connection of its own, not the shared one the item gets from g_bus_get_sync, so that host
    // and item are two separate peers. The message bus flag makes GIO say hello to the bus and
    // receive a unique name.
    host_ = g_dbus_connection_new_for_address_sync(
        std::getenv("DBUS_SESSION_BUS_ADDRESS"),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    ASSERT_NE(host_, nullptr) << (error ? error->message : "");
  }
  void TearDown() override {
    // TearDown also runs when SetUp failed its assertion, and then there is no connection to
    // release.
    if (host_ != nullptr) g_object_unref(host_);
  }

  // Runs the main loop until `done` or 10 s have passed.
  template <typename Pred>
  bool spin_until(Pred done) {
    // The iteration does not block, so the deadline is checked even when no event arrives; the
    // short sleep keeps the wait from using a whole core.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done() && std::chrono::steady_clock::now() < until) {
      g_main_context_iteration(nullptr, FALSE);
      usleep(1000);
    }
    return done();
  }

  // A blocking call would stop the main loop that the item needs to answer, so the call is
  // asynchronous. The callback writes into a local of this function; the 5 second call timeout is
  // shorter than the 10 seconds of spin_until, so it is meant to arrive before the function
  // returns. Gives null on an error, otherwise a reference the caller must release.
  GVariant* call(const std::string& dest, const char* path, const char* iface, const char* method,
                 GVariant* params) {
    struct Result {
      bool done = false;
      GVariant* value = nullptr;
    } result;
    g_dbus_connection_call(
        host_, dest.c_str(), path, iface, method, params, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
        nullptr,
        [](GObject* source, GAsyncResult* res, gpointer data) {
          auto* r = static_cast<Result*>(data);
          r->value = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, nullptr);
          r->done = true;
        },
        &result);
    spin_until([&] { return result.done; });
    return result.value;
  }

  // Get returns the value wrapped in a variant; this takes it out, and the caller releases what it
  // receives.
  GVariant* property(const std::string& dest, const char* name) {
    GVariant* reply = call(dest, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", "org.kde.StatusNotifierItem", name));
    if (reply == nullptr) return nullptr;
    GVariant* boxed = nullptr;
    g_variant_get(reply, "(v)", &boxed);
    g_variant_unref(reply);
    return boxed;
  }

  static testing::PrivateSession& session() {
    static testing::PrivateSession s;
    return s;
  }

  GDBusConnection* host_ = nullptr;
};

TEST_F(TrayOnBus, ExportsTheItemRegistersAndReportsClicksAndMenuEvents) {
  // A StatusNotifierWatcher that records registrations.
  static std::vector<std::string> registered;
  // One method is enough for the item's side of the registration.
  static const char* watcher_xml = R"(<node><interface name="org.kde.StatusNotifierWatcher">
      <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    </interface></node>)";
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(watcher_xml, nullptr);
  // The handlers are plain function pointers, so the lambda cannot capture anything; that is why
  // the list of registrations is static.
  static const GDBusInterfaceVTable vtable = {
      [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
         GVariant* params, GDBusMethodInvocation* invocation, gpointer) {
        const gchar* service = nullptr;
        g_variant_get(params, "(&s)", &service);
        registered.emplace_back(service);
        // A null value stands for an empty reply, which fits a method without output arguments.
        g_dbus_method_invocation_return_value(invocation, nullptr);
      },
      nullptr, nullptr, {}};
  ASSERT_NE(g_dbus_connection_register_object(host_, "/StatusNotifierWatcher", info->interfaces[0],
                                              &vtable, nullptr, nullptr, nullptr),
            0U);
  guint own = g_bus_own_name_on_connection(host_, "org.kde.StatusNotifierWatcher",
                                           G_BUS_NAME_OWNER_FLAGS_NONE, nullptr, nullptr, nullptr,
                                           nullptr);

  std::vector<TrayEvent> clicks;
  std::vector<std::string> menu;
  TraySpec definition;
  definition.id = "main";
  definition.tooltip = "Vantorin";
  definition.image = TrayImage{2, 1, {1, 2, 3, 4, 5, 6, 7, 8}};
  definition.menu = {{"show", "Show Vantorin", true}, {"quit", "Quit", true}};
  definition.on_tray_event = [&](const TrayEvent& e) { clicks.push_back(e); };
  definition.on_menu_event = [&](const std::string& id) { menu.push_back(id); };
  // The callbacks hold references to the two lists above. The item is declared after them and so
  // is destroyed first.
  auto item = StatusNotifierItem::create(definition);

  const std::string name = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-1";
  // The item registers only once it owns its name, so from here on calls addressed to that name
  // can arrive.
  ASSERT_TRUE(spin_until([&] { return !registered.empty(); }));
  EXPECT_EQ(registered.front(), name);

  GVariant* tooltip = property(name, "ToolTip");
  ASSERT_NE(tooltip, nullptr);
  const gchar* title = nullptr;
  // The title is the third member of the tooltip. The text is borrowed from the variant, so it is
  // compared before the variant is released.
  g_variant_get_child(tooltip, 2, "&s", &title);
  EXPECT_STREQ(title, "Vantorin");
  g_variant_unref(tooltip);

  GVariant* pixmaps = property(name, "IconPixmap");
  ASSERT_NE(pixmaps, nullptr);
  ASSERT_EQ(g_variant_n_children(pixmaps), 1U);
  GVariant* first = g_variant_get_child_value(pixmaps, 0);
  gint32 w = 0, h = 0;
  GVariant* bytes = nullptr;
  g_variant_get(first, "(ii@ay)", &w, &h, &bytes);
  gsize n = 0;
  // The array points into the variant's own memory; the comparison copies it out before the
  // variant is released.
  const auto* data = static_cast<const std::uint8_t*>(g_variant_get_fixed_array(bytes, &n, 1));
  EXPECT_EQ(w, 2);
  EXPECT_EQ(h, 1);
  EXPECT_EQ(std::vector<std::uint8_t>(data, data + n),
            (std::vector<std::uint8_t>{4, 1, 2, 3, 8, 5, 6, 7}));
  g_variant_unref(bytes);
  g_variant_unref(first);
  g_variant_unref(pixmaps);

  GVariant* is_menu = property(name, "ItemIsMenu");
  ASSERT_NE(is_menu, nullptr);
  // The definition leaves menu_on_left_click at its default, so a left click should reach the
  // program and not open the menu.
  EXPECT_FALSE(g_variant_get_boolean(is_menu));
  g_variant_unref(is_menu);

  for (const char* method : {"Activate", "SecondaryActivate", "ContextMenu"}) {
    GVariant* r = call(name, "/StatusNotifierItem", "org.kde.StatusNotifierItem", method,
                       g_variant_new("(ii)", 5, 5));
    ASSERT_NE(r, nullptr) << method;
    g_variant_unref(r);
  }
  // The item runs its click callback before it replies, so once the three replies are in, all
  // three clicks are recorded, in the order of the calls.
  ASSERT_EQ(clicks.size(), 3U);
  EXPECT_EQ(clicks[0].button, MouseButton::Left);
  EXPECT_EQ(clicks[0].button_state, MouseButtonState::Up);
  EXPECT_EQ(clicks[0].kind, TrayEvent::Kind::Click);
  EXPECT_EQ(clicks[1].button, MouseButton::Middle);
  EXPECT_EQ(clicks[2].button, MouseButton::Right);

  // The menu, as a host reads it, and a click on its second item.
  GVariant* layout = nullptr;
  // A failed call gives null and is simply made again until the menu answers or the time is up.
  ASSERT_TRUE(spin_until([&] {
    // Asks for everything below item 0, the root: depth -1 means all levels, and an empty list of
    // names means all properties.
    layout = call(name, "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                  g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
    return layout != nullptr;
  }));
  // The reply is a revision followed by the root node. A node is made of its id, its properties
  // and its children, so the items sit in the third member, each wrapped in a variant.
  GVariant* root = g_variant_get_child_value(layout, 1);
  GVariant* children = g_variant_get_child_value(root, 2);
  ASSERT_EQ(g_variant_n_children(children), 2U);
  std::vector<std::pair<gint32, std::string>> items;
  for (gsize i = 0; i < 2; ++i) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* child = g_variant_get_variant(boxed);
    gint32 id = 0;
    GVariant* props = nullptr;
    g_variant_get_child(child, 0, "i", &id);
    props = g_variant_get_child_value(child, 1);
    const gchar* label = nullptr;
    g_variant_lookup(props, "label", "&s", &label);
    items.emplace_back(id, label != nullptr ? label : "");
    g_variant_unref(props);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(children);
  g_variant_unref(root);
  g_variant_unref(layout);
  EXPECT_EQ(items[0].second, "Show Vantorin");
  EXPECT_EQ(items[1].second, "Quit");

  // Uses the number read from the layout, since the menu server assigns it; the program's own id,
  // "quit", must come back through the callback.
  GVariant* r = call(name, "/MenuBar", "com.canonical.dbusmenu", "Event",
                     g_variant_new("(isvu)", items[1].first, "clicked", g_variant_new_int32(0), 0U));
  ASSERT_NE(r, nullptr);
  g_variant_unref(r);
  ASSERT_TRUE(spin_until([&] { return !menu.empty(); }));
  EXPECT_EQ(menu, std::vector<std::string>{"quit"});

  g_bus_unown_name(own);
  g_dbus_node_info_unref(info);
}

}  // namespace
}  // namespace vt
