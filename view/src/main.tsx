import { render } from "preact";
import { invoke } from "./bridge";
import { readFormats } from "./formats";
import { logToCore } from "./log";
import "./style.css";
import { TrimView } from "./TrimView";
import { warmUpPlayer } from "./warmUp";

function PageFrame() {
  return (
    <div class="min-h-screen bg-gray-50">
      <TrimView />
    </div>
  );
}

readFormats(
  () => invoke("get_formats"),
  (e) => logToCore("ERROR", `get_formats failed: ${String(e)}`),
);
render(<PageFrame />, document.getElementById("root")!);
// After the first paint, while the user picks a file.
setTimeout(() => void warmUpPlayer((m) => logToCore("video", m)), 200);
