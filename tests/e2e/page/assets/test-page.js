// The shell's test page: speaks the wire as the real page will, and writes
// what it sees into the diagnostic log, where the tests read it.
(() => {
  const post = (cmd, args) =>
    window.webkit.messageHandlers.snipwright
      .postMessage(JSON.stringify({ cmd, args }))
      .then((text) => JSON.parse(text));
  const log = (text) => post("write_log", { message: "[test] " + text });
  window.__snipwright = {
    emit(name, payload) {
      log("event " + name + " " + JSON.stringify(payload));
    },
    deliver(channel, message) {
      log("channel " + channel + " " + JSON.stringify(message));
    },
  };
  post("get_log_path", {}).then((r) => log("log path " + JSON.stringify(r)));
  post("no_such_command", {}).then((r) => log("unknown " + JSON.stringify(r)));
  post("cancel_trim", {}).then((r) => log("cancel " + JSON.stringify(r)));
  window.webkit.messageHandlers.snipwright
    .postMessage("{not json")
    .then((r) => log("malformed " + r));
})();
