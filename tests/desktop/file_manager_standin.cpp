// A stand-in for the desktop's file manager, for the window test on a
// private session bus: owns org.freedesktop.FileManager1, appends the URIs
// of every ShowItems call to FILE (one a line), and prints "ready" once the
// name is its own. Runs until it is terminated.

#include <gio/gio.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

namespace {

constexpr const char* INTERFACE = R"(<node>
  <interface name="org.freedesktop.FileManager1">
    <method name="ShowItems"><arg type="as" name="uris" direction="in"/><arg type="s" name="startup_id" direction="in"/></method>
    <method name="ShowFolders"><arg type="as" name="uris" direction="in"/><arg type="s" name="startup_id" direction="in"/></method>
    <method name="ShowItemProperties"><arg type="as" name="uris" direction="in"/><arg type="s" name="startup_id" direction="in"/></method>
  </interface>
</node>)";

std::string log_path;

void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* parameters,
             GDBusMethodInvocation* invocation, gpointer) {
  if (std::string(method) == "ShowItems") {
    GVariant* uris = g_variant_get_child_value(parameters, 0);
    std::ofstream out(log_path, std::ios::app);
    gsize n = 0;
    const gchar** list = g_variant_get_strv(uris, &n);
    for (gsize i = 0; i < n; ++i) out << list[i] << "\n";
    g_free(list);
    g_variant_unref(uris);
  }
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: velmora-test-file-manager FILE\n";
    return 2;
  }
  log_path = argv[1];
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    std::cerr << "no session bus: " << (error ? error->message : "?") << "\n";
    return 1;
  }
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(INTERFACE, nullptr);
  static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
  g_dbus_connection_register_object(bus, "/org/freedesktop/FileManager1", node->interfaces[0], &vtable, nullptr,
                                    nullptr, nullptr);
  g_bus_own_name_on_connection(
      bus, "org.freedesktop.FileManager1", G_BUS_NAME_OWNER_FLAGS_NONE,
      [](GDBusConnection*, const gchar*, gpointer) {
        std::cout << "ready" << std::endl;
      },
      [](GDBusConnection*, const gchar*, gpointer) {
        std::cerr << "the name is taken\n";
        std::exit(1);
      },
      nullptr, nullptr);
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_main_loop_run(loop);
  return 0;
}
