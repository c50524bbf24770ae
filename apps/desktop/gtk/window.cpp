// The main window: a GTK window with a WebKitGTK view on the program's
// embedded page (see apps/desktop/window.h for what the view allows).
#include "apps/desktop/gtk/window.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <fstream>

#include <nlohmann/json.hpp>

namespace tarvo::gtk {

namespace fs = std::filesystem;
using namespace window;

namespace {

// The desktop's configured folder comes first, then Downloads under HOME: with HOME=/home/a that
// is /home/a/Downloads. Either counts only if it is a directory already; nothing is created here.
// The error_code form of is_directory keeps a failed lookup from throwing inside a GTK callback.
std::optional<fs::path> downloads_folder() {
  std::error_code ec;
  if (const gchar* d = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD)) {
    if (fs::is_directory(d, ec)) return fs::path(d);
  }
  if (const char* home = std::getenv("HOME"); home && *home) {
    fs::path p = fs::path(home) / "Downloads";
    if (fs::is_directory(p, ec)) return p;
  }
  return std::nullopt;
}

// The program's page, for the scheme's requests; set once, before the view.
shell::Pages g_pages;

// Sent with status 404 when no page source is set or the source has nothing for the path.
constexpr const char* kMissingPage =
    "<!doctype html><html lang=\"ar\" dir=\"rtl\"><head><meta charset=\"utf-8\">"
    "<title>تارفو زيميل</title></head><body style=\"font-family:sans-serif;padding:2em\">"
    "<h1>ملفات الواجهة مش موجودة في النسخة دي من البرنامج.</h1>"
    "<p>النسخة دي اتبنت من غير الواجهة. ابني الواجهة (web/build.sh) وبعدين ابني البرنامج تاني.</p>"
    "<p dir=\"ltr\">Tarvo Zemil: the app files are not available in this build.</p>"
    "</body></html>";

void answer(WebKitURISchemeRequest* req, std::string bytes, const std::string& type,
            const std::optional<std::string>& csp, int status) {
  // g_bytes_new copies the data, so the stream stays readable after `bytes` is destroyed at the
  // end of this function.
  GBytes* b = g_bytes_new(bytes.data(), bytes.size());
  GInputStream* in = g_memory_input_stream_new_from_bytes(b);
  WebKitURISchemeResponse* res =
      webkit_uri_scheme_response_new(in, static_cast<gint64>(bytes.size()));
  webkit_uri_scheme_response_set_status(res, static_cast<guint>(status), nullptr);
  webkit_uri_scheme_response_set_content_type(res, type.c_str());
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // The headers given here replace the response's own, so the type goes in
  // them too: under nosniff a stylesheet without one is dropped.
  soup_message_headers_append(h, "Content-Type", type.c_str());
  // The content type is taken as declared and never guessed, so each caller has to pass the right
  // one.
  soup_message_headers_append(h, "X-Content-Type-Options", "nosniff");
  // Keeps answers out of the cache, so a later run with other embedded files does not show old
  // ones.
  soup_message_headers_append(h, "Cache-Control", "no-store");
  if (csp) soup_message_headers_append(h, "Content-Security-Policy", csp->c_str());
  webkit_uri_scheme_response_set_http_headers(res, h);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(req, res);
  // These drop only this function's own references; the request holds what it still needs to read.
  g_object_unref(res);
  g_object_unref(in);
  g_bytes_unref(b);
}

// Runs for every request on the scheme, the page's scripts, styles and fonts as well as the page
// itself. The address is checked here again because on_decide_policy sees navigations, not those
// subresources.
void on_scheme_request(WebKitURISchemeRequest* req, gpointer) {
  const gchar* uri = webkit_uri_scheme_request_get_uri(req);
  if (!uri || !allow_navigation(uri)) {
    answer(req, "not found", "text/plain", std::nullopt, 404);
    return;
  }
  const gchar* path = webkit_uri_scheme_request_get_path(req);
  // A missing path is asked for as "/". An unset g_pages gives nullopt and so ends in the missing
  // page below, not in a call of an empty function.
  auto a = g_pages ? g_pages(path ? path : "/") : std::nullopt;
  if (!a) {
    answer(req, kMissingPage, "text/html", std::string(assets::kContentSecurityPolicy), 404);
    return;
  }
  answer(req, std::move(a->bytes), a->content_type, a->csp, 200);
}

// TRUE tells WebKit the decision is made here; FALSE leaves it to WebKit's default handling. New
// windows are refused whatever their address, navigations only when allow_navigation rejects the
// address or there is none. Response decisions fall through to the default.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
    WebKitURIRequest* r = webkit_navigation_action_get_request(action);
    const gchar* uri = webkit_uri_request_get_uri(r);
    if (!uri || !allow_navigation(uri)) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  return FALSE;
}

// Returning null gives WebKit no view to open, so a script's window.open yields no window either.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer) {
  auto folder = downloads_folder();
  if (!folder) return FALSE;  // WebKit keeps its own destination
  fs::path dest = download_destination(*folder, suggested ? suggested : "");
  // The destination is set as a file URI, which also escapes spaces and Arabic letters in the file
  // name. If the conversion fails, FALSE leaves the choice to WebKit.
  gchar* uri = g_filename_to_uri(dest.c_str(), nullptr, nullptr);
  if (!uri) return FALSE;
  webkit_download_set_destination(download, uri);
  g_free(uri);
  return TRUE;
}

// The destination signal belongs to the single download, not to the context, so it is connected
// anew for each one.
void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
}

// The smoke test's probe (TARVO_SMOKE_REPORT=<file>): once the page has
// settled it records whether the boot record is in place, whether the page
// reached the API and rendered, and a snapshot of the view, then quits.
// TARVO_SMOKE_LINES (a JSON array of texts) first covers the page with those
// texts, one a row in the page's own font, and records each row's box, so a
// test can read how the window draws them.
struct Smoke {
  // Path of the report; the snapshot is written beside it with ".png" added, so out.json gets
  // out.json.png.
  std::string report;
  std::string lines;
  // Borrowed: the window owns the view.
  WebKitWebView* view = nullptr;
  // One JSON text, filled by on_smoke_js and kept until the snapshot is done.
  std::string result;
};

// The stream is a temporary, so the file is flushed and closed at the end of that statement,
// before the main loop is told to quit.
void smoke_finish(Smoke* s) {
  std::ofstream(s->report) << s->result << "\n";
  gtk_main_quit();
}

// A snapshot that fails gives a null surface; the report is still written and the program still
// quits, so a test does not wait for nothing.
void on_snapshot(GObject* obj, GAsyncResult* res, gpointer data) {
  auto* s = static_cast<Smoke*>(data);
  cairo_surface_t* surf = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(obj), res, nullptr);
  if (surf) {
    cairo_surface_write_to_png(surf, (s->report + ".png").c_str());
    cairo_surface_destroy(surf);
  }
  smoke_finish(s);
}

void on_smoke_js(GObject* obj, GAsyncResult* res, gpointer data) {
  auto* s = static_cast<Smoke*>(data);
  GError* err = nullptr;
  JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(obj), res, &err);
  if (v) {
    gchar* text = jsc_value_to_string(v);
    // The script returns the string from JSON.stringify, so its text is the report as it stands.
    s->result = text ? text : "";
    g_free(text);
    g_object_unref(v);
  } else {
    // dump() adds the quotes and escapes the message: one reading a "b" becomes {"error":"a
    // \"b\""}, so the report stays valid JSON.
    s->result = std::string("{\"error\":") + nlohmann::json(err ? err->message : "?").dump() + "}";
    if (err) g_error_free(err);
  }
  webkit_web_view_get_snapshot(s->view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE,
                               nullptr, on_snapshot, s);
}

gboolean smoke_probe(gpointer data) {
  auto* s = static_cast<Smoke*>(data);
  // The text is the body of an async function, which is why it can use await and return, and
  // `lines` is its argument. Health is the HTTP status, or -1 when the fetch throws. `reassigned`
  // is true when the attempted assignment left the boot record in place. Text tops more than 8 px
  // apart count as separate lines: 10, 12 and 60 make two. The wait before measuring ends after
  // two animation frames or one second, whichever comes first, so a window that draws no frames
  // cannot hold it up.
  static const char* js = R"JS(
    const b = window.__TARVO_BOOT__;
    let health = 0;
    try { health = (await fetch(b.apiBase + '/api/health')).status; } catch (e) { health = -1; }
    const names = performance.getEntriesByType('resource').map(e => e.name);
    let rows = [];
    if (lines) {
      const texts = JSON.parse(lines);
      const sheet = document.createElement('div');
      sheet.dir = 'rtl';
      sheet.style.cssText = 'position:fixed;inset:0;z-index:2147483647;background:#fff;color:#000;' +
        'padding:16px 32px;font:600 48px/1.5 var(--font-sans)';
      // A text alone is a span in the sheet's large face. {text, tag, class,
      // style, in, width} is drawn as the page draws it: that element with
      // the page's classes and inline style in the page's own size, inside a
      // box of class `in` when given, the width set on that box (or on the
      // element).
      const items = [];
      for (const entry of texts) {
        const row = document.createElement('div');
        const item = typeof entry === 'string' ? { text: entry } : entry;
        const el = Object.assign(document.createElement(item.tag || 'span'), { textContent: item.text });
        let box = el;
        if (item.class !== undefined) {
          el.className = item.class;
          if (item.style) el.style.cssText = item.style;
          row.style.cssText = 'font:400 var(--text-md)/1.5 var(--font-sans);padding-block:8px';
        }
        if (item.in) {
          box = Object.assign(document.createElement('div'), { className: item.in });
          box.append(el);
        }
        if (item.width) box.style.width = item.width + 'px';
        row.append(box);
        sheet.append(row);
        items.push({ row, box, el });
      }
      document.body.append(sheet);
      const all = texts.map(e => (typeof e === 'string' ? e : e.text)).join('');
      for (const w of [400, 500, 600, 700]) await document.fonts.load(w + ' 48px "IBM Plex Sans Arabic"', all);
      await document.fonts.ready;
      await new Promise(r => { requestAnimationFrame(() => requestAnimationFrame(r)); setTimeout(r, 1000); });
      // The text's own columns and the whole row's height (marks reach above
      // the text's box), the lines its text takes, and whether the text
      // stays inside its box.
      rows = items.map(({ row, box, el }) => {
        const t = el.getBoundingClientRect(), l = row.getBoundingClientRect(), b = box.getBoundingClientRect();
        const range = document.createRange();
        range.selectNodeContents(el);
        const tops = [...range.getClientRects()].filter(c => c.width > 0).map(c => c.top).sort((x, y) => x - y);
        const lines = tops.filter((top, i) => i === 0 || top - tops[i - 1] > 8).length;
        const r = range.getBoundingClientRect();
        const inside = r.left >= b.left - 0.5 && r.right <= b.right + 0.5 && el.scrollWidth <= el.clientWidth + 0.5;
        return [t.left, l.top, t.width, l.height, lines, inside];
      });
    }
    return JSON.stringify({
      rows,
      boot: typeof b === 'object' && Object.isFrozen(b),
      reassigned: (() => { try { window.__TARVO_BOOT__ = 1; } catch (e) {} return window.__TARVO_BOOT__ === b; })(),
      origin: location.origin, title: document.title,
      rendered: (document.getElementById('root') || {childElementCount: 0}).childElementCount > 0,
      health, pageCalledApi: names.some(n => n.startsWith(b.apiBase + '/api/')),
      styled: document.styleSheets.length > 0 &&
        [...document.styleSheets].every(x => { try { return x.cssRules.length > 0; } catch (e) { return false; } }) &&
        getComputedStyle(document.body).fontFamily.includes('IBM Plex Sans Arabic'),
    });
  )JS";
  // A dictionary of names to values: the key "lines" becomes the variable of that name in the
  // script. Passing the texts this way needs no quoting, as pasting them into the source would.
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&args, "{sv}", "lines", g_variant_new_string(s->lines.c_str()));
  // The -1 means the source ends at its null byte. The null world name runs it in the page's own
  // script world, where window.__TARVO_BOOT__ and the page's globals can be seen.
  webkit_web_view_call_async_javascript_function(s->view, js, -1, g_variant_builder_end(&args),
                                                 nullptr, nullptr, nullptr, on_smoke_js, s);
  return G_SOURCE_REMOVE;
}

// A finished load does not mean a rendered page: scripts may still be calling the API. The probe
// therefore waits another 3000 ms, on a timer so that the main loop keeps serving the page
// meanwhile.
void on_load_changed(WebKitWebView*, WebKitLoadEvent ev, gpointer data) {
  if (ev == WEBKIT_LOAD_FINISHED) g_timeout_add(3000, smoke_probe, data);
}

// The function-local static runs the set-up on the first call only, so the scheme and the download
// signal are registered once on the default context and later calls get the same pointer.
WebKitWebContext* shell_context() {
  static WebKitWebContext* ctx = [] {
    WebKitWebContext* c = webkit_web_context_get_default();
    webkit_web_context_register_uri_scheme(c, std::string(kScheme).c_str(), on_scheme_request,
                                           nullptr, nullptr);
    WebKitSecurityManager* sm = webkit_web_context_get_security_manager(c);
    // Marked secure, the page counts as a secure context and gets the web features reserved for
    // one. Marked CORS enabled, the scheme can be the target of requests made in CORS mode, such
    // as module scripts and fonts.
    webkit_security_manager_register_uri_scheme_as_secure(sm, std::string(kScheme).c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(sm, std::string(kScheme).c_str());
    g_signal_connect(c, "download-started", G_CALLBACK(on_download_started), nullptr);
    return c;
  }();
  return ctx;
}

}  // namespace

// The order matters: the page source, the scheme and the boot script have to be in place before
// the view loads its first address. The text in the error result ends up in the caller's startup
// failure. GTK objects are used throughout, so this belongs on the main thread.
std::expected<void, std::string> open_main_window(const BootRecord& boot, shell::Pages pages) {
  g_pages = std::move(pages);
  // Under full hinting, the default where no desktop sets it (a bare X
  // session, Xvfb), WebKit rounds every glyph's advance to whole pixels: an
  // Arabic word grows a pixel a letter, its last letter's tail covers the
  // space after it, and lines wrap where the page's browser keeps them whole.
  // Slight hinting keeps the font's own advances, as chromium lays them out.
  g_object_set(gtk_settings_get_default(), "gtk-xft-hintstyle", "hintslight", nullptr);
  shell_context();
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  const std::string source = boot_script(boot);
  // The boot record carries the API token, so the script is limited to addresses under the
  // program's own origin, and below to the top frame; a page or frame from elsewhere does not
  // receive it.
  const std::string allow = std::string(kOrigin) + "/*";
  // WebKit reads the list up to the null entry.
  const gchar* allow_list[] = {allow.c_str(), nullptr};
  // Injection at document start puts the record in place before any script of the page runs, so
  // the page can read it from its first line.
  WebKitUserScript* script = webkit_user_script_new(
      source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
  webkit_user_content_manager_add_script(ucm, script);
  // The manager holds its own reference to the script.
  webkit_user_script_unref(script);

  // The content manager can only be given while the view is being constructed, so it is built and
  // filled first.
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", ucm,
                                            "web-context", shell_context(), nullptr));
  // The view keeps the manager alive from here on.
  g_object_unref(ucm);
  if (!view) return std::unexpected(std::string("the web view could not be created"));
  WebKitSettings* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view));
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
  // Connected before the load below, so the first navigation passes the same check as later ones.
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);

  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (!win) return std::unexpected(std::string("the window could not be created"));
  gtk_widget_set_name(win, "main");
  gtk_window_set_title(GTK_WINDOW(win), std::string(kTitle).c_str());
  gtk_window_set_default_size(GTK_WINDOW(win), 1280, 800);
  // GDK reads only the fields named by the flags, here the minimum size. The window opens at 1280
  // by 800 and can be shrunk to 1024 by 680.
  GdkGeometry g{};
  g.min_width = 1024;
  g.min_height = 680;
  gtk_window_set_geometry_hints(GTK_WINDOW(win), nullptr, &g, GDK_HINT_MIN_SIZE);
  gtk_window_set_position(GTK_WINDOW(win), GTK_WIN_POS_CENTER);
  gtk_container_add(GTK_CONTAINER(win), view);
  // Closing the window destroys it, which ends the main loop; run() then returns and main goes on
  // to its orderly stop.
  g_signal_connect(win, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  // An unset or empty variable leaves the probe out, and the window then runs until it is closed
  // or stopped.
  if (const char* report = std::getenv("TARVO_SMOKE_REPORT"); report && *report) {
    const char* lines = std::getenv("TARVO_SMOKE_LINES");
    // Allocated on the heap because the timer and the asynchronous callbacks use it long after
    // this function has returned. The signal is connected before the load starts, so its finish
    // cannot be missed.
    auto* s = new Smoke{report, lines ? lines : "", WEBKIT_WEB_VIEW(view), {}};
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), s);
  }

  // This only starts the load; the request is answered by on_scheme_request once the main loop
  // runs. Success here therefore means the window exists, not that the page was found.
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), (std::string(kOrigin) + "/index.html").c_str());
  gtk_widget_show_all(win);
  return {};
}

}  // namespace tarvo::gtk
