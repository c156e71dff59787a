#pragma once

#include "app/command_table.hpp"
#include "server/gobject_ptr.hpp"
#include "server/media_server.hpp"
#include "shell/dialogs.hpp"
#include "shell/file_drop.hpp"

#include <cstdint>
#include <functional>
#include <gtk/gtk.h>
#include <string>
#include <string_view>
#include <webkit/webkit.h>

namespace snip::shell {

struct WindowConfig {
  std::string title;
  std::string icon_name;     // of the built-in icon
  int width, height;         // when not maximized
  int min_width, min_height; // never smaller
  bool maximized;
  // "{media}" stands for the media server's origin.
  std::string content_security_policy;
};

// The thin desktop shell: the one window with its web view, the bridge
// between page and core, the "app" scheme that serves the built-in page,
// and the shell's own operations (file dialogs, opening an address).
class Desktop {
public:
  // The media server must already listen: its origin goes into the page's
  // content-security policy.
  // Adds the shell's operations to `table`, which outlives it.
  Desktop(GtkApplication *app, CommandTable &table, WindowConfig config,
          std::unique_ptr<server::MediaServer> media,
          std::shared_ptr<server::MediaRegistry> registry);
  Desktop(const Desktop &) = delete;
  Desktop &operator=(const Desktop &) = delete;
  ~Desktop();

  // Creates the window and starts loading the page; false if it cannot be
  // made. The window shows on present(), after the setup step: GTK 4.8 does
  // not lay out a menu bar added to a window already on screen.
  bool open_main_window();
  void present();
  [[nodiscard]] GtkWindow *main_window() const { return window_; }

  // Quits, but while a trim runs only after the user agrees to stop it:
  // then the trim is cancelled and the program ends once it has ended.
  void request_quit();

  // Broadcasts an event to the page. Main thread only.
  void emit(std::string_view event, const Json &payload);
  // Delivers a channel message to the page; callable from any thread.
  void send_on_channel(std::uint64_t channel, Json message);

  // Called on the main thread with each video the player is given.
  void on_video_shown(std::function<void(const std::string &)> shown) {
    video_shown_ = std::move(shown);
  }

private:
  static gboolean on_script_message(WebKitUserContentManager *manager,
                                    JSCValue *value,
                                    WebKitScriptMessageReply *reply,
                                    gpointer self);
  void handle_message(const std::string &text, WebKitScriptMessageReply *reply,
                      JSCContext *context);
  // The dialogs, media addresses and opening an address, as commands that
  // run on the main thread.
  void add_operations();
  void add_file_operations();
  void on_drop(const Drop &drop);
  void run_script(const std::string &script);
  [[nodiscard]] bool trim_running() const;
  void stop_trim_and_quit();
  // The trim slot was claimed or emptied: the Open action follows it, and
  // a quit waiting for the trim's end goes on.
  void on_trim_slot_changed();
  // The Open action is there while no trim runs and no file dialog is up.
  void update_open_action();
  // Shows a dialog that calls `answered` once the user has answered it.
  using ShowDialog = std::function<GObject *(std::function<void()> answered)>;
  // One file dialog at a time: a second request while one is up (a double
  // click, a key that came twice) brings that one forward and is refused.
  void file_dialog(const ShowDialog &show, const ReplyFn &reply);
  using ShowPathDialog = GObject *(*)(GtkWindow *, const Json &, PathChosen);
  void file_dialog(ShowPathDialog show, const Json &args, PathChosen chosen,
                   const ReplyFn &reply);

  bool asking_ = false;            // the question before quitting is on screen
  bool quitting_ = false;          // the user chose to stop the trim and quit
  GObject *file_dialog_ = nullptr; // GTK's, until it answers
  std::function<void(const std::string &)> video_shown_;

  GtkApplication *app_;
  CommandTable &table_;
  WindowConfig config_;
  std::unique_ptr<server::MediaServer> media_;
  std::shared_ptr<server::MediaRegistry> registry_;
  GtkWindow *window_ = nullptr; // owned by GTK once presented
  WebKitWebView *view_ = nullptr;
  // Cleared when the window goes, so late replies and messages are dropped.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(false);
};

} // namespace snip::shell
