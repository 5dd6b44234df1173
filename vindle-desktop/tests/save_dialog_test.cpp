/*
 * Drives the GTK save dialog from both sides: a worker thread blocks in ask_save_path while the
 * test's own thread turns the main loop, finds the chooser among the top-level windows and answers
 * it as a user would. The worker's result comes back through a future, which is polled between
 * turns because blocking on it would stop the loop that the dialog needs. The tests cover a chosen
 * path, a cancel, the starting folder, a call from the main thread and a loop that ends during the
 * wait.
 */
#include "save_dialog.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <string>

#include "session_support.hpp"
#include "vindle_testing/temp_folder.hpp"

namespace vindle::desktop {
namespace {

using testing::turn_until;
namespace fs = std::filesystem;

class SaveDialogTest : public ::testing::Test {
 protected:

  // The open file chooser, as a person would see it.
  static GtkFileChooser* open_chooser() {
    // Stays null while no chooser is mapped, so callers poll this until the dialog is on screen.
    GtkFileChooser* found = nullptr;
    GList* windows = gtk_window_list_toplevels();
    for (GList* at = windows; at; at = at->next) {
      if (GTK_IS_FILE_CHOOSER_DIALOG(at->data) && gtk_widget_get_mapped(GTK_WIDGET(at->data))) {
        found = GTK_FILE_CHOOSER(at->data);
      }
    }
    // Frees the list alone; the windows in it still belong to GTK.
    g_list_free(windows);
    return found;
  }

  static std::string current_folder(GtkFileChooser* chooser) {
    // GTK hands over an allocated string, or null when the chooser has no current local folder,
    // which becomes "" here.
    gchar* folder = gtk_file_chooser_get_current_folder(chooser);
    std::string path = folder ? folder : "";
    g_free(folder);
    return path;
  }

  // No real loop runs in these tests, so the flag is set by hand; with it false, ask_save_path
  // refuses to show a dialog.
  SaveDialogTest() { host_->loop_running = true; }

  std::future<SaveChoice> ask_from_worker(const char* name) {
    // The async policy forces a second thread. A deferred call would never become ready under
    // wait_for, and get() would run it on the test's thread.
    return std::async(std::launch::async, [this, name] { return dialog_.ask_save_path(name, filter_); });
  }

  // Shared with dialog_ and declared before it, since members are built in order; a test flips the
  // flag here to act on the dialog.
  std::shared_ptr<DialogHost> host_ = std::make_shared<DialogHost>();
  GtkSaveDialog dialog_{host_};
  const FileFilter filter_{"Auravindle config", "json"};

  vindle_test::TempFolder temp_;
  // A reference into temp_, which must therefore be declared first.
  const std::string& folder_ = temp_.path();
};

TEST_F(SaveDialogTest, AWorkerGetsThePathChosenOnTheMainThread) {
  auto choice = ask_from_worker("auravindle-config.json");
  GtkFileChooser* chooser = nullptr;
  ASSERT_TRUE(turn_until([&] { return (chooser = open_chooser()) != nullptr; }));
  gchar* proposed = gtk_file_chooser_get_current_name(chooser);
  EXPECT_STREQ(proposed, "auravindle-config.json");
  g_free(proposed);
  GSList* filters = gtk_file_chooser_list_filters(chooser);
  ASSERT_EQ(g_slist_length(filters), 1u);
  EXPECT_STREQ(gtk_file_filter_get_name(GTK_FILE_FILTER(filters->data)), "Auravindle config");
  g_slist_free(filters);

  ASSERT_TRUE(gtk_file_chooser_set_current_folder(chooser, folder_.c_str()));
  // The chooser checks the folder in the background and only then moves there.
  ASSERT_TRUE(turn_until([&] { return current_folder(chooser) == folder_; }));
  gtk_file_chooser_set_current_name(chooser, "my setup.json");
  gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
  // A zero wait just looks at the future, so the loop keeps turning until the worker has its
  // answer.
  ASSERT_TRUE(turn_until([&] { return choice.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
  auto chosen = choice.get();
  ASSERT_TRUE(chosen.ok()) << chosen.error();
  ASSERT_TRUE(chosen.value().has_value());
  EXPECT_EQ(chosen.value()->string(), folder_ + "/my setup.json");
  EXPECT_FALSE(fs::exists(folder_ + "/my setup.json"));  // choosing writes nothing
}

TEST_F(SaveDialogTest, ItOpensInTheDocumentsFolderOrHomeNotTheWorkingFolder) {
  const std::string documents = folder_ + "/Documents";
  const std::string home = folder_ + "/home";
  EXPECT_EQ(save_folder(documents.c_str(), home), home);  // named, but not there
  // A null documents folder, as when the desktop names none, also falls back to home.
  EXPECT_EQ(save_folder(nullptr, home), home);
  fs::create_directory(documents);
  EXPECT_EQ(save_folder(documents.c_str(), home), documents);

  const std::string wanted = save_folder();
  // If the wanted folder were the working folder, the check below could not tell the two apart.
  ASSERT_NE(wanted, fs::current_path().string());
  auto choice = ask_from_worker("auravindle-config.json");
  GtkFileChooser* chooser = nullptr;
  ASSERT_TRUE(turn_until([&] { return (chooser = open_chooser()) != nullptr; }));
  // The chooser checks the folder in the background and only then moves there.
  EXPECT_TRUE(turn_until([&] { return current_folder(chooser) == wanted; })) << current_folder(chooser);
  gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
  // The worker must finish while the loop still turns: the future's destructor blocks until it
  // does.
  ASSERT_TRUE(turn_until([&] { return choice.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
}

TEST_F(SaveDialogTest, CancellingGivesNoPath) {
  auto choice = ask_from_worker("auravindle-config.json");
  GtkFileChooser* chooser = nullptr;
  ASSERT_TRUE(turn_until([&] { return (chooser = open_chooser()) != nullptr; }));
  gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
  ASSERT_TRUE(turn_until([&] { return choice.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
  auto chosen = choice.get();
  // Cancelling is a success with an empty optional, distinct from an error.
  ASSERT_TRUE(chosen.ok());
  EXPECT_FALSE(chosen.value().has_value());
}

TEST_F(SaveDialogTest, TheMainThreadCannotWaitForItself) {
  // The test's main loop is not running, so make this thread its owner as a running loop would.
  ASSERT_TRUE(g_main_context_acquire(nullptr));
  auto chosen = dialog_.ask_save_path("auravindle-config.json", filter_);
  // Released before the assertions, since a failed ASSERT returns and would leave the context
  // owned.
  g_main_context_release(nullptr);
  ASSERT_FALSE(chosen.ok());
  EXPECT_EQ(chosen.error(), "the save dialog cannot be awaited on the main thread");
}

TEST_F(SaveDialogTest, AWaitingWorkerIsLetGoWhenTheLoopEnds) {
  auto choice = ask_from_worker("auravindle-config.json");
  GtkFileChooser* chooser = nullptr;
  ASSERT_TRUE(turn_until([&] { return (chooser = open_chooser()) != nullptr; }));
  host_->loop_running = false;
  // This wait does not turn the loop, so the worker has to notice the cleared flag without help
  // from the main thread.
  ASSERT_EQ(choice.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  auto chosen = choice.get();
  ASSERT_FALSE(chosen.ok());
  EXPECT_EQ(chosen.error(), "the program is closing");
  // And no dialog is shown once the loop is gone.
  auto later = dialog_.ask_save_path("auravindle-config.json", filter_);
  ASSERT_FALSE(later.ok());
  EXPECT_EQ(later.error(), "the save dialog needs the program's window, which is not open");
  // The chooser is still open though its caller has gone; it is closed here so that a later
  // open_chooser cannot find it.
  gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
  turn_until([] { return open_chooser() == nullptr; });
}

}  // namespace
}  // namespace vindle::desktop
