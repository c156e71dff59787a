#include "shell/run_app.hpp"

#include "app/command_table.hpp"
#include "app/config.hpp"
#include "app/diagnostic_log.hpp"
#include "app/preview_cache.hpp"
#include "app/recent_files.hpp"
#include "base/executable.hpp"
#include "shell/desktop.hpp"
#include "shell/menu.hpp"

#include <cstdio>
#include <mutex>

namespace snip {

namespace {

constexpr int kStartupFailure = 101;

struct Startup {
  bool failed = false;
};

// What task threads reach while the window runs: the shell, where trims
// send their channel messages, and the media server, which gives freed
// memory back once the player's parts rest. A task may outlive the
// window, so both are cleared under the lock before the shell goes.
struct Running {
  std::mutex mutex;
  shell::Desktop *desktop = nullptr;
  server::MediaServer *server = nullptr;
};

void fail(Startup &s, GApplication *app, const std::string &message) {
  std::fprintf(stderr, "Snipwright: running the application failed: %s\n",
               message.c_str());
  s.failed = true;
  g_application_quit(app);
}

// The shared context: messages on a channel go to the desktop while it
// runs, and the media server gives memory back once a preview is done.
std::shared_ptr<const AppContext>
context_for(const std::shared_ptr<Running> &running) {
  return make_context(
      current_executable(), user_data_home(),
      [running](std::uint64_t channel, const Json &message) {
        const std::lock_guard lock(running->mutex);
        if (running->desktop == nullptr) {
          return false;
        }
        running->desktop->send_on_channel(channel, message);
        return true;
      },
      [running] {
        const std::lock_guard lock(running->mutex);
        if (running->server != nullptr) {
          running->server->give_back_memory_later();
        }
      });
}

// The loopback media server, the player's segments for files it would
// read slowly made by the core on its thread.
Result<std::unique_ptr<server::MediaServer>>
start_media(const std::shared_ptr<server::MediaRegistry> &registry,
            const std::shared_ptr<const AppContext> &context) {
  auto previews = context->previews;
  return server::MediaServer::start(
      registry, "app://localhost",
      [previews](const std::string &file, std::string_view what) {
        return previews->answer(file, what);
      });
}

struct Activation {
  Startup *startup;
  shell::Desktop *desktop;
  const AppContext *context;
};

// The first activation opens the window and its menu.
void activate(GApplication *a, Activation *act) {
  if (act->desktop->main_window() != nullptr) {
    return;
  }
  if (!act->desktop->open_main_window()) {
    fail(*act->startup, a, "the main window cannot be made");
    return;
  }
  const auto &recent = act->context->recent_files;
  auto menu =
      setup_menu(GTK_APPLICATION(a), *act->desktop,
                 recent ? read_recent(*recent) : std::vector<std::string>{});
  if (!menu) {
    fail(*act->startup, a, menu.error());
    return;
  }
  act->desktop->present();
}

} // namespace

int run_app(const std::vector<std::string> &notes) {
  if (!gtk_init_check()) {
    std::fprintf(stderr, "Snipwright: creating the context failed: no "
                         "display could be opened\n");
    return kStartupFailure;
  }
  // Registered in this order: the child-process facility (the task runner
  // that runs FFmpeg), the file-dialog facility (inside the shell), the one
  // empty trim slot, the setup step, the command table.
  auto tasks = std::make_shared<TaskRunner>();
  Startup startup;
  auto running = std::make_shared<Running>();
  auto context = context_for(running);
  for (const std::string &note : notes) {
    if (!note.empty() && context->log_dir) {
      (void)write_log(*context->log_dir, note);
    }
  }
  // Off the main thread: a listed folder may lie on a slow mount.
  tasks->spawn([context] { sweep_stale_clips(*context); });
  CommandTable table(context, tasks);

  // No single-instance check: every start is a program of its own.
  const GObjectPtr<GtkApplication> app(gtk_application_new(
      std::string(config::kAppId).c_str(), G_APPLICATION_NON_UNIQUE));
  auto registry = std::make_shared<server::MediaRegistry>();
  auto media = start_media(registry, context);
  if (!media) {
    std::fprintf(stderr, "Snipwright: creating the context failed: %s\n",
                 media.error().c_str());
    return kStartupFailure;
  }
  server::MediaServer *server = media->get();
  shell::Desktop desktop(
      app.get(), table,
      {std::string(config::kWindowTitle), std::string(config::kAppId), 900, 700,
       480, 500, true,
       "default-src 'self'; style-src 'self' 'unsafe-inline'; media-src "
       "'self' blob: {media}; img-src 'self' data: {media}; connect-src 'self' "
       "{media}"},
      std::move(*media), registry);
  {
    const std::lock_guard lock(running->mutex);
    running->desktop = &desktop;
    running->server = server;
  }
  // Each video shown goes first in File > Open Recent.
  desktop.on_video_shown([app = app.get(), context](const std::string &path) {
    if (!context->recent_files) {
      return;
    }
    if (auto paths = add_recent(*context->recent_files, path)) {
      show_recent(app, *paths);
    }
  });
  Activation activation{&startup, &desktop, context.get()};
  g_signal_connect(app.get(), "activate", G_CALLBACK(activate), &activation);
  // The command line is not read: GApplication gets no arguments to parse.
  const int status = g_application_run(G_APPLICATION(app.get()), 0, nullptr);
  {
    const std::lock_guard lock(running->mutex);
    running->desktop = nullptr;
    running->server = nullptr;
  }
  return startup.failed ? kStartupFailure : status;
}

} // namespace snip
