/*
 * Hosts the program's page in a WebKit view and carries messages between that page and the command
 * table. Page files are served from built-in data under the app scheme. A script message is
 * decoded, dispatched by name and answered once on the main thread, whichever thread the command
 * finished on; events and channel messages travel the other way as scripts run in the view. The
 * constructor must run before open_main_window, because it fills in the content policy and
 * registers the scheme that the first load uses. Work posted to the main loop shares the `alive_`
 * flag and does nothing once the window is destroyed.
 */
#include "shell/desktop.hpp"

#include "app/args.hpp"
#include "app/project.hpp"
#include "base/executable.hpp"
#include "base/json.hpp"
#include "base/text.hpp"
#include "shell/dialogs.hpp"
#include "shell/envelope.hpp"
#include "shell/file_drop.hpp"
#include "shell/main_thread.hpp"
#include "shell/operations.hpp"
#include "shell/page_files.hpp"
#include "shell/preview_bytes.hpp"

#include <jsc/jsc.h>

namespace snip::shell {

namespace {

// The page posts to window.webkit.messageHandlers under this name. The signal detail in
// open_main_window spells it out again, so the two must change together.
constexpr const char *kHandlerName = "snipwright";
constexpr const char *kScheme = "app";
constexpr const char *kStartUri = "app://localhost/index.html";
constexpr const char *kExtensionsFolder = "web-extensions";

// Answers one request for a built-in file. `data` is the policy string inside the Desktop's
// config, read again for each request, so it has to outlive the scheme's use.
void serve_page_file(WebKitURISchemeRequest *request, gpointer data) {
  const auto *csp = static_cast<const std::string *>(data);
  const PageFile *file =
      find_page_file(webkit_uri_scheme_request_get_path(request));
  std::optional<std::string> body;
  if (file != nullptr) {
    body = decompress(*file);
  }
  // An unknown path and a file that fails to decompress end the same way, as not found. Past this
  // point `file` is not null, which the content type below relies on.
  if (!body) {
    GError *error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND,
                                        "page file not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // The bytes live in a heap string that the GBytes frees.
  auto *owned = new std::string(std::move(*body));
  const auto size = static_cast<gint64>(owned->size());
  GBytes *bytes = g_bytes_new_with_free_func(
      owned->data(), owned->size(),
      [](gpointer s) { delete static_cast<std::string *>(s); }, owned);
  const GObjectPtr<GInputStream> stream(
      g_memory_input_stream_new_from_bytes(bytes));
  // The stream holds its own reference to the bytes, so the string is deleted when the stream lets
  // go, not here.
  g_bytes_unref(bytes);
  const GObjectPtr<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), size));
  webkit_uri_scheme_response_set_content_type(response.get(),
                                              file->content_type);
  SoupMessageHeaders *headers =
      soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy", csp->c_str());
  // The response takes over the headers, which is why they are not released here.
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// Returning TRUE tells WebKit the decision has been made here; FALSE leaves it to WebKit's
// default, which lets a navigation within the page's own files go ahead.
gboolean decide_policy(WebKitWebView * /*view*/, WebKitPolicyDecision *decision,
                       WebKitPolicyDecisionType type, gpointer /*self*/) {
  // Requests for a new window are dropped whatever their address. Links meant for outside go
  // through the "shell:open_url" command instead.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    return FALSE;
  }
  // The page never leaves the built-in files; a file dropped on the view
  // would otherwise navigate to it.
  WebKitNavigationAction *action =
      webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char *uri =
      webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (!g_str_has_prefix(uri, "app://localhost/")) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

} // namespace

Desktop::Desktop(GtkApplication *app, CommandTable &table, WindowConfig config,
                 std::unique_ptr<server::MediaServer> media,
                 std::shared_ptr<server::MediaRegistry> registry)
    : app_(app), table_(table), config_(std::move(config)),
      media_(std::move(media)), registry_(std::move(registry)) {
  // The media server's origin is the page's only source beyond its own,
  // for playing and for the diagnostic request.
  auto &csp = config_.content_security_policy;
  for (std::size_t at = csp.find("{media}"); at != std::string::npos;
       at = csp.find("{media}", at)) {
    csp.replace(at, 7, media_->origin());
  }
  WebKitWebContext *context = webkit_web_context_get_default();
  // Registered after the replacement above, and by pointer to the member, so what serve_page_file
  // sends is the finished policy.
  webkit_web_context_register_uri_scheme(context, kScheme, serve_page_file,
                                         &config_.content_security_policy,
                                         nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(
      webkit_web_context_get_security_manager(context), kScheme);
  // The extension that hands the page its preview's bytes lies in a folder
  // of its own beside the program (WebKit loads every module there). The
  // page fetches them from the media server where it is missing.
  if (auto program = current_executable()) {
    const GCharPtr folder(g_path_get_dirname(program->c_str()));
    const GCharPtr extensions(
        g_build_filename(folder.get(), kExtensionsFolder, nullptr));
    // Set before open_main_window creates the view, since a web process takes its extensions when
    // it starts.
    webkit_web_context_set_web_process_extensions_directory(context,
                                                            extensions.get());
  }
  add_operations();
  add_file_operations();
}

Desktop::~Desktop() {
  // The slot's watcher captures `this`, so it is replaced with an empty one first. Calls it has
  // already posted hold their own share of the flag and find it false.
  table_.context().trim_slot->watch({});
  *alive_ = false;
}

// Dropped videos are chosen as in the open dialog, so the media server may
// serve them; the page opens one as it would the dialog's answer, and of
// several the first, the rest beside it.
void Desktop::on_drop(const Drop &drop) {
  // All paths are allowed before any event goes out, because the page may ask for a media URL as
  // soon as it hears of a file.
  for (const std::string &path : drop.paths) {
    registry_->allow(path);
  }
  if (drop.paths.size() == 1) {
    emit("file-dropped", text::to_wire(drop.paths.front()));
    return;
  }
  // With nothing usable in the drop, the page is told why instead of getting an empty list.
  if (drop.paths.empty()) {
    emit("file-drop-ignored", drop.ignored_because);
    return;
  }
  Json paths = Json::array();
  for (const std::string &path : drop.paths) {
    paths.push_back(text::to_wire(path));
  }
  emit("files-dropped", paths);
}

// Builds the view, then the window around it, and starts the load last. Returns false, with no
// view or window made, when the message handler cannot be registered.
bool Desktop::open_main_window() {
  WebKitUserContentManager *manager = webkit_user_content_manager_new();
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(
          manager, kHandlerName, nullptr)) {
    g_object_unref(manager);
    return false;
  }
  // The part after "::" limits the signal to messages for that one handler, and has to equal
  // kHandlerName.
  g_signal_connect(manager, "script-message-with-reply-received::snipwright",
                   G_CALLBACK(on_script_message), this);

  // The content manager can be given to a view only at construction, hence g_object_new with the
  // property.
  view_ = WEBKIT_WEB_VIEW(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "user-content-manager", manager, nullptr));
  g_object_unref(manager); // the view holds it
  WebKitSettings *settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_enable_javascript(settings, TRUE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  // Page errors end up where a developer starting the program sees them.
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(decide_policy), this);
  g_signal_connect(view_, "load-failed",
                   G_CALLBACK(+[](WebKitWebView *, WebKitLoadEvent,
                                  const char *uri, GError *error, gpointer) {
                     g_warning("loading %s failed: %s", uri, error->message);
                     // FALSE lets WebKit go on to show its own error page after the warning is
                     // logged.
                     return FALSE;
                   }),
                   nullptr);

  window_ = GTK_WINDOW(gtk_application_window_new(app_));
  gtk_window_set_title(window_, config_.title.c_str());
  gtk_window_set_default_size(window_, config_.width, config_.height);
  gtk_widget_set_size_request(GTK_WIDGET(window_), config_.min_width,
                              config_.min_height);
  gtk_window_set_child(window_, GTK_WIDGET(view_));
  // A dropped video is chosen as in the open dialog, so the media server
  // may serve it; the page opens it as it would the dialog's answer.
  accept_file_drops(GTK_WIDGET(window_),
                    [this](const Drop &drop) { on_drop(drop); });
  // The icon is built in, so it shows whether or not it is installed.
  gtk_icon_theme_add_resource_path(
      gtk_icon_theme_get_for_display(
          gtk_widget_get_display(GTK_WIDGET(window_))),
      "/com/snipwright/desktop/icons");
  gtk_window_set_icon_name(window_, config_.icon_name.c_str());
  if (config_.maximized) {
    gtk_window_maximize(window_);
  }
  *alive_ = true;
  // The callback only posts, so it may fire on any thread. `this` is touched on the main thread
  // alone, and only after the flag, shared by copy, is found still true.
  table_.context().trim_slot->watch([this, alive = alive_] {
    post_to_main([this, alive] {
      if (*alive) {
        on_trim_slot_changed();
      }
    });
  });
  // Closing the window is quitting, which a running trim must not outlive.
  g_signal_connect(window_, "close-request",
                   G_CALLBACK(+[](GtkWindow *, Desktop *self) -> gboolean {
                     // FALSE lets GTK close the window. TRUE keeps it open while request_quit puts
                     // its question, so a running trim still has its window if the user says no.
                     if (!self->trim_running()) {
                       return FALSE;
                     }
                     self->request_quit();
                     return TRUE;
                   }),
                   this);
  // The view goes away with the window, so from here on the flag must read false: run_script and
  // the posted calls test it before using `view_`.
  g_signal_connect_swapped(window_, "destroy",
                           G_CALLBACK(+[](bool *alive) { *alive = false; }),
                           alive_.get());
  // Loading comes after all signals are connected, so that the first navigation passes
  // decide_policy and the page's first message finds its handler.
  webkit_web_view_load_uri(view_, kStartUri);
  return true;
}

bool Desktop::trim_running() const {
  return table_.context().trim_slot->busy();
}

// Quits at once when no trim runs; otherwise asks first and returns immediately, with the outcome
// decided in the dialog's response handler.
void Desktop::request_quit() {
  if (!trim_running()) {
    g_application_quit(G_APPLICATION(app_));
    return;
  }
  // Closing the window again while the question is open must not stack a second dialog.
  if (asking_) {
    return;
  }
  asking_ = true;
  // The message dialog is deprecated in later GTK 4 releases, so the warnings are silenced for
  // just this block.
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  GtkWidget *dialog = gtk_message_dialog_new(
      window_,
      static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL |
                                  GTK_DIALOG_DESTROY_WITH_PARENT),
      GTK_MESSAGE_QUESTION, GTK_BUTTONS_YES_NO, "%s",
      "A trim is running. Stop it and quit?");
  gtk_window_set_title(GTK_WINDOW(dialog), "Stop the trim?");
  g_signal_connect(dialog, "response",
                   G_CALLBACK(+[](GtkDialog *d, int response, Desktop *self) {
                     gtk_window_destroy(GTK_WINDOW(d));
                     // Cleared for every response, so a later attempt to quit can ask again.
                     // Anything but Yes, closing the dialog included, lets the trim run on.
                     self->asking_ = false;
                     if (response == GTK_RESPONSE_YES) {
                       self->stop_trim_and_quit();
                     }
                   }),
                   this);
  G_GNUC_END_IGNORE_DEPRECATIONS
  gtk_window_present(GTK_WINDOW(dialog));
}

void Desktop::stop_trim_and_quit() {
  // The trim ends with its "error" message and frees the slot; the program
  // quits then, so no clip is left half-written.
  quitting_ = true;
  // `quitting_` is set before this, so the slot's change finds it whenever it arrives. The
  // command's reply is of no use here; the freed slot is what ends the program.
  table_.dispatch(Call{"cancel_trim", Json::object(), std::nullopt},
                  [](const Reply &) {});
  // The trim may have ended while the question was open, and then no further change would come.
  // Calling the handler directly quits in that case; with the trim still running it only refreshes
  // the menu actions.
  on_trim_slot_changed();
}

// Reached on the main thread, through the watcher's posted call or from stop_trim_and_quit. A trim
// that ends in the ordinary way only re-enables the open actions.
void Desktop::on_trim_slot_changed() {
  update_open_action();
  if (quitting_ && !trim_running()) {
    g_application_quit(G_APPLICATION(app_));
  }
}

void Desktop::update_open_action() {
  // Another video must not open under a running trim's progress.
  const bool enabled = !trim_running() && file_dialog_ == nullptr;
  for (const char *name : {"open", "open-recent"}) {
    GAction *open = g_action_map_lookup_action(G_ACTION_MAP(app_), name);
    // The lookup gives null for an action that was not added, and this check is false for null, so
    // such a name is skipped.
    if (G_IS_SIMPLE_ACTION(open)) {
      g_simple_action_set_enabled(G_SIMPLE_ACTION(open),
                                  enabled ? TRUE : FALSE);
    }
  }
}

// Keeps to one file dialog at a time. A second request brings the open dialog forward and is
// answered with an error, so the page is not left waiting.
void Desktop::file_dialog(const ShowDialog &show, const ReplyFn &reply) {
  if (file_dialog_ != nullptr) {
    raise_dialog(file_dialog_);
    reply(Error{"a file dialog is open already"});
    return;
  }
  // `show` returns the dialog and calls the given function later, once answered. It must not call
  // it before returning, as the assignment would then put back a pointer the callback had just
  // cleared.
  file_dialog_ = show([this, alive = std::weak_ptr<bool>(alive_)] {
    if (!alive.expired()) {
      file_dialog_ = nullptr;
      update_open_action();
    }
  });
  update_open_action();
}

void Desktop::file_dialog(ShowPathDialog show, const Json &args,
                          PathChosen chosen, const ReplyFn &reply) {
  // Adapts dialogs that yield a single path to the general form above. Capturing `args` by
  // reference works because this outer function runs before file_dialog returns; the callback that
  // lives on with the dialog does not hold it.
  file_dialog(
      [this, show, &args,
       chosen = std::move(chosen)](std::function<void()> answered) {
        return show(window_, args,
                    [answered = std::move(answered),
                     chosen](std::optional<std::string> path) {
                      // Goes before `chosen`, so that by the time the page has its path the dialog
                      // is forgotten and it may ask for another.
                      answered();
                      chosen(std::move(path));
                    });
      },
      reply);
}

void Desktop::present() {
  // Does nothing until open_main_window has made the window.
  if (window_ != nullptr) {
    gtk_window_present(window_);
  }
}

// Accepts only strings. Any other value gets an error in the same encoded form as a normal reply,
// so the page needs one way of reading answers. TRUE tells WebKit that the reply is taken care of.
gboolean Desktop::on_script_message(WebKitUserContentManager * /*manager*/,
                                    JSCValue *value,
                                    WebKitScriptMessageReply *reply,
                                    gpointer self) {
  if (!jsc_value_is_string(value)) {
    const std::string err =
        encode_reply(Error{"malformed message: expected a JSON text"});
    GObjectPtr<JSCValue> answer(
        jsc_value_new_string(jsc_value_get_context(value), err.c_str()));
    webkit_script_message_reply_return_value(reply, answer.get());
    return TRUE;
  }
  const GCharPtr text(jsc_value_to_string(value));
  static_cast<Desktop *>(self)->handle_message(text.get(), reply,
                                               jsc_value_get_context(value));
  return TRUE;
}

// Decodes the text, dispatches the call and sees that the page gets its answer, including for text
// that does not decode and for unknown commands.
void Desktop::handle_message(const std::string &text,
                             WebKitScriptMessageReply *reply,
                             JSCContext *context) {
  // The reply and context are kept until the answer, which may come from a
  // worker thread; it is handed back to this thread first.
  webkit_script_message_reply_ref(reply);
  // These two references are released in `answer`, so it has to run exactly once per message: a
  // second run would release too much, and none would leak both and leave the page's promise
  // pending.
  g_object_ref(context);
  auto answer = [reply, context](const Reply &r) {
    const std::string encoded = encode_reply(r);
    const GObjectPtr<JSCValue> value(
        jsc_value_new_string(context, encoded.c_str()));
    webkit_script_message_reply_return_value(reply, value.get());
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  };
  ReplyFn on_main = [answer](Reply r) {
    // True on the thread that is running the main loop, where the answer goes out directly. On
    // another thread the reply is moved into a posted call, since WebKit and the script context
    // belong to the main thread.
    if (g_main_context_is_owner(g_main_context_default())) {
      answer(r);
    } else {
      post_to_main([answer, r = std::move(r)] { answer(r); });
    }
  };
  auto call = decode_envelope(text);
  if (!call) {
    on_main(Error{call.error()});
    return;
  }
  // Copied because the call itself is moved into dispatch, and the name is still needed for the
  // error.
  const std::string name = call->name;
  // False means no command took the call, so nothing else will answer it.
  if (!table_.dispatch(std::move(*call), on_main)) {
    on_main(Error{"command " + name + " not found"});
  }
}

// The operations over several files: videos chosen at once, a project.
void Desktop::add_file_operations() {
  // Several files at once (videos added beside the first, a batch's):
  // each becomes one the media server may serve.
  add_or_say(table_, "shell:dialog_open_many",
             [this](const Json &args, const ReplyFn &reply) {
               file_dialog(
                   [this, &args, reply](std::function<void()> answered) {
                     // The callback captures the registry's shared pointer, not `this`, for what
                     // it does with the paths.
                     return show_open_many_dialog(
                         window_, args,
                         [registry = registry_, answered = std::move(answered),
                          reply](const std::vector<std::string> &paths) {
                           answered();
                           // The reply is always a list: no paths give [], where the single-file
                           // dialog gives null.
                           Json list = Json::array();
                           for (const std::string &p : paths) {
                             registry->allow(p);
                             list.push_back(text::to_wire(p));
                           }
                           reply(std::move(list));
                         });
                   },
                   reply);
             });
  // A project the user chose in the open dialog: the files it names are
  // taken as chosen too, so the media server may serve them.
  add_or_say(table_, "shell:open_project",
             [this](const Json &args, const ReplyFn &reply) {
               auto path = ArgReader("shell:open_project", args).path("path");
               if (!path) {
                 reply(path.failure());
                 return;
               }
               // Asking for the path's URL serves as the test that it was allowed earlier. It
               // matters because opening a project allows further files, so a path the page merely
               // names must not get that far.
               if (!registry_->url_path(*path)) {
                 reply(Error{"Open a project through File > Open Project"});
                 return;
               }
               auto project = read_project_file(*path);
               if (!project) {
                 reply(project.failure());
                 return;
               }
               for (const Json &f : project->at("files")) {
                 if (f.at("state") != "missing") {
                   // The project holds paths in wire form, while the registry takes them as the
                   // file system has them, so they are converted back first.
                   registry_->allow(
                       text::from_wire(f.at("path").get<std::string>()));
                 }
               }
               reply(std::move(*project));
             });
}

void Desktop::add_operations() {
  // A picked file becomes one the media server may serve; the page gets
  // its name in the wire form, as every path it reads.
  const auto answer_path = [](const ReplyFn &reply) {
    return [reply](const std::optional<std::string> &path) {
      // A dialog closed without a choice is answered with null, not with an error.
      reply(path ? Json(text::to_wire(*path)) : Json(nullptr));
    };
  };
  add_or_say(table_, "shell:dialog_open",
             [this, answer_path](const Json &args, const ReplyFn &reply) {
               file_dialog(
                   show_open_dialog, args,
                   [registry = registry_, answer = answer_path(reply)](
                       const std::optional<std::string> &path) {
                     if (path) {
                       // Allowed before the page hears the path, as its next step may be to ask
                       // "shell:media_url" for it.
                       registry->allow(*path);
                     }
                     answer(path);
                   },
                   reply);
             });
  add_or_say(table_, "shell:dialog_save",
             [this, answer_path](const Json &args, const ReplyFn &reply) {
               // `reply` is passed twice but used once: through answer_path when the dialog is
               // answered, or directly when another dialog is open already. The chosen path is not
               // added to the registry, nor is a folder's below.
               file_dialog(show_save_dialog, args, answer_path(reply), reply);
             });
  add_or_say(table_, "shell:dialog_folder",
             [this, answer_path](const Json &args, const ReplyFn &reply) {
               file_dialog(show_folder_dialog, args, answer_path(reply), reply);
             });
  add_or_say(table_, "shell:media_url",
             [this](const Json &args, const ReplyFn &reply) {
               auto path = ArgReader("shell:media_url", args).path("path");
               if (!path) {
                 reply(path.failure());
                 return;
               }
               auto url = media_->url_for(*path);
               // The optional callback hears only of files that got a URL; a refused path goes
               // back to the page as an error and is not reported as shown.
               if (url && video_shown_) {
                 video_shown_(*path);
               }
               reply(url ? Reply(Json(*url)) : Reply(url.failure()));
             });
  add_or_say(table_, "shell:open_url",
             [this](const Json &args, const ReplyFn &reply) {
               reply(open_url(window_, args));
             });
  add_or_say(table_, "shell:open_clip",
             [this](const Json &args, const ReplyFn &reply) {
               reply(open_clip(window_, args));
             });
  add_preview_bytes(table_, *media_,
                    [this, alive = std::weak_ptr<bool>(alive_)] {
                      // Locking checks that the flag still exists, and its value that the window
                      // does. Otherwise the preview code gets null in place of a view that is
                      // gone.
                      const auto live = alive.lock();
                      return live && *live ? view_ : nullptr;
                    });
}

void Desktop::run_script(const std::string &script) {
  // Scripts sent before the window is made or after it is destroyed are dropped silently.
  if (*alive_ && view_ != nullptr) {
    // The length of -1 means the script ends at its null character. No callback is given, so
    // neither a result nor an error comes back here.
    webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
  }
}

// Runs the script directly, so it is to be called on the main thread; send_on_channel is the way
// in from other threads.
void Desktop::emit(std::string_view event, const Json &payload) {
  run_script(emit_script(event, payload));
}

void Desktop::send_on_channel(std::uint64_t channel, Json message) {
  // The flag is tested when the message is delivered, not when it is posted, so one that is still
  // queued as the window closes is discarded.
  post_to_main([this, alive = alive_, channel, message = std::move(message)] {
    if (*alive) {
      run_script(deliver_script(channel, message));
    }
  });
}

} // namespace snip::shell
