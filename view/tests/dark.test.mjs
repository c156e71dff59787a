// The dark palette: every text of every state at WCAG AA contrast or
// better against what is behind it, in real Chromium.
import assert from "node:assert/strict";
import { after, test } from "node:test";
import { closeAll, openPage, pickingHandlers, realDone, selectClip, shot, until } from "./harness.mjs";

after(closeAll);

/** Texts whose contrast is below AA: [text, ratio, needed]. */
async function lowContrast(page) {
  return page.evaluate(() => {
    const canvas = document.createElement("canvas");
    canvas.width = canvas.height = 1;
    const ctx = canvas.getContext("2d", { willReadFrequently: true });
    const rgba = (css) => {
      ctx.clearRect(0, 0, 1, 1);
      ctx.fillStyle = "#000";
      ctx.fillStyle = css;
      ctx.fillRect(0, 0, 1, 1);
      const [r, g, b, a] = ctx.getImageData(0, 0, 1, 1).data;
      return [r, g, b, a / 255];
    };
    const over = (top, below) => {
      const a = top[3];
      return [0, 1, 2].map((i) => top[i] * a + below[i] * (1 - a)).concat(1);
    };
    const background = (el) => {
      const layers = [];
      for (let e = el; e; e = e.parentElement) {
        const c = rgba(getComputedStyle(e).backgroundColor);
        if (c[3] > 0) layers.push(c);
        if (c[3] === 1) break;
      }
      let color = [18, 18, 18, 1]; // the browser's own dark canvas
      for (const layer of layers.reverse()) color = over(layer, color);
      return color;
    };
    const luminance = ([r, g, b]) =>
      [r, g, b]
        .map((v) => v / 255)
        .map((v) => (v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4))
        .reduce((sum, v, i) => sum + v * [0.2126, 0.7152, 0.0722][i], 0);
    const low = [];
    for (const el of document.querySelectorAll("body *")) {
      const own = [...el.childNodes].some(
        (n) => n.nodeType === Node.TEXT_NODE && n.textContent.trim() !== "");
      if (!own || el.getClientRects().length === 0) continue;
      if (el.closest("button:disabled, input:disabled")) continue; // exempt
      const style = getComputedStyle(el);
      const bg = background(el);
      const fg = over(rgba(style.color), bg);
      const [hi, lo] = [luminance(fg), luminance(bg)].sort((a, b) => b - a);
      const ratio = (hi + 0.05) / (lo + 0.05);
      const size = parseFloat(style.fontSize);
      const large = size >= 24 || (size >= 18.66 && Number(style.fontWeight) >= 700);
      const needed = large ? 3 : 4.5;
      if (ratio < needed) {
        low.push([el.textContent.trim().slice(0, 40), ratio.toFixed(2), needed]);
      }
    }
    return low;
  });
}

test("the dark palette follows the desktop and every text is readable", async () => {
  let finish;
  const { page, calls } = await openPage(
    pickingHandlers({
      "shell:dialog_save": () => "/out/clip.webm",
      trim_video: () => new Promise((resolve) => (finish = resolve)),
    }),
    { colorScheme: "dark" },
  );
  const ground = await page.evaluate(() =>
    getComputedStyle(document.querySelector("#root > div")).backgroundColor);
  assert.equal(ground, "oklch(0.13 0.028 261.692)", "the page's ground is dark");
  assert.deepEqual(await lowContrast(page), [], "before a video");
  await shot(page, "dark-empty");

  await selectClip(page);
  await page.getByRole("button", { name: /How to set trim points/ }).click();
  assert.deepEqual(await lowContrast(page), [], "ready, help open");
  await shot(page, "dark-ready");

  await page.getByRole("button", { name: /Trim 10\.0s Clip/ }).click();
  await until(() => calls.some((c) => c.cmd === "trim_video"), "trim_video");
  const channel = calls.find((c) => c.cmd === "trim_video").channel;
  const deliver = (m) => page.evaluate(([id, msg]) => window.__snipwright.deliver(id, msg), [channel, m]);
  await deliver({ status: "trimming", progress: 0.4, speed: "2x", out_time_secs: 4,
    error: null, output_path: null });
  await page.getByTestId("bar").waitFor();
  assert.deepEqual(await lowContrast(page), [], "trimming");
  await shot(page, "dark-trimming");

  await deliver({ status: "done", progress: 1, speed: "2x", out_time_secs: 10,
    error: null, output_path: "/out/clip.webm",
    // The real core's pictures, with a last frame past the out point.
    proof: { ...realDone(0, 10).proof, last_secs: 10.04, frames: 252 } });
  await page.getByTestId("done").waitFor();
  await page.getByTestId("proof-warning").waitFor();
  finish(null);
  assert.deepEqual(await lowContrast(page), [], "done");
  await shot(page, "dark-done");
  await page.close();
});

test("an error reads as well in the dark", async () => {
  const { page } = await openPage(
    pickingHandlers({ probe_video: () => { throw "Could not determine video duration"; } }),
    { colorScheme: "dark" },
  );
  await page.getByRole("button", { name: /Select Video File/ }).click();
  await page.getByTestId("error").waitFor();
  assert.deepEqual(await lowContrast(page), []);
  await shot(page, "dark-error");
  await page.close();
});
