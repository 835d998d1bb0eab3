/*
 * Puts a tray icon on the session bus as a StatusNotifierItem, with its menu served by
 * libdbusmenu. StatusNotifierItem::create exports the object, builds the menu, then asks for a bus
 * name and watches for the tray's watcher; the item registers once both the name and the watcher
 * are there. From then on hosts read properties and call methods, which GDBus hands to small C
 * callbacks that pass them on to Impl. Impl's address is the user data of all those callbacks, so
 * it must stay in place until its destructor has undone the subscriptions.
 */
#include "shell/tray_sni.h"

#include <gio/gio.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>
#include <unistd.h>

#include <stdexcept>
#include <utility>

namespace vt {

namespace {

constexpr const char* kItemPath = "/StatusNotifierItem";
// Used both for the menu server and for the Menu property, which must agree or a host would look
// for the menu where none is served.
constexpr const char* kMenuPath = "/MenuBar";
// Serves as the watcher's bus name and as its interface name.
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";

// GDBus checks incoming calls against this description, so a member that is not listed here never
// reaches the callbacks. A property added here also needs a branch in Impl::property, or reading
// it gives an error.
constexpr const char* kIntrospection = R"XML(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu">
      <arg name="x" type="i" direction="in"/>
      <arg name="y" type="i" direction="in"/>
    </method>
    <method name="Activate">
      <arg name="x" type="i" direction="in"/>
      <arg name="y" type="i" direction="in"/>
    </method>
    <method name="SecondaryActivate">
      <arg name="x" type="i" direction="in"/>
      <arg name="y" type="i" direction="in"/>
    </method>
    <method name="Scroll">
      <arg name="delta" type="i" direction="in"/>
      <arg name="orientation" type="s" direction="in"/>
    </method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus">
      <arg name="status" type="s"/>
    </signal>
  </interface>
</node>)XML";

// Deleters that let unique_ptr own GLib objects; unique_ptr does not call them for null.
struct GObjectUnref {
  void operator()(gpointer p) const { g_object_unref(p); }
};
struct NodeInfoUnref {
  void operator()(GDBusNodeInfo* p) const { g_dbus_node_info_unref(p); }
};
struct ErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};

}  // namespace

// Turns R, G, B, A into A, R, G, B, the byte order of a 32-bit ARGB value sent high byte first,
// whatever the machine's own order is. For example 10, 20, 30, 255 becomes 255, 10, 20, 30. The
// output is as long as the input; one to three bytes left over at the end stay zero.
std::vector<std::uint8_t> rgba_to_argb32_network(const std::vector<std::uint8_t>& rgba) {
  std::vector<std::uint8_t> out(rgba.size());
  for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) {
    out[i] = rgba[i + 3];
    out[i + 1] = rgba[i];
    out[i + 2] = rgba[i + 1];
    out[i + 3] = rgba[i + 2];
  }
  return out;
}

// Everything the item holds while it is on the bus. The GDBus and menu callbacks get a raw pointer
// to it, so it lives on the heap behind a unique_ptr, and moving that pointer does not change its
// address.
struct StatusNotifierItem::Impl {
  TraySpec definition;
  std::vector<std::uint8_t> argb;
  std::string bus_name;
  std::unique_ptr<GDBusConnection, GObjectUnref> bus;
  std::unique_ptr<GDBusNodeInfo, NodeInfoUnref> node;
  // The three ids from GIO are zero until the matching call has succeeded, which tells the
  // destructor what there is to undo.
  guint registration = 0;
  guint owner = 0;
  guint watch = 0;
  bool name_owned = false;
  bool watcher_present = false;
  std::unique_ptr<DbusmenuServer, GObjectUnref> menu_server;
  std::unique_ptr<DbusmenuMenuitem, GObjectUnref> menu_root;
  // The menu items' ids by their dbusmenu item, kept for the signal handler.
  std::vector<std::pair<DbusmenuMenuitem*, std::string>> items;

  // Builds the list of icon sizes with a single entry. The array copies the bytes and the builder
  // takes over the new value, so nothing has to be released here. The result is a floating
  // reference that the caller takes over.
  GVariant* pixmaps() const {
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
    g_variant_builder_add(&builder, "(ii@ay)", static_cast<gint32>(definition.image.width),
                          static_cast<gint32>(definition.image.height), bytes);
    return g_variant_builder_end(&builder);
  }

  // Makes a new value for each read and returns null for an unknown name, which on_get_property
  // turns into a D-Bus error. The types must match the introspection XML.
  GVariant* property(const char* name) const {
    std::string_view p = name;
    if (p == "Category") return g_variant_new_string("ApplicationStatus");
    if (p == "Id") return g_variant_new_string(definition.id.c_str());
    if (p == "Title") return g_variant_new_string(definition.tooltip.c_str());
    if (p == "Status") return g_variant_new_string("Active");
    if (p == "WindowId") return g_variant_new_int32(0);
    if (p == "IconPixmap") return pixmaps();
    // An empty array has no element to take its type from, so the type is given.
    if (p == "OverlayIconPixmap" || p == "AttentionIconPixmap") {
      return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0);
    }
    if (p == "IconName" || p == "OverlayIconName" || p == "AttentionIconName" ||
        p == "AttentionMovieName") {
      return g_variant_new_string("");
    }
    // The members are icon name, icon pixels, title and text. Only the title is filled, with the
    // tooltip.
    if (p == "ToolTip") {
      return g_variant_new("(s@a(iiay)ss)", "",
                           g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0),
                           definition.tooltip.c_str(), "");
    }
    if (p == "ItemIsMenu") return g_variant_new_boolean(definition.menu_on_left_click);
    if (p == "Menu") return g_variant_new_object_path(kMenuPath);
    return nullptr;
  }

  // Calling an empty std::function would throw, so a definition without a handler is allowed for
  // here.
  void tray_event(TrayEvent event) const {
    if (definition.on_tray_event) definition.on_tray_event(event);
  }

  void method(const char* name, GDBusMethodInvocation* invocation) {
    std::string_view m = name;
    // A host sends Activate when the left button is released on the icon,
    // SecondaryActivate for the middle button, ContextMenu for the right
    // button when it wants the item to show the menu itself.
    if (m == "Activate") {
      tray_event({TrayEvent::Kind::Click, MouseButton::Left, MouseButtonState::Up});
    } else if (m == "SecondaryActivate") {
      tray_event({TrayEvent::Kind::Click, MouseButton::Middle, MouseButtonState::Up});
    } else if (m == "ContextMenu") {
      tray_event({TrayEvent::Kind::Click, MouseButton::Right, MouseButtonState::Up});
    }
    // Answers every method, also Scroll, which has no effect, since the host would otherwise wait
    // for a reply until its timeout. The call also takes over the invocation, so it must not be
    // used afterwards.
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  // Both the name and the watcher can come first, so both callbacks call this and the later one
  // gets through. If the watcher restarts, vanishing clears its flag and its return sends the
  // registration again, while name_owned is still true.
  void register_with_watcher() {
    if (!name_owned || !watcher_present) return;
    // No callback is given, so the reply is not waited for.
    g_dbus_connection_call(bus.get(), kWatcherName, "/StatusNotifierWatcher", kWatcherName,
                           "RegisterStatusNotifierItem", g_variant_new("(s)", bus_name.c_str()),
                           nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
  }

  // The menu signal brings only the item's pointer; the list leads from it to the id the program
  // gave the entry.
  void menu_activated(DbusmenuMenuitem* item) const {
    for (const auto& [menu_item, id] : items) {
      if (menu_item == item && definition.on_menu_event) definition.on_menu_event(id);
    }
  }

  // Runs before the members are destroyed, so the connection is still held while the watch, the
  // name and the object are withdrawn. Also runs when create throws halfway, hence the checks for
  // zero.
  ~Impl() {
    if (watch != 0) g_bus_unwatch_name(watch);
    if (owner != 0) g_bus_unown_name(owner);
    if (registration != 0 && bus) g_dbus_connection_unregister_object(bus.get(), registration);
  }
};

namespace {

// The object path and interface are ignored because the callback table is registered for a single
// object with one interface.
void on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
               GVariant*, GDBusMethodInvocation* invocation, gpointer data) {
  static_cast<StatusNotifierItem::Impl*>(data)->method(method, invocation);
}

GVariant* on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                          const gchar* name, GError** error, gpointer data) {
  GVariant* value = static_cast<StatusNotifierItem::Impl*>(data)->property(name);
  if (value == nullptr) {
    // GDBus expects an error to be set whenever the getter returns null.
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
  }
  return value;
}

// There is no setter, as the XML declares all properties read-only.
const GDBusInterfaceVTable kVTable = {on_method, on_get_property, nullptr, {}};

void on_name_acquired(GDBusConnection*, const gchar*, gpointer data) {
  auto* impl = static_cast<StatusNotifierItem::Impl*>(data);
  impl->name_owned = true;
  impl->register_with_watcher();
}

// GIO also calls this when the name could not be had at all, in which case the flag simply stays
// false.
void on_name_lost(GDBusConnection*, const gchar*, gpointer data) {
  static_cast<StatusNotifierItem::Impl*>(data)->name_owned = false;
}

void on_watcher_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer data) {
  auto* impl = static_cast<StatusNotifierItem::Impl*>(data);
  impl->watcher_present = true;
  impl->register_with_watcher();
}

void on_watcher_vanished(GDBusConnection*, const gchar*, gpointer data) {
  static_cast<StatusNotifierItem::Impl*>(data)->watcher_present = false;
}

void on_item_activated(DbusmenuMenuitem* item, guint, gpointer data) {
  static_cast<StatusNotifierItem::Impl*>(data)->menu_activated(item);
}

}  // namespace

StatusNotifierItem::StatusNotifierItem(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here because destroying the unique_ptr needs the complete Impl.
StatusNotifierItem::~StatusNotifierItem() = default;

// Takes over the definition and returns an item whose registration is still under way: the name
// and watcher callbacks come from the main loop, so the loop has to run before a tray shows the
// icon. Throws std::runtime_error if the session bus cannot be reached or the object cannot be
// exported.
std::unique_ptr<StatusNotifierItem> StatusNotifierItem::create(TraySpec definition) {
  auto impl = std::make_unique<Impl>();
  impl->definition = std::move(definition);
  // Converted once here, since hosts may read the icon many times.
  impl->argb = rgba_to_argb32_network(impl->definition.image.rgba);

  GError* raw_error = nullptr;
  // This is the process's shared connection, so releasing it later gives up only the reference
  // taken here.
  impl->bus.reset(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw_error));
  if (!impl->bus) {
    std::unique_ptr<GError, ErrorFree> error(raw_error);
    throw std::runtime_error(std::string("tray icon: cannot reach the session bus: ") +
                             (error ? error->message : "unknown error"));
  }
  impl->node.reset(g_dbus_node_info_new_for_xml(kIntrospection, nullptr));
  // The object is exported before the name is requested, so that a host that sees the name finds
  // something behind it. Reusing raw_error works because it is still null after a successful
  // connection.
  impl->registration = g_dbus_connection_register_object(
      impl->bus.get(), kItemPath, impl->node->interfaces[0], &kVTable, impl.get(), nullptr,
      &raw_error);
  if (impl->registration == 0) {
    std::unique_ptr<GError, ErrorFree> error(raw_error);
    throw std::runtime_error(std::string("tray icon: cannot export the item: ") +
                             (error ? error->message : "unknown error"));
  }

  impl->menu_server.reset(dbusmenu_server_new(kMenuPath));
  impl->menu_root.reset(dbusmenu_menuitem_new());
  for (const auto& entry : impl->definition.menu) {
    DbusmenuMenuitem* item = dbusmenu_menuitem_new();
    dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_LABEL, entry.label.c_str());
    dbusmenu_menuitem_property_set_bool(item, DBUSMENU_MENUITEM_PROP_ENABLED, entry.enabled);
    dbusmenu_menuitem_property_set_bool(item, DBUSMENU_MENUITEM_PROP_VISIBLE, TRUE);
    // The handler gets Impl as its data and finds the entry by the item's pointer.
    g_signal_connect(item, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED, G_CALLBACK(on_item_activated),
                     impl.get());
    dbusmenu_menuitem_child_append(impl->menu_root.get(), item);
    // The list keeps a plain pointer without a reference; it stays valid because menu_root, in the
    // same Impl, holds the item.
    impl->items.emplace_back(item, entry.id);
    g_object_unref(item);  // the root holds it now
  }
  dbusmenu_server_set_root(impl->menu_server.get(), impl->menu_root.get());

  // The process id keeps the names of different processes apart: process 1234 asks for
  // org.kde.StatusNotifierItem-1234-1.
  impl->bus_name = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-1";
  impl->owner = g_bus_own_name_on_connection(impl->bus.get(), impl->bus_name.c_str(),
                                             G_BUS_NAME_OWNER_FLAGS_NONE, on_name_acquired,
                                             on_name_lost, impl.get(), nullptr);
  // If a watcher is already running, GIO reports it as appeared, so an early and a late watcher
  // take the same path.
  impl->watch = g_bus_watch_name_on_connection(impl->bus.get(), kWatcherName,
                                               G_BUS_NAME_WATCHER_FLAGS_NONE, on_watcher_appeared,
                                               on_watcher_vanished, impl.get(), nullptr);
  return std::unique_ptr<StatusNotifierItem>(new StatusNotifierItem(std::move(impl)));
}

}  // namespace vt
