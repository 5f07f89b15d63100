#include "shell/gtk/desktop_shell.h"

#include <fmt/format.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <sys/stat.h>
#include <webkit2/webkit2.h>

#include <condition_variable>
#include <csignal>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/files.h"
#include "base/log.h"
#include "shell/bridge.h"
#include "shell/content_policy.h"
#include "shell/embedded_assets.h"
#include "shell/gtk/page_message.h"
#include "shell/runtime_script.h"

namespace veltrano::shell::gtk {
namespace {

constexpr const char* kScheme = "app";
constexpr const char* kHost = "veltrano";
constexpr const char* kPageUri = "app://veltrano/";
constexpr const char* kMessageHandler = "veltrano";

// ---- version and environment workarounds ---------------------------------------------------
// Everything that exists only because of a particular WebKitGTK build or a particular
// environment lives here, so it can be dropped in one place when it is no longer needed.
void ApplyWorkarounds(WebKitSettings* settings) {
  // On an X server without a compositing manager (Xvfb, bare window managers) WebKitGTK
  // 2.4x/2.50 in accelerated compositing mode does not repaint the parts of the page that a
  // closed menu or another window uncovered: they stay in the window's background colour.
  // Drawing without hardware acceleration repaints them. Only such displays lose the GPU
  // path; composited desktops and Wayland keep it.
  if (!gdk_screen_is_composited(gdk_screen_get_default())) {
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
}

// ---- main-thread task queue -----------------------------------------------------------------

// Runs closures on the GTK main thread, in the order they were posted, from any thread. Once
// closed (the window has gone), posting fails and queued work is dropped.
class MainQueue {
 public:
  bool Post(std::function<void()> task) {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    tasks_.push_back(std::move(task));
    if (!scheduled_) {
      scheduled_ = true;
      g_idle_add_full(G_PRIORITY_DEFAULT, &MainQueue::Drain, this, nullptr);
    }
    return true;
  }

  void Close() {
    std::deque<std::function<void()>> dropped;
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
      dropped.swap(tasks_);
    }
    cv_.notify_all();
  }

  // Waits until done() holds or the queue is closed; returns done().
  bool WaitFor(const std::function<bool()>& done) {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return closed_ || done(); });
    return done();
  }

  // Wakes WaitFor after a task has changed what its predicate reads; the change must be made
  // under Lock().
  std::unique_lock<std::mutex> Lock() { return std::unique_lock(mutex_); }
  void NotifyAll() { cv_.notify_all(); }

 private:
  // Takes one task at a time, so that a task which spins a nested main loop (reading the
  // clipboard does) cannot let later tasks overtake the ones queued before them: this source
  // is busy while it runs, and the tasks wait their turn. Yields to GTK now and then so a
  // flood of events cannot starve drawing and input.
  static gboolean Drain(gpointer data) {
    auto* self = static_cast<MainQueue*>(data);
    for (int ran = 0; ran < 256; ++ran) {
      std::function<void()> task;
      {
        std::lock_guard lock(self->mutex_);
        if (self->tasks_.empty()) {
          self->scheduled_ = false;
          return G_SOURCE_REMOVE;
        }
        task = std::move(self->tasks_.front());
        self->tasks_.pop_front();
      }
      task();
    }
    return G_SOURCE_CONTINUE;
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> tasks_;
  bool scheduled_ = false;
  bool closed_ = false;
};

// ---- the context handed to the App -----------------------------------------------------------

class DesktopContext final : public Context {
 public:
  DesktopContext(const Bridge& bridge, GMainLoop* loop)
      : bridge_(bridge), loop_(loop), main_thread_(std::this_thread::get_id()) {}

  void Attach(GtkWindow* window, WebKitWebView* view) {
    window_ = window;
    view_ = view;
  }

  // The window has gone: nothing more reaches it.
  void Detach() {
    queue_.Close();
    window_ = nullptr;
    view_ = nullptr;
  }

  void SetPageReloadHook(std::function<void(Context&)> hook) { on_page_reload_ = std::move(hook); }

  // The page has started loading. Every load after the first replaces a page that was
  // running (a reload, or the restart after its web process died), so the hook runs then.
  // It may wait on servers (cancelling a query), so it runs off the main thread.
  void OnPageLoadStarted() {
    if (!page_loaded_before_) {
      page_loaded_before_ = true;
      return;
    }
    PageGone();
  }

  // The old page is gone for good (its process died): what it started ends now, whether
  // or not the page is loaded again.
  void PageGone() {
    if (!on_page_reload_) return;
    reload_hooks_.emplace_back([this] { on_page_reload_(*this); });
  }

  // Waits for the hooks still running; called once the main loop has ended.
  void JoinPageReloadHooks() {
    for (std::thread& hook : reload_hooks_) hook.join();
    reload_hooks_.clear();
  }

  void EmitEvent(std::string_view name, std::string json_data) override {
    // Always through the queue, even on the main thread, so events from every thread reach
    // the page in the order they were emitted.
    queue_.Post([this, script = EmitScript(name, json_data)] { Evaluate(script); });
  }

  void Quit() override {
    if (OnMainThread()) {
      g_main_loop_quit(loop_);
    } else {
      queue_.Post([this] { g_main_loop_quit(loop_); });
    }
  }

  void ExecScript(std::string script) override {
    if (OnMainThread()) {
      Evaluate(script);
    } else {
      queue_.Post([this, script = std::move(script)] { Evaluate(script); });
    }
  }

  Result<std::string> ClipboardText() override {
    if (OnMainThread()) return ReadClipboard();
    struct Answer {
      bool ready = false;
      std::string text;
    };
    auto answer = std::make_shared<Answer>();
    bool posted = queue_.Post([this, answer] {
      std::string text = ReadClipboard();
      auto lock = queue_.Lock();
      answer->text = std::move(text);
      answer->ready = true;
      lock.unlock();
      queue_.NotifyAll();
    });
    if (!posted || !queue_.WaitFor([&] { return answer->ready; })) {
      return Error("read clipboard: the window has closed");
    }
    auto lock = queue_.Lock();
    return std::move(answer->text);
  }

  std::string Platform() const override { return "linux"; }

  // A message the page posted to the "veltrano" handler: a bound call {id, method, args}, or
  // a window request {runtime: "toggleMaximise" | "drag"}.
  void OnMessage(const std::string& text) {
    if (view_ == nullptr || !ShowsOwnPage()) return;
    PageMessage message = DecodePageMessage(text);
    switch (message.kind) {
      case PageMessage::Kind::kIgnore:
        return;
      case PageMessage::Kind::kWindow:
        RunWindowRequest(message.window_request);
        return;
      case PageMessage::Kind::kReject:
        Evaluate(SettleScript(message.id, {CallOutcome::Kind::kBadArguments, message.error}));
        return;
      case PageMessage::Kind::kCall:
        break;
    }
    bridge_.CallAsync(std::move(message.method), std::move(message.args),
                      [this, id = message.id](CallOutcome outcome) {
                        queue_.Post([this, script = SettleScript(id, outcome)] { Evaluate(script); });
                      });
  }

  // Only the page we serve may reach the bound methods; a page from anywhere else (which the
  // navigation policy should never let in) is not answered.
  bool ShowsOwnPage() const {
    const char* uri = webkit_web_view_get_uri(view_);
    return uri != nullptr && g_str_has_prefix(uri, kPageUri);
  }

 private:
  bool OnMainThread() const { return std::this_thread::get_id() == main_thread_; }

  void Evaluate(const std::string& script) {
    if (view_ == nullptr) return;
    webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  }

  static std::string ReadClipboard() {
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    gchar* text = gtk_clipboard_wait_for_text(clipboard);
    if (text == nullptr) return {};  // empty, or holds no text
    std::string copy(text);
    g_free(text);
    return copy;
  }

  void RunWindowRequest(const std::string& request) {
    if (window_ == nullptr) return;
    if (request == "toggleMaximise") {
      if (gtk_window_is_maximized(window_)) {
        gtk_window_unmaximize(window_);
      } else {
        gtk_window_maximize(window_);
      }
    } else if (request == "drag") {
      GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
      GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
      if (pointer == nullptr) return;
      gint x = 0, y = 0;
      gdk_device_get_position(pointer, nullptr, &x, &y);
      gtk_window_begin_move_drag(window_, GDK_BUTTON_PRIMARY, x, y, GDK_CURRENT_TIME);
    }
  }

  const Bridge& bridge_;
  GMainLoop* loop_;
  const std::thread::id main_thread_;
  GtkWindow* window_ = nullptr;  // main thread only
  WebKitWebView* view_ = nullptr;
  MainQueue queue_;
  std::function<void(Context&)> on_page_reload_;
  bool page_loaded_before_ = false;          // main thread only
  std::vector<std::thread> reload_hooks_;  // main thread only
};

// ---- the page's files -----------------------------------------------------------------------

void FinishWithBytes(WebKitURISchemeRequest* request, const char* data, size_t size, guint status,
                     const char* reason, std::string_view content_type) {
  GInputStream* stream = g_memory_input_stream_new_from_data(data, static_cast<gssize>(size), nullptr);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  webkit_uri_scheme_response_set_status(response, status, reason);
  // The MIME type alone for WebKit's own sniffing; the full header carries the charset, so
  // the page's text is read as UTF-8 even where the document does not say so.
  std::string full_type(content_type);
  std::string mime = full_type.substr(0, full_type.find(';'));
  webkit_uri_scheme_response_set_content_type(response, mime.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Type", full_type.c_str());
  soup_message_headers_replace(headers, "Cache-Control", "no-cache");
  // The runtime arrives as a user script, which the policy does not govern, so the page's
  // own origin is the only script source.
  static const std::string kPolicy = ContentSecurityPolicy();
  soup_message_headers_replace(headers, "Content-Security-Policy", kPolicy.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

// Serves app://veltrano/<path> from the files compiled into the program; nothing is read
// from disk.
void OnAppRequest(WebKitURISchemeRequest* request, gpointer) {
  const EmbeddedFile* file = nullptr;
  std::string path;
  if (GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_NONE, nullptr)) {
    const char* host = g_uri_get_host(uri);
    if (host != nullptr && g_ascii_strcasecmp(host, kHost) == 0) {
      if (char* decoded = g_uri_unescape_string(g_uri_get_path(uri), "/")) {
        path = decoded;
        g_free(decoded);
        file = FindAsset(path);
      }
    }
    g_uri_unref(uri);
  }
  if (file == nullptr) {
    static constexpr char kNotFound[] = "404 page not found\n";
    FinishWithBytes(request, kNotFound, sizeof kNotFound - 1, 404, "Not Found", "text/plain; charset=utf-8");
    return;
  }
  FinishWithBytes(request, file->data, file->size, 200, "OK", ContentType(file->path));
}

// ---- signal handlers ------------------------------------------------------------------------

void OnScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* ctx = static_cast<DesktopContext*>(data);
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  // The runtime posts JSON text; anything else is read as the JSON of the value it is.
  char* text = jsc_value_is_string(value) ? jsc_value_to_string(value) : jsc_value_to_json(value, 0);
  if (text == nullptr) return;
  ctx->OnMessage(text);
  g_free(text);
}

// Where a download goes: a save dialog starting at the suggested name. Cancelling the
// dialog cancels the download, so nothing lands anywhere unasked.
gboolean OnDecideDestination(WebKitDownload* download, gchar* suggested_filename, gpointer) {
  WebKitWebView* view = webkit_download_get_web_view(download);
  GtkWidget* toplevel = view != nullptr ? gtk_widget_get_toplevel(GTK_WIDGET(view)) : nullptr;
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
      "Save file", GTK_IS_WINDOW(toplevel) ? GTK_WINDOW(toplevel) : nullptr, GTK_FILE_CHOOSER_ACTION_SAVE, "_Save",
      "_Cancel");
  GtkFileChooser* files = GTK_FILE_CHOOSER(chooser);
  gtk_file_chooser_set_do_overwrite_confirmation(files, TRUE);
  gtk_file_chooser_set_current_name(files, suggested_filename != nullptr ? suggested_filename : "download");
  if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(chooser)) == GTK_RESPONSE_ACCEPT) {
    char* uri = gtk_file_chooser_get_uri(files);
    // The dialog has asked before replacing a file.
    webkit_download_set_allow_overwrite(download, TRUE);
    webkit_download_set_destination(download, uri);
    g_free(uri);
  } else {
    webkit_download_cancel(download);
  }
  g_object_unref(chooser);
  return TRUE;
}

void OnDownloadStarted(WebKitWebContext*, WebKitDownload* download, gpointer) {
  g_signal_connect(download, "decide-destination", G_CALLBACK(OnDecideDestination), nullptr);
}

// The page stays ours: links to other places open in the user's browser, and any other
// navigation away from app://veltrano is refused, so no outside page ever runs with the bound
// methods at hand.
gboolean OnDecidePolicy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                        gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (uri == nullptr) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  const bool own = g_str_has_prefix(uri, kPageUri) || g_str_equal(uri, "about:blank");
  if (own && type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;  // default: use
  // The page's own data offered as a file (a table's CSV export) is a download, saved where
  // the user chooses (OnDecideDestination); it never replaces the page.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && g_str_has_prefix(uri, "blob:") &&
      g_str_has_prefix(uri + std::strlen("blob:"), kPageUri)) {
    webkit_policy_decision_download(decision);
    return TRUE;
  }
  webkit_policy_decision_ignore(decision);
  if (!own && webkit_navigation_action_is_user_gesture(action) &&
      (g_str_has_prefix(uri, "https://") || g_str_has_prefix(uri, "http://") || g_str_has_prefix(uri, "mailto:"))) {
    GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(view));
    GError* error = nullptr;
    if (!gtk_show_uri_on_window(GTK_IS_WINDOW(toplevel) ? GTK_WINDOW(toplevel) : nullptr, uri, GDK_CURRENT_TIME,
                                &error)) {
      g_clear_error(&error);
    }
  }
  return TRUE;
}

// The page runs in WebKit's web process. When that process dies (crashed, or killed for
// memory) the view is left blank; loading the page again starts a new one and the user is
// back on the connections list. Nothing the page keeps is lost: the saved data lives in the
// backend, and the web process holds nothing that was not already written there.
void OnWebProcessTerminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
  // Ending the view on purpose (the window closing) is no reason to start the page again.
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  static_cast<DesktopContext*>(data)->PageGone();
  const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "exceeded its memory limit";
  // A page that brings its process down every time it loads would otherwise reload for ever.
  static std::deque<gint64> recent;
  const gint64 now = g_get_monotonic_time();
  while (!recent.empty() && now - recent.front() > 60 * G_USEC_PER_SEC) recent.pop_front();
  if (recent.size() >= 5) {
    log::Printf("[Main] the page's web process {} again: not reloading (5 times within a minute)", why);
    return;
  }
  recent.push_back(now);
  log::Printf("[Main] the page's web process {}: reloading the page", why);
  webkit_web_view_load_uri(view, kPageUri);
}

void OnLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event == WEBKIT_LOAD_STARTED) static_cast<DesktopContext*>(data)->OnPageLoadStarted();
}

// The items of the web view's own right-click menu that the page keeps: the editing ones.
bool IsEditingAction(WebKitContextMenuAction action) {
  switch (action) {
    case WEBKIT_CONTEXT_MENU_ACTION_CUT:
    case WEBKIT_CONTEXT_MENU_ACTION_COPY:
    case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
    case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
      return true;
    default:
      return false;
  }
}

// The web view's own right-click menu is a browser's: Back, Forward, Stop, Reload, and a
// reload throws away every open tab. Only Cut, Copy, Paste and Select All stay, where WebKit
// offers them (selected or editable text); where none is left there is no menu at all.
gboolean OnContextMenu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer) {
  GList* items = g_list_copy(webkit_context_menu_get_items(menu));
  for (GList* it = items; it != nullptr; it = it->next) {
    auto* item = static_cast<WebKitContextMenuItem*>(it->data);
    if (!IsEditingAction(webkit_context_menu_item_get_stock_action(item))) webkit_context_menu_remove(menu, item);
  }
  g_list_free(items);
  return webkit_context_menu_get_n_items(menu) == 0 ? TRUE : FALSE;  // TRUE: show nothing
}

gboolean OnDeleteWindow(GtkWidget*, GdkEvent*, gpointer data) {
  static_cast<DesktopContext*>(data)->Quit();
  return TRUE;  // the window is destroyed after the main loop ends, not here
}

gboolean OnTerminationSignal(gpointer data) {
  static_cast<DesktopContext*>(data)->Quit();
  return G_SOURCE_CONTINUE;
}

// ---- the window -----------------------------------------------------------------------------

GdkModifierType ModifierMask(const std::vector<std::string>& modifiers) {
  unsigned mask = 0;
  for (const auto& name : modifiers) {
    if (name == "cmdorctrl" || name == "ctrl" || name == "control") mask |= GDK_CONTROL_MASK;
    else if (name == "shift") mask |= GDK_SHIFT_MASK;
    else if (name == "alt" || name == "option") mask |= GDK_MOD1_MASK;
    else if (name == "super" || name == "cmd") mask |= GDK_SUPER_MASK;
  }
  return static_cast<GdkModifierType>(mask);
}

void RunMenuAction(GtkMenuItem*, gpointer data) {
  const auto& action = *static_cast<std::function<void()>*>(data);
  if (action) action();
}

GtkWidget* BuildMenuBar(const std::vector<Submenu>& menu, GtkAccelGroup* accelerators) {
  GtkWidget* bar = gtk_menu_bar_new();
  for (const Submenu& submenu : menu) {
    GtkWidget* top = gtk_menu_item_new_with_label(submenu.label.c_str());
    GtkWidget* items = gtk_menu_new();
    gtk_menu_set_accel_group(GTK_MENU(items), accelerators);
    for (const MenuItem& item : submenu.items) {
      if (item.is_separator()) {
        gtk_menu_shell_append(GTK_MENU_SHELL(items), gtk_separator_menu_item_new());
        continue;
      }
      GtkWidget* entry = gtk_menu_item_new_with_label(item.label.c_str());
      g_signal_connect_data(entry, "activate", G_CALLBACK(RunMenuAction), new std::function<void()>(item.on_click),
                            [](gpointer data, GClosure*) { delete static_cast<std::function<void()>*>(data); },
                            GConnectFlags{});
      if (!item.accelerator.key.empty()) {
        guint key = gdk_keyval_from_name(item.accelerator.key.c_str());
        if (key != GDK_KEY_VoidSymbol) {
          gtk_widget_add_accelerator(entry, "activate", accelerators, gdk_keyval_to_lower(key),
                                     ModifierMask(item.accelerator.modifiers), GTK_ACCEL_VISIBLE);
        }
      }
      gtk_menu_shell_append(GTK_MENU_SHELL(items), entry);
    }
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), items);
    gtk_menu_shell_append(GTK_MENU_SHELL(bar), top);
  }
  return bar;
}

void AddStyle(GtkWidget* widget, const std::string& css) {
  GtkCssProvider* provider = gtk_css_provider_new();
  if (gtk_css_provider_load_from_data(provider, css.c_str(), -1, nullptr)) {
    gtk_style_context_add_provider(gtk_widget_get_style_context(widget), GTK_STYLE_PROVIDER(provider),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  }
  g_object_unref(provider);
}

void SetBackground(GtkWidget* window, GtkWidget* menu_bar, const Colour& colour) {
  AddStyle(window, fmt::format("window {{ background-color: rgba({}, {}, {}, {}); }}", colour.red, colour.green,
                               colour.blue, colour.alpha / 255.0));
  // The theme's menu bar is transparent; it keeps the theme's own background so its labels
  // stay readable whatever the window's colour.
  AddStyle(menu_bar, "menubar { background-color: @theme_bg_color; }");
}

// The web view's own storage (local storage keeps the page's theme and pane layout across
// restarts) lives in the data folder beside the program's other files. WebKitGTK keeps the
// local storage of the app://veltrano origin there like that of any web origin
// (localstorage/app_veltrano_0.localstorage), and a value written just before the window
// closes is on disk when the program has ended: nothing scheme-specific is needed.
Result<std::string> WebViewDataDir() {
  Result<std::string> home = files::HomeDir();
  if (!home) return Wrap("web view data folder", home.error());
  std::string dir = files::Join(files::Join(*home, ".veltrano"), "webview");
  if (Status made = files::MkdirAll(dir, 0700); !made) return Wrap("web view data folder", made.error());
  ::chmod(dir.c_str(), 0700);
  return dir;
}

WebKitWebView* CreateWebView(const std::string& data_dir, const Options& options, const Bridge& bridge,
                             DesktopContext* ctx) {
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", data_dir.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);

  // One page, served from memory and never navigated away from: WebKit's caches of earlier
  // resources and pages would only hold copies of what the program already keeps. The
  // document-viewer model turns the memory and disk caches off, which lowers the web
  // process's memory without changing what the page does.
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(context, kScheme, OnAppRequest, nullptr, nullptr);
  g_signal_connect(context, "download-started", G_CALLBACK(OnDownloadStarted), nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, (std::string("script-message-received::") + kMessageHandler).c_str(),
                   G_CALLBACK(OnScriptMessage), ctx);
  webkit_user_content_manager_register_script_message_handler(content, kMessageHandler);
  std::string runtime = BuildRuntimeScript(bridge, Transport::kWebKit);
  WebKitUserScript* script = webkit_user_script_new(runtime.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  for (const std::string& extra : options.extra_page_scripts) {
    WebKitUserScript* probe = webkit_user_script_new(extra.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, probe);
    webkit_user_script_unref(probe);
  }

  WebKitSettings* settings = webkit_settings_new();
  // The Edit menu's Cut and Copy run document.execCommand, which needs clipboard access.
  webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
  // Nothing goes back or forward, so there is no use for a page cache (which keeps whole
  // earlier documents alive).
  webkit_settings_set_enable_page_cache(settings, FALSE);
  // The page's console goes to standard output, where the smoke test reads it.
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
  ApplyWorkarounds(settings);

  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                            content, "settings", settings, nullptr));
  g_object_unref(settings);
  g_object_unref(content);
  g_object_unref(context);

  const Colour& c = options.background;
  GdkRGBA background{c.red / 255.0, c.green / 255.0, c.blue / 255.0, c.alpha / 255.0};
  webkit_web_view_set_background_color(view, &background);
  g_signal_connect(view, "decide-policy", G_CALLBACK(OnDecidePolicy), nullptr);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(OnWebProcessTerminated), ctx);
  g_signal_connect(view, "load-changed", G_CALLBACK(OnLoadChanged), ctx);
  g_signal_connect(view, "context-menu", G_CALLBACK(OnContextMenu), nullptr);
  return view;
}

}  // namespace

Status Run(const Options& options) {
  static const Bridge kNoMethods;
  const Bridge& bridge = options.bridge != nullptr ? *options.bridge : kNoMethods;

  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  // Deliberately never freed: bound calls and chat turns run on detached threads that may
  // still emit or settle after Run returns; they find a closed queue instead of freed memory.
  static DesktopContext* ctx = nullptr;
  ctx = new DesktopContext(bridge, loop);
  ctx->SetPageReloadHook(options.on_page_reload);

  // Catch the signals before anything slow, so that one arriving while the window is being
  // built still ends the program through shut-down (it is handled once the loop runs).
  const guint on_term = g_unix_signal_add(SIGTERM, OnTerminationSignal, ctx);
  const guint on_int = g_unix_signal_add(SIGINT, OnTerminationSignal, ctx);
  auto release_signals = [&] {
    g_source_remove(on_term);
    g_source_remove(on_int);
  };

  if (!gtk_init_check(nullptr, nullptr)) {
    release_signals();
    return Error("open window: cannot open the display");
  }
  Result<std::string> data_dir = WebViewDataDir();
  if (!data_dir) {
    release_signals();
    return data_dir.error();
  }

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), options.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), options.width, options.height);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  gtk_window_set_resizable(GTK_WINDOW(window), TRUE);

  GtkAccelGroup* accelerators = gtk_accel_group_new();
  gtk_window_add_accel_group(GTK_WINDOW(window), accelerators);
  GtkWidget* menu_bar = BuildMenuBar(options.menu, accelerators);
  g_object_unref(accelerators);
  SetBackground(window, menu_bar, options.background);

  WebKitWebView* view = CreateWebView(*data_dir, options, bridge, ctx);
  GtkWidget* layout = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_pack_start(GTK_BOX(layout), menu_bar, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(layout), GTK_WIDGET(view), TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(window), layout);

  ctx->Attach(GTK_WINDOW(window), view);
  g_signal_connect(window, "delete-event", G_CALLBACK(OnDeleteWindow), ctx);

  webkit_web_view_load_uri(view, kPageUri);
  gtk_widget_show_all(window);
  gtk_widget_grab_focus(GTK_WIDGET(view));

  std::thread startup([&options] {
    if (options.on_startup) options.on_startup(*ctx);
  });

  g_main_loop_run(loop);

  release_signals();
  ctx->Detach();
  gtk_widget_destroy(window);
  // Let the web view tell its processes to end before shut-down runs.
  for (int i = 0; i < 100 && g_main_context_iteration(nullptr, FALSE); ++i) {
  }

  // Shut-down never overlaps start-up (the store it closes may still be opening), nor a
  // page-reload hook still stopping turns.
  startup.join();
  ctx->JoinPageReloadHooks();
  if (options.on_shutdown) options.on_shutdown(*ctx);
  return Status();
}

}  // namespace veltrano::shell::gtk
