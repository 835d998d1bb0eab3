// A StatusNotifierWatcher for tests: owns org.kde.StatusNotifierWatcher on
// the session bus and prints "registered <service>" for every item that
// registers, after "ready" once the name is owned.
#include <gio/gio.h>

#include <cstdio>
#include <cstdlib>

namespace {

constexpr const char* kXml = R"(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
  </interface>
</node>)";

// Owns a copy of every registered service name, in order of arrival; a name registered twice is
// listed twice, and nothing takes one out.
GPtrArray* items = nullptr;

void on_method(GDBusConnection* bus, const gchar*, const gchar*, const gchar*, const gchar* method,
               GVariant* params, GDBusMethodInvocation* invocation, gpointer) {
  const gchar* service = nullptr;
  // Both methods take one string, so one format fits both. The & borrows the text from params,
  // which is why the list stores a duplicate.
  g_variant_get(params, "(&s)", &service);
  if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
    g_ptr_array_add(items, g_strdup(service));
    std::printf("registered %s\n", service);
    // Output to a pipe is held back in a buffer, so without the flush a waiting test would not see
    // the line.
    std::fflush(stdout);
    g_dbus_connection_emit_signal(bus, nullptr, "/StatusNotifierWatcher",
                                  "org.kde.StatusNotifierWatcher", "StatusNotifierItemRegistered",
                                  g_variant_new("(s)", service), nullptr);
  }
  // Neither method has an out argument, so both get an empty reply; registering a host has no
  // other effect.
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                      GError**, gpointer) {
  if (g_strcmp0(name, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
  if (g_strcmp0(name, "ProtocolVersion") == 0) return g_variant_new_int32(0);
  // The length is passed because a GPtrArray has no terminating null to stop at.
  return g_variant_new_strv(reinterpret_cast<const gchar* const*>(items->pdata),
                            static_cast<gssize>(items->len));
}

// There is no setter because every property in kXml is read-only.
const GDBusInterfaceVTable kVTable = {on_method, on_property, nullptr, {}};

}  // namespace

int main() {
  items = g_ptr_array_new_with_free_func(g_free);
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    std::fprintf(stderr, "fake watcher: %s\n", error->message);
    return 1;
  }
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kXml, nullptr);
  // The object is registered before the name is requested, so whoever sees the name appear can
  // already call it.
  g_dbus_connection_register_object(bus, "/StatusNotifierWatcher", info->interfaces[0], &kVTable,
                                    nullptr, nullptr, nullptr);
  // The second callback runs when the name can't be had or is lost later, and ends the process
  // with status 1, so no "ready" is printed for a name that was never owned.
  g_bus_own_name_on_connection(
      bus, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, gpointer) {
        std::printf("ready\n");
        std::fflush(stdout);
      },
      [](GDBusConnection*, const gchar*, gpointer) { std::exit(1); }, nullptr, nullptr);
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_main_loop_run(loop);
  return 0;
}
