/*
 * Implements the Window of the header over GTK 3 and WebKitGTK. The constructor builds the window
 * and web view and injects BRIDGE, whose posted messages reach Impl::serve on the main loop; serve
 * answers "dropped_paths" at once and hands every other call to a worker, which runs the handler
 * and resolves the page's promise through eval. Calls into the toolkit are sent to the main loop
 * with on_main (or on_main_and_wait for the dialogs). Closing goes through request_close; the
 * "destroy" signal sets `destroyed` and quits the loop, after which run and the destructor join
 * the workers.
 */
#include "platform/webview/webview.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <future>
#include <mutex>
#include <system_error>

#include "platform/workers/workers.hpp"

namespace velmora::webview {

namespace {

using Json = nlohmann::json;

// Defines window.velmora before the page's own script runs.
constexpr const char* BRIDGE = R"JS(
(function () {
  var next = 0, pending = {};
  window.velmora = {
    call: function (name) {
      var args = Array.prototype.slice.call(arguments, 1);
      return new Promise(function (resolve) {
        var id = ++next;
        pending[id] = resolve;
        window.webkit.messageHandlers.velmora.postMessage(JSON.stringify({id: id, name: name, args: args}));
      });
    },
    _resolve: function (id, result) {
      var resolve = pending[id];
      delete pending[id];
      if (resolve) resolve(result);
    }
  };
})();
)JS";

// Runs `f` on the main loop (at once when called there).
void on_main(std::function<void()> f) {
  // Kept on the heap because the main loop may run it later on another thread; the callback
  // deletes it after its one run, and G_SOURCE_REMOVE keeps it from being run again.
  auto* fn = new std::function<void()>(std::move(f));
  g_main_context_invoke(
      nullptr,
      [](gpointer data) -> gboolean {
        auto* call = static_cast<std::function<void()>*>(data);
        (*call)();
        delete call;
        return G_SOURCE_REMOVE;
      },
      fn);
}

// The toolkit sets the C locale from the user's environment, where
// std::tolower may change bytes of UTF-8 names; letters here are ASCII.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// "*.aaf" as a pattern that matches in any letter case: "*.[aA][aA][fF]".
std::string any_case(const std::string& pattern) {
  // Each letter becomes a bracket of its lower and upper case, and everything else is copied as it
  // is: "*.AAF" and "*.aaf" both give "*.[aA][aA][fF]".
  std::string out;
  for (char c : pattern) {
    const char low = ascii_lower(c);
    if (low >= 'a' && low <= 'z') {
      out += '[';
      out += low;
      out += static_cast<char>(low - 'a' + 'A');
      out += ']';
    } else {
      out += c;
    }
  }
  return out;
}

// Whether a file or folder name matches a pattern such as "*.fcpxmld", in
// any letter case.
bool name_matches(const std::string& name, const std::string& pattern) {
  // Only a leading '*' is a wildcard, matched as a suffix: "*.fcpxmld" matches "Cut.FCPXMLD"
  // because ".fcpxmld" ends both lowered names. Any other pattern must equal the whole name,
  // ignoring letter case, and any other wildcard character is compared literally.
  const auto lower = [](std::string text) {
    for (char& c : text) c = ascii_lower(c);
    return text;
  };
  if (!pattern.starts_with('*')) return lower(name) == lower(pattern);
  return lower(name).ends_with(lower(pattern.substr(1)));
}

// The open dialog's answer when a bundle was entered.
constexpr int BUNDLE_CHOSEN = 1;

// An empty path is never a folder, so an unset `folder` leaves the dialog where it would open
// anyway.
bool is_folder(const std::string& path) {
  return !path.empty() && g_file_test(path.c_str(), G_FILE_TEST_IS_DIR);
}

std::string error_json(const std::string& message) {
  return Json({{"ok", false}, {"error", message}}).dump(-1, ' ', true, Json::error_handler_t::replace);
}

}  // namespace

// Shared by the signal handlers, which receive it as their data pointer, and by the worker
// threads; the flags are read and written on the main loop.
struct Window::Impl {
  WindowOptions options;
  CallHandler handler;
  std::function<void()> before_close;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitWebContext* context = nullptr;
  WebKitUserContentManager* content = nullptr;
  // Set by the first finished load; from then on decide-policy refuses every navigation.
  bool loaded = false;
  // Set by the first close request, so a second one (the page's close and the title bar's) does
  // not run before_close twice.
  bool closing = false;
  // Set by the "destroy" signal; work queued on the main loop checks it because the window and
  // view are gone by then.
  bool destroyed = false;
  std::mutex mutex;  // guards dropped
  std::vector<std::string> dropped;
  // The calls served beside the main loop, whose work may wait on it.
  workers::Group workers;

  // With no thread to be had, serving the call fails as starting one does.
  void start_worker(std::function<void()> work) {
    // The exception reaches serve's or request_close's caller, the signal handler on the main
    // loop.
    if (!workers.start(std::move(work))) {
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    }
  }

  // A message that is not JSON gets no answer, so its promise stays pending. A missing id reads as
  // 0 and missing args as an empty array.
  void serve(const std::string& message) {
    Json request;
    try {
      request = Json::parse(message);
    } catch (const std::exception&) {
      return;
    }
    const auto id = request.value("id", 0LL);
    const std::string name = request.value("name", std::string());
    const Json args = request.contains("args") ? request.at("args") : Json::array();
    // Answered on the main loop without a worker; the lock is needed because the drag handler
    // rewrites `dropped`.
    if (name == "dropped_paths") {
      std::lock_guard<std::mutex> lock(mutex);
      resolve(id, Json(dropped).dump(-1, ' ', true, Json::error_handler_t::replace));
      return;
    }
    // Everything the call needs is captured by value, since the worker outlives the message.
    start_worker([this, id, name, args] {
      std::string result;
      try {
        result = handler(name, args.dump());
      } catch (const std::exception& e) {
        result = error_json(e.what());
      } catch (...) {
        result = error_json("unknown error");
      }
      resolve(id, result);
    });
  }

  // `result` is pasted into the script as a JavaScript expression, so it must be JSON text; the
  // handler's result is inserted unchanged.
  void resolve(long long id, const std::string& result) {
    eval("window.velmora._resolve(" + std::to_string(id) + ", " + result + ");");
  }

  // WebKit is used only from the main loop; the view may have been destroyed between the queuing
  // and the run, hence the check.
  void eval(const std::string& script) {
    on_main([this, script] {
      if (destroyed || !view) return;
      webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
    });
  }

  // Without before_close the window is destroyed at once. Otherwise a worker runs it, and the
  // window is destroyed on the main loop once it returns, even if it threw, unless it is already
  // gone.
  void request_close() {
    if (closing || destroyed) return;
    closing = true;
    if (!before_close) {
      gtk_widget_destroy(window);
      return;
    }
    start_worker([this] {
      try {
        before_close();
      } catch (...) {
      }
      on_main([this] {
        if (!destroyed) gtk_widget_destroy(window);
      });
    });
  }

  // Capturing `promise` and `f` by reference holds because future.get blocks this thread until the
  // main loop has set a value or an exception; an exception thrown by `f` is rethrown here in the
  // caller.
  template <class T>
  T on_main_and_wait(std::function<T()> f) {
    std::promise<T> promise;
    auto future = promise.get_future();
    on_main([&promise, &f] {
      try {
        promise.set_value(f());
      } catch (...) {
        promise.set_exception(std::current_exception());
      }
    });
    return future.get();
  }
};

// Fails rather than exiting when GTK cannot open a display.
bool Window::init(int& argc, char**& argv) { return gtk_init_check(&argc, &argv); }

Window::Window(const WindowOptions& options, CallHandler handler) : impl_(std::make_unique<Impl>()) {
  Impl* d = impl_.get();
  d->options = options;
  d->handler = std::move(handler);

  // A setting of the whole process, so it reaches every GTK window and dialog it shows, the file
  // dialogs among them.
  if (options.prefer_dark) {
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", TRUE, nullptr);
  }
  d->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(d->window), options.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(d->window), options.width, options.height);
  // Only the minimum size is given; GDK_HINT_MIN_SIZE tells GTK to read no other field of `hints`.
  GdkGeometry hints{};
  hints.min_width = options.min_width;
  hints.min_height = options.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(d->window), nullptr, &hints, GDK_HINT_MIN_SIZE);

  GdkRGBA background{};
  // Applied only when GDK parses the colour; the same colour then paints the window through CSS
  // and the view through webkit_web_view_set_background_color.
  const bool has_background = !options.background.empty() && gdk_rgba_parse(&background, options.background.c_str());
  if (has_background) {
    GtkCssProvider* css = gtk_css_provider_new();
    const std::string rule = "window { background-color: " + options.background + "; }";
    gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(d->window), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
  }

  d->context = webkit_web_context_new();
  d->content = webkit_user_content_manager_new();
  // Injected into the top frame at document start, so window.velmora exists before any script of
  // the page runs.
  webkit_user_content_manager_add_script(
      d->content, webkit_user_script_new(BRIDGE, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
  // The page posts JSON.stringify text, so the JavaScript value is read as a string; a value that
  // yields none is served as "", which fails to parse and is dropped.
  g_signal_connect(d->content, "script-message-received::velmora",
                   G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
                     JSCValue* value = webkit_javascript_result_get_js_value(result);
                     gchar* text = jsc_value_to_string(value);
                     static_cast<Impl*>(data)->serve(text ? text : "");
                     g_free(text);
                   }),
                   d);
  webkit_user_content_manager_register_script_message_handler(d->content, "velmora");

  // When a WebDriver session starts, its "create-web-view" returns this window's view, so the
  // session drives this page instead of opening a new one.
  if (options.automation) {
    webkit_web_context_set_automation_allowed(d->context, TRUE);
    g_signal_connect(d->context, "automation-started",
                     G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
                       WebKitApplicationInfo* info = webkit_application_info_new();
                       webkit_application_info_set_name(info, "Velmora");
                       webkit_automation_session_set_application_info(session, info);
                       webkit_application_info_unref(info);
                       g_signal_connect(session, "create-web-view",
                                        G_CALLBACK(+[](WebKitAutomationSession*, gpointer inner) -> WebKitWebView* {
                                          return static_cast<Impl*>(inner)->view;
                                        }),
                                        data);
                     }),
                     d);
  }
  // The view uses the context and content manager built above, so it has the bridge script and the
  // "velmora" handler.
  d->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", d->context, "user-content-manager",
                                         d->content, "is-controlled-by-automation", options.automation ? TRUE : FALSE,
                                         nullptr));
  if (has_background) webkit_web_view_set_background_color(d->view, &background);

  // Once the page has loaded, it stays: links, drops of files and scripts
  // cannot take the window elsewhere.
  g_signal_connect(d->view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                     if (event == WEBKIT_LOAD_FINISHED) static_cast<Impl*>(data)->loaded = true;
                   }),
                   d);
  // New-window actions are always ignored; navigation is allowed only until the page has loaded,
  // which lets the initial load_html through. FALSE leaves every other decision to WebKit.
  g_signal_connect(d->view, "decide-policy",
                   G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                  gpointer data) -> gboolean {
                     const bool navigation = type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION;
                     if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ||
                         (navigation && static_cast<Impl*>(data)->loaded)) {
                       webkit_policy_decision_ignore(decision);
                       return TRUE;
                     }
                     return FALSE;
                   }),
                   d);
  // The paths of dropped files, which the page asks for when it sees the
  // drop (the page itself only sees names).
  g_signal_connect(d->view, "drag-data-received",
                   G_CALLBACK(+[](GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData* selection, guint, guint,
                                  gpointer data) {
                     // Each drop replaces the list before the page asks for it; URIs that are not
                     // local files, for which g_filename_from_uri returns null, are skipped.
                     gchar** uris = gtk_selection_data_get_uris(selection);
                     if (!uris) return;
                     auto* self = static_cast<Impl*>(data);
                     std::lock_guard<std::mutex> lock(self->mutex);
                     self->dropped.clear();
                     for (gchar** uri = uris; *uri; ++uri) {
                       gchar* path = g_filename_from_uri(*uri, nullptr, nullptr);
                       if (path) self->dropped.emplace_back(path);
                       g_free(path);
                     }
                     g_strfreev(uris);
                   }),
                   d);
  // The page's window.close() goes through the same path as the title bar.
  g_signal_connect(d->view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer data) {
                     static_cast<Impl*>(data)->request_close();
                   }),
                   d);
  // TRUE stops GTK from destroying the window itself; request_close decides when.
  g_signal_connect(d->window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                     static_cast<Impl*>(data)->request_close();
                     return TRUE;
                   }),
                   d);
  // Clearing `view` makes queued evals do nothing, and quitting the loop lets run go on to join
  // the workers.
  g_signal_connect(d->window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto* self = static_cast<Impl*>(data);
                     self->destroyed = true;
                     self->view = nullptr;
                     gtk_main_quit();
                   }),
                   d);

  gtk_container_add(GTK_CONTAINER(d->window), GTK_WIDGET(d->view));
  // The HTML comes from a string, so "about:blank" stands as its base URI.
  webkit_web_view_load_html(d->view, options.html.c_str(), "about:blank");
  gtk_widget_show_all(d->window);
}

// Workers call the handler and use Impl, so they are joined before the references taken by the
// constructor are dropped.
Window::~Window() {
  impl_->workers.join();
  if (impl_->content) g_object_unref(impl_->content);
  if (impl_->context) g_object_unref(impl_->context);
}

void Window::eval(const std::string& script) { impl_->eval(script); }

std::vector<std::string> Window::open_file(const std::string& description, const std::vector<std::string>& patterns,
                                          const std::string& folder, const std::vector<std::string>& bundle_patterns) {
  Impl* d = impl_.get();
  // The calling thread blocks while the dialog runs its own loop on the main thread.
  return d->on_main_and_wait<std::vector<std::string>>([d, description, patterns, folder, bundle_patterns] {
    std::vector<std::string> chosen;
    if (d->destroyed) return chosen;
    // The toolkit's own dialog rather than the desktop portal's: only it
    // lets a bundle (a folder the editor writes as one document) be chosen
    // as a file instead of being entered.
    GtkWidget* dialog =
        gtk_file_chooser_dialog_new("Open", GTK_WINDOW(d->window), GTK_FILE_CHOOSER_ACTION_OPEN, "_Cancel",
                                    GTK_RESPONSE_CANCEL, "_Open", GTK_RESPONSE_ACCEPT, nullptr);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    // The filter's name lists the patterns as given, while the filter matches their any-case
    // forms: "Media" with "*.aaf" and "*.xml" is shown as "Media (*.aaf;*.xml)".
    if (!patterns.empty()) {
      GtkFileFilter* filter = gtk_file_filter_new();
      std::string name = description + " (";
      for (std::size_t i = 0; i < patterns.size(); ++i) {
        name += (i ? ";" : "") + patterns[i];
        gtk_file_filter_add_pattern(filter, any_case(patterns[i]).c_str());
      }
      gtk_file_filter_set_name(filter, (name + ")").c_str());
      gtk_file_chooser_add_filter(chooser, filter);
    }
    if (is_folder(folder)) gtk_file_chooser_set_current_folder(chooser, folder.c_str());

    // Entering a bundle (by a double click, by Open on it or by a typed
    // path) chooses it.
    struct Bundles {
      const std::vector<std::string>& patterns;
      std::string start;
      std::string chosen;
    } bundles{bundle_patterns, folder, {}};
    g_signal_connect(dialog, "current-folder-changed", G_CALLBACK(+[](GtkFileChooser* self, gpointer data) {
                       auto* b = static_cast<Bundles*>(data);
                       gchar* current = gtk_file_chooser_get_current_folder(self);
                       if (!current) return;
                       const std::string path = current;
                       g_free(current);
                       gchar* base = g_path_get_basename(path.c_str());
                       const std::string name = base ? base : "";
                       g_free(base);
                       if (path == b->start || !b->chosen.empty()) return;
                       for (const std::string& pattern : b->patterns) {
                         if (name_matches(name, pattern)) {
                           b->chosen = path;
                           // Not an "accept" response: the dialog would
                           // refuse that with no file selected.
                           gtk_dialog_response(GTK_DIALOG(self), BUNDLE_CHOSEN);
                           return;
                         }
                       }
                     }),
                     &bundles);
    // Returns BUNDLE_CHOSEN when a bundle was entered, a positive value that none of GTK's
    // negative response codes can equal.
    const int response = gtk_dialog_run(GTK_DIALOG(dialog));
    if (response == BUNDLE_CHOSEN) {
      chosen.push_back(bundles.chosen);
    } else if (response == GTK_RESPONSE_ACCEPT) {
      if (gchar* path = gtk_file_chooser_get_filename(chooser)) {
        // A file inside a bundle (a path typed into it) chooses the bundle.
        std::string file = path;
        g_free(path);
        // Walks up through every parent until "/" (or "." for a relative path); each matching
        // folder replaces `file`, so the outermost bundle wins: "/m/A.fcpxmld/Info.fcpxml" gives
        // "/m/A.fcpxmld".
        for (std::string up = file; !up.empty() && up != "/";) {
          gchar* parent = g_path_get_dirname(up.c_str());
          up = parent;
          g_free(parent);
          gchar* base = g_path_get_basename(up.c_str());
          const std::string name = base;
          g_free(base);
          const bool bundle = std::any_of(bundle_patterns.begin(), bundle_patterns.end(),
                                          [&](const std::string& p) { return name_matches(name, p); });
          if (bundle && is_folder(up)) file = up;
          if (up == "." || up == "/") break;
        }
        chosen.push_back(file);
      }
    }
    // Destroyed on every path out, after gtk_dialog_run has returned.
    gtk_widget_destroy(dialog);
    return chosen;
  });
}

std::string Window::save_file(const std::string& suggested, const std::string& folder) {
  Impl* d = impl_.get();
  return d->on_main_and_wait<std::string>([d, suggested, folder] {
    std::string chosen;
    if (d->destroyed) return chosen;
    // The save dialog is a native one, unlike the open dialog, as no bundle needs to be chosen
    // here; the overwrite confirmation is what asks before replacing a file.
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new("Save", GTK_WINDOW(d->window),
                                                               GTK_FILE_CHOOSER_ACTION_SAVE, "_Save", "_Cancel");
    gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(dialog), TRUE);
    if (is_folder(folder)) gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), folder.c_str());
    if (!suggested.empty()) gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(dialog), suggested.c_str());
    if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
      gchar* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
      if (path) chosen = path;
      g_free(path);
    }
    // A native dialog is a plain object, not a widget, so it is released with g_object_unref.
    g_object_unref(dialog);
    return chosen;
  });
}

// Read by request_close on the main loop, so it should be set before the window can be closed.
void Window::on_close(std::function<void()> before_close) { impl_->before_close = std::move(before_close); }

// The loop is not entered when the window was destroyed before run; joining afterwards means every
// page call and before_close has ended when run returns.
void Window::run() {
  if (!impl_->destroyed) gtk_main();
  impl_->workers.join();
}

}  // namespace velmora::webview
