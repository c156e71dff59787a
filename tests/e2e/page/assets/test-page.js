// The shell's test page: speaks the wire as the real page will, and writes
// what it sees into the diagnostic log, where the tests read it. On
// "menu-open" it opens a video through the open dialog and the media
// server, plays it, and seeks.
(() => {
  const post = (cmd, args) =>
    window.webkit.messageHandlers.snipwright
      .postMessage(JSON.stringify({ cmd, args }))
      .then((text) => JSON.parse(text));
  const log = (text) => post("write_log", { message: "[test] " + text });

  const openVideo = async () => {
    const asked = post("shell:dialog_open", {
      filters: [{ name: "Video", extensions: ["mkv", "avi", "mp4"] }],
    });
    // As a double click would: the dialog already up answers for both.
    post("shell:dialog_save", {}).then((a) => log("second dialog " + JSON.stringify(a)));
    const picked = await asked;
    log("picked " + JSON.stringify(picked));
    if (!picked.ok) return;
    const url = await post("shell:media_url", { path: picked.ok });
    log("url " + (url.ok ? "ok" : JSON.stringify(url)));
    if (!url.ok) return;
    const video = document.createElement("video");
    video.muted = true;
    video.addEventListener("loadedmetadata", () => {
      log("metadata duration=" + Math.round(video.duration));
      video.currentTime = 1.5;
    });
    video.addEventListener("seeked", () =>
      log("seeked " + (video.currentTime > 1 ? "past 1s" : video.currentTime)),
    );
    video.addEventListener("error", () =>
      log("video error " + (video.error && video.error.message)),
    );
    video.src = url.ok;
    document.body.appendChild(video);
  };

  window.__snipwright = {
    emit(name, payload) {
      log("event " + name + " " + JSON.stringify(payload));
      if (name === "menu-open") openVideo();
    },
    deliver(channel, message) {
      log("channel " + channel + " " + JSON.stringify(message));
    },
  };
  const checks = [
    ["get_log_path", {}],
    ["no_such_command", {}],
    ["cancel_trim", {}],
    ["shell:no_such_operation", {}],
    ["shell:media_url", { path: "/etc/passwd" }],
    ["shell:open_url", { url: "file:///etc/passwd" }],
    ["probe_video", { filePath: null }],
  ];
  Promise.all(checks.map(([cmd, args]) => post(cmd, args))).then((answers) => {
    answers.forEach((a, i) => log(checks[i][0] + " " + JSON.stringify(a)));
    return window.webkit.messageHandlers.snipwright.postMessage("{not json");
  }).then((r) => log("malformed " + r + "\nready"));
})();
