/* The yardstick for the desktop benchmarks: a bare GTK 4 + WebKitGTK window.
 *   minimal_window start MARKER   loads an empty page whose script posts one
 *                                 message; on it, creates MARKER
 *   minimal_window video FILE MARKER
 *                                 serves FILE from a minimal loopback server
 *                                 (libsoup answering ranges itself), shows it
 *                                 in a paused <video>, and creates MARKER
 *                                 once it can play
 */
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <stdio.h>
#include <string.h>
#include <webkit/webkit.h>

/* main() sets both before the application runs. The callbacks read them from here: serve() takes
   the file from `arg`, on_message() the path from `marker`. */
static const char *arg;
static const char *marker;

/* Creates the marker as an empty file. A repeated message merely empties it again, and the window
   stays open. */
static void on_message(WebKitUserContentManager *m, JSCValue *v, gpointer d) {
  (void)m; (void)v; (void)d;
  FILE *f = fopen(marker, "w");
  if (f) fclose(f);
}

static void serve(SoupServer *s, SoupServerMessage *msg, const char *path,
                  GHashTable *q, gpointer data) {
  (void)s; (void)path; (void)q; (void)data;
  /* The file is mapped for each request. `bytes` holds its own reference to the mapping and the
     response body one to `bytes`, so both can be released here. */
  GMappedFile *mapped = g_mapped_file_new(arg, FALSE, NULL);
  GBytes *bytes = g_mapped_file_get_bytes(mapped);
  /* The handler offers the whole file with status 200; libsoup cuts out the part a Range header
     asks for. */
  soup_server_message_set_status(msg, 200, NULL);
  soup_message_headers_append(soup_server_message_get_response_headers(msg),
                              "Accept-Ranges", "bytes");
  soup_message_body_append_bytes(soup_server_message_get_response_body(msg),
                                 bytes);
  g_bytes_unref(bytes);
  g_mapped_file_unref(mapped);
}

static void activate(GtkApplication *app, gpointer mode) {
  WebKitUserContentManager *ucm = webkit_user_content_manager_new();
  /* The name "bench" must be the same here, in the signal's detail below and in the page's script,
     or the message never reaches on_message(). */
  webkit_user_content_manager_register_script_message_handler(ucm, "bench",
                                                              NULL);
  g_signal_connect(ucm, "script-message-received::bench",
                   G_CALLBACK(on_message), NULL);
  /* The content manager is passed at construction because the view does not let it be replaced
     later. */
  GtkWidget *view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW,
                                            "user-content-manager", ucm, NULL));
  GtkWidget *win = gtk_application_window_new(app);
  gtk_window_set_default_size(GTK_WINDOW(win), 900, 700);
  gtk_window_set_child(GTK_WINDOW(win), view);
  /* Any mode other than "start" is treated as video. */
  if (strcmp(mode, "start") == 0) {
    webkit_web_view_load_html(
        WEBKIT_WEB_VIEW(view),
        "<script>window.webkit.messageHandlers.bench.postMessage('up')</script>",
        "http://localhost/");
  } else {
    SoupServer *server = soup_server_new(NULL, NULL);
    soup_server_add_handler(server, NULL, serve, NULL, NULL);
    /* Port 0 lets the system pick a free one, which is read back from the server's URI for the
       page. */
    soup_server_listen_local(server, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, NULL);
    GSList *uris = soup_server_get_uris(server);
    char *html = g_strdup_printf(
        "<video src='http://127.0.0.1:%d/v' preload=auto controls "
        "oncanplay=\"window.webkit.messageHandlers.bench.postMessage('ok')\">"
        "</video>",
        g_uri_get_port(uris->data));
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), html, "http://localhost/");
    g_free(html);
  }
  gtk_window_present(GTK_WINDOW(win));
}

int main(int argc, char **argv) {
  if (argc < 3) return 2;
  arg = argv[2];
  /* In start mode the only operand is the marker, so argv[2] fills both variables. */
  marker = argc > 3 ? argv[3] : argv[2];
  GtkApplication *app =
      gtk_application_new("org.example.minimal", G_APPLICATION_NON_UNIQUE);
  g_signal_connect(app, "activate", G_CALLBACK(activate), argv[1]);
  /* The arguments are withheld from GTK, which would otherwise try to interpret them itself. */
  return g_application_run(G_APPLICATION(app), 0, NULL);
}
