// The window module: everything of the program that needs GTK, behind the
// table of apps/desktop/shell.h. Only its entry is exported.
#include <gio/gio.h>
#include <gtk/gtk.h>

#include <future>

#include "apps/desktop/gtk/window.h"
#include "apps/desktop/shell.h"

namespace tarvo::gtk {

namespace {

namespace fs = std::filesystem;

// gtk_init_check reports a missing display by returning false instead of ending the process, so
// the program can still print its own message. It takes argc and argv by pointer because GTK
// removes the options it recognises.
bool init(int* argc, char*** argv, const char* program, const char* product) {
  if (!gtk_init_check(argc, argv)) return false;
  gtk_widget_set_default_direction(GTK_TEXT_DIR_RTL);
  g_set_prgname(program);
  g_set_application_name(product);
  return true;
}

void run() { gtk_main(); }

// G_SOURCE_REMOVE makes the idle source run once; a source that stayed would also end the next
// main loop.
gboolean quit_main_loop(gpointer) {
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

// The stop watcher calls this from its own thread, where GTK must not be touched. g_idle_add may
// be called from any thread and hands the quit to the main loop.
void quit() { g_idle_add(quit_main_loop, nullptr); }

int run_box(const std::string& title, const std::string& text, bool yes_no) {
  gtk_widget_set_default_direction(GTK_TEXT_DIR_RTL);
  // The text goes in as an argument of "%s", so a percent sign in a path or an error message is
  // shown as it stands.
  GtkWidget* dlg = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                          GTK_BUTTONS_NONE, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(dlg), title.c_str());
  gtk_window_set_keep_above(GTK_WINDOW(dlg), TRUE);
  gtk_window_set_position(GTK_WINDOW(dlg), GTK_WIN_POS_CENTER);
  if (yes_no) {
    gtk_dialog_add_buttons(GTK_DIALOG(dlg), "نعم", GTK_RESPONSE_YES, "لا", GTK_RESPONSE_NO,
                           nullptr);
  } else {
    gtk_dialog_add_button(GTK_DIALOG(dlg), "موافق", GTK_RESPONSE_OK);
  }
  gtk_window_present(GTK_WINDOW(dlg));
  int r = gtk_dialog_run(GTK_DIALOG(dlg));
  // The events still pending are worked off after the destroy, so the box leaves the screen even
  // when no main loop runs next.
  gtk_widget_destroy(dlg);
  while (gtk_events_pending()) gtk_main_iteration();
  return r;
}

// Closing the box without a button gives another response than YES, so it counts as no.
bool ask_yes_no(const std::string& title, const std::string& text) {
  return run_box(title, text, true) == GTK_RESPONSE_YES;
}

void show_error(const std::string& title, const std::string& text) { run_box(title, text, false); }

std::expected<void, std::string> launch_uri(const std::string& uri) {
  GError* err = nullptr;
  if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &err)) return {};
  std::string text = err ? err->message : "no default handler";
  if (err) g_error_free(err);
  return std::unexpected(text);
}

std::expected<std::string, std::string> file_uri(const fs::path& path) {
  GError* err = nullptr;
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, &err);
  if (!uri) {
    std::string text = err ? err->message : "invalid path";
    if (err) g_error_free(err);
    return std::unexpected(text);
  }
  std::string out = uri;
  g_free(uri);
  return out;
}

// Lives on the stack of pick_folder, which waits for `done` and so keeps the job alive while the
// picker uses it.
struct PickJob {
  std::string title;
  std::promise<std::optional<fs::path>> done;
};

gboolean run_picker(gpointer data) {
  auto* job = static_cast<PickJob*>(data);
  GtkFileChooserNative* dlg = gtk_file_chooser_native_new(
      job->title.c_str(), nullptr, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
  std::optional<fs::path> out;
  if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(dlg)) == GTK_RESPONSE_ACCEPT) {
    gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dlg));
    if (name) {
      out = fs::path(name);
      g_free(name);
    }
  }
  g_object_unref(dlg);
  // The last use of the job: once the value is set, pick_folder may return and the job is gone. A
  // cancelled picker sends nullopt, so the waiting caller wakes too.
  job->done.set_value(std::move(out));
  return G_SOURCE_REMOVE;
}

std::optional<fs::path> pick_folder(const std::string& title) {
  PickJob job{title, {}};
  auto answer = job.done.get_future();
  // If this thread can take the default context, the picker runs inside this call; otherwise it is
  // queued for the main loop and the get() below blocks until the user answers.
  g_main_context_invoke(nullptr, run_picker, &job);
  return answer.get();
}

const shell::Module kModule{
    .version = shell::kVersion,
    .init = init,
    .open_main_window = open_main_window,
    .run = run,
    .quit = quit,
    .ask_yes_no = ask_yes_no,
    .show_error = show_error,
    .launch_uri = launch_uri,
    .file_uri = file_uri,
    .pick_folder = pick_folder,
};

}  // namespace

}  // namespace tarvo::gtk

extern "C" __attribute__((visibility("default"))) const tarvo::shell::Module* tarvo_shell_module() {
  return &tarvo::gtk::kModule;
}
