/*
 * Lets a worker thread block while the main thread shows a native save dialog. The request crosses
 * over through run_on_main_thread, and the answer comes back through a promise whose future the
 * worker polls. In between, a PendingDialog carries the callback from the showing of the dialog to
 * its response.
 */
#include "save_dialog.hpp"

#include <chrono>
#include <future>

#include "main_thread.hpp"

namespace vindle::desktop {

using vindle_core::fail;

namespace {

// How often a waiting worker checks that the main loop still runs.
constexpr auto LOOP_CHECK = std::chrono::milliseconds(100);

// State of one open dialog, made when it is shown and deleted in its response handler.
struct PendingDialog {
  GtkFileChooserNative* dialog;
  std::function<void(SaveChoice)> done;
};

// Accepting gives the path, or a failure when GTK has no local path for the choice; another
// response keeps the empty optional, which means cancelled.
void on_save_dialog_response(GtkNativeDialog* native, gint response, gpointer data) {
  auto* pending = static_cast<PendingDialog*>(data);
  SaveChoice choice = std::optional<std::filesystem::path>();
  if (response == GTK_RESPONSE_ACCEPT) {
    gchar* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(native));
    if (path) {
      choice = std::optional<std::filesystem::path>(path);
      g_free(path);
    } else {
      choice = fail("the chosen location is not a file on this computer");
    }
  }
  // Moved out first, because pending is deleted before the callback runs.
  auto done = std::move(pending->done);
  // The dialog is still being taken down while it reports; let it go once that is over.
  g_idle_add(
      [](gpointer dialog) {
        g_object_unref(dialog);
        return G_SOURCE_REMOVE;
      },
      pending->dialog);
  delete pending;
  done(std::move(choice));
}

}  // namespace

std::string save_folder(const char* documents, const std::string& home) {
  if (documents && g_file_test(documents, G_FILE_TEST_IS_DIR)) return documents;
  return home;
}

std::string save_folder() { return save_folder(g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS), g_get_home_dir()); }

namespace {

// Main thread: opens the dialog (over parent when given) and returns at once; done gets the
// choice on the main thread once the user has answered.
void show_save_dialog(GtkWindow* parent, const std::string& proposed_name, const FileFilter& filter,
                      std::function<void(SaveChoice)> done) {
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(nullptr, parent, GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  gtk_file_chooser_set_current_folder(chooser, save_folder().c_str());
  gtk_file_chooser_set_current_name(chooser, proposed_name.c_str());
  GtkFileFilter* file_filter = gtk_file_filter_new();
  gtk_file_filter_set_name(file_filter, filter.name.c_str());
  // An extension of "txt" gives the pattern "*.txt"; nothing here adds it to the name the user
  // types.
  gtk_file_filter_add_pattern(file_filter, ("*." + filter.extension).c_str());
  gtk_file_chooser_add_filter(chooser, file_filter);  // takes the floating reference
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), parent != nullptr);
  auto* pending = new PendingDialog{dialog, std::move(done)};
  g_signal_connect(dialog, "response", G_CALLBACK(on_save_dialog_response), pending);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace

SaveChoice GtkSaveDialog::ask_save_path(const std::string& default_name, const FileFilter& filter) {
  // Waiting there would block the very loop that has to show the dialog and deliver its response.
  if (on_main_thread()) return fail("the save dialog cannot be awaited on the main thread");
  if (!host_->loop_running.load()) return fail("the save dialog needs the program's window, which is not open");
  auto answer = std::make_shared<std::promise<SaveChoice>>();
  std::future<SaveChoice> choice = answer->get_future();
  // Everything is captured by value or shared ownership: the worker may give up while the dialog
  // is still open, and a late answer must still find its promise.
  run_on_main_thread([answer, host = host_, default_name, filter] {
    show_save_dialog(host->parent ? host->parent() : nullptr, default_name, filter,
                     [answer](SaveChoice result) { answer->set_value(std::move(result)); });
  });
  // Once the loop stops no response can come, so an unlimited wait could hang the worker.
  while (choice.wait_for(LOOP_CHECK) != std::future_status::ready) {
    if (!host_->loop_running.load()) return fail("the program is closing");
  }
  return choice.get();
}

}  // namespace vindle::desktop
