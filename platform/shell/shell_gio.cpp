#include "platform/shell/shell.hpp"

#include <gio/gio.h>

#include <memory>
#include <string>

namespace velmora::shell {

namespace {

// How long the file manager may take to answer before the folder is opened
// instead.
constexpr int FILE_MANAGER_TIMEOUT_MS = 10000;

struct GFree {
  void operator()(gchar* p) const { g_free(p); }
};
struct GUnref {
  void operator()(gpointer p) const { g_object_unref(p); }
};
struct GErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};

// The path made absolute and normal, without a trailing separator (a
// bundle's folder may be named with one); empty when that fails.
std::filesystem::path normal(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::path out = std::filesystem::absolute(path, ec).lexically_normal();
  if (ec) return {};
  if (!out.has_filename() && out.has_relative_path()) out = out.parent_path();
  return out;
}

// The file URI of an absolute path; null when it has none.
std::unique_ptr<gchar, GFree> uri_of(const std::filesystem::path& absolute) {
  if (absolute.empty()) return nullptr;
  return std::unique_ptr<gchar, GFree>(g_filename_to_uri(absolute.c_str(), nullptr, nullptr));
}

bool launch_default(const gchar* uri) {
  GError* raw = nullptr;
  const bool ok = g_app_info_launch_default_for_uri(uri, nullptr, &raw);
  std::unique_ptr<GError, GErrorFree> error(raw);
  return ok;
}

bool ask_file_manager(const gchar* uri) {
  GError* raw = nullptr;
  std::unique_ptr<GDBusConnection, GUnref> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
  std::unique_ptr<GError, GErrorFree> error(raw);
  if (!bus) return false;
  const gchar* uris[] = {uri, nullptr};
  GVariant* reply = g_dbus_connection_call_sync(
      bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
      "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, FILE_MANAGER_TIMEOUT_MS,
      nullptr, &raw);
  error.reset(raw);
  if (!reply) return false;
  g_variant_unref(reply);
  return true;
}

}  // namespace

bool show_in_folder(const std::filesystem::path& path) {
  const std::filesystem::path file = normal(path);
  const auto uri = uri_of(file);
  if (!uri) return false;
  if (ask_file_manager(uri.get())) return true;
  const auto folder = uri_of(file.parent_path());
  return folder && launch_default(folder.get());
}

bool open_with_default(const std::filesystem::path& path) {
  const auto uri = uri_of(normal(path));
  return uri && launch_default(uri.get());
}

}  // namespace velmora::shell
