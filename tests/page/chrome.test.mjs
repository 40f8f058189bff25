// The title bar's glass: at rest, with none of the page behind it, the bar is its fill over the
// page's background and looks as the blurred bar did; while the page scrolls under it, it blurs
// what passes there, from the first frame that draws the page scrolled.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { test } from "node:test";
import { fileURLToPath } from "node:url";
import { FakeHost, SIGNED_OUT, artifactsDir, launch, ok, openPage, signedIn, waitUntil } from "./harness.mjs";

// The bar as the page drew it with its blur always on, cropped to the bar's box. Retaken with
// QN_PAGE_REFERENCE=write only when the bar's look is meant to change.
const REFERENCE_DIR = path.join(path.dirname(fileURLToPath(import.meta.url)), "reference");
const WRITE_REFERENCE = process.env.QN_PAGE_REFERENCE === "write";
// The most any colour channel of a pixel may differ from the reference, of 255.
const MOST_CHANNEL_DIFFERENCE = 2;
// The fonts the reference's text is drawn in (the web fonts never load in these tests).
const REFERENCE_FONTS = ["Noto Sans CJK SC"];
const BLUR = "blur(18px)";

const SHELLS = [
  ["sign-in", SIGNED_OUT],
  ["signed-in", signedIn()],
];
const SIZES = [
  [1520, 980],
  [1280, 820],
];

const backdropFilter = (page) => page.$eval(".window-chrome", (bar) => getComputedStyle(bar).backdropFilter);

// The families of the fonts that draw the bar's text.
async function barFonts(page) {
  const cdp = await page.context().newCDPSession(page);
  try {
    const { root } = await cdp.send("DOM.getDocument", { depth: -1 });
    await cdp.send("CSS.enable");
    const { nodeIds } = await cdp.send("DOM.querySelectorAll", { nodeId: root.nodeId, selector: ".window-chrome *" });
    const families = new Set();
    for (const nodeId of nodeIds) {
      const { fonts } = await cdp.send("CSS.getPlatformFontsForNode", { nodeId });
      for (const font of fonts) families.add(font.familyName);
    }
    return [...families].sort();
  } finally {
    await cdp.detach();
  }
}

// The bar's box in whole pixels, animations run to their end.
async function barPicture(page, file) {
  await page.evaluate(() => document.fonts.ready);
  const clip = await page.$eval(".window-chrome", (bar) => {
    const box = bar.getBoundingClientRect();
    const x = Math.floor(box.left);
    const y = Math.floor(box.top);
    return { x, y, width: Math.ceil(box.right) - x, height: Math.ceil(box.bottom) - y };
  });
  await page.screenshot({ path: file, clip, animations: "disabled" });
}

const pngSize = (file) => {
  const bytes = fs.readFileSync(file);
  return [bytes.readUInt32BE(16), bytes.readUInt32BE(20)];
};

// The largest difference of any channel of any pixel, of 255.
function peakDifference(a, b) {
  // ImageMagick prints the peak as a share of its full range, "514 (0.00784)", on standard error;
  // it exits with 1 when the pictures differ, 2 on trouble.
  const run = spawnSync("/usr/bin/compare", ["-metric", "PAE", a, b, "null:"], { encoding: "utf8" });
  const share = /\(([0-9.e+-]+)\)/.exec(run.stderr);
  if (run.status > 1 || !share) throw new Error(`compare ${a} ${b}: ${run.stderr}`);
  return Math.round(Number.parseFloat(share[1]) * 255);
}

test("at rest the bar is unblurred and within 2/255 of the blurred bar, at 1520 x 980 and 1280 x 820, motion reduced or not", async () => {
  fs.mkdirSync(artifactsDir, { recursive: true });
  if (WRITE_REFERENCE) fs.mkdirSync(REFERENCE_DIR, { recursive: true });
  const seen = [];
  const expected = [];
  for (const [width, height] of SIZES) {
    for (const [shell, auth] of SHELLS) {
      const where = `${shell} at ${width}x${height}`;
      const reference = path.join(REFERENCE_DIR, `title-bar-${shell}-${width}x${height}.png`);
      const session = await launch({ viewport: { width, height } });
      try {
        const { page } = await openPage(session, { host: new FakeHost({ desktop_get_auth: ok(auth) }) });
        await page.locator(auth.loggedIn ? ".sidebar" : ".auth-card").waitFor();
        assert.deepEqual(await barFonts(page), REFERENCE_FONTS, `${where}: the bar's text in the reference's fonts`);
        assert.equal(await page.evaluate(() => window.scrollY), 0, `${where}: at rest`);
        if (WRITE_REFERENCE) {
          await page.emulateMedia({ reducedMotion: "reduce" });
          await barPicture(page, reference);
          continue;
        }
        for (const motion of ["reduce", "no-preference"]) {
          await page.emulateMedia({ reducedMotion: motion });
          // A render, so that the views' entry animation runs where motion is not reduced.
          await page.evaluate(() => render());
          const picture = path.join(artifactsDir, `title-bar-${shell}-${width}x${height}-${motion}.png`);
          await barPicture(page, picture);
          assert.deepEqual(pngSize(picture), pngSize(reference), `${where}: the bar's box`);
          seen.push([where, motion, await backdropFilter(page), peakDifference(picture, reference) <= MOST_CHANNEL_DIFFERENCE]);
          expected.push([where, motion, "none", true]);
        }
      } finally {
        await session.close();
      }
    }
  }
  assert.deepEqual(seen, expected);
});

test("the bar blurs while the page is scrolled under it, through scrolling, renders and new window sizes", async () => {
  // The smallest window at 200 %, where both shells scroll.
  for (const [shell, auth] of SHELLS) {
    const session = await launch({ viewport: { width: 640, height: 410 }, deviceScaleFactor: 2 });
    try {
      const { page } = await openPage(session, { host: new FakeHost({ desktop_get_auth: ok(auth) }) });
      await page.emulateMedia({ reducedMotion: "reduce" });
      await page.locator(auth.loggedIn ? ".sidebar" : ".auth-card").waitFor();
      // The bar's style at every scroll event, read after the page's own handler: a frame drawn
      // at the new offset already has it.
      await page.evaluate(() => {
        window.__atScroll = [];
        window.addEventListener("scroll", () => {
          const filter = getComputedStyle(document.querySelector(".window-chrome")).backdropFilter;
          window.__atScroll.push([window.scrollY > 0, filter]);
        });
      });
      const steps = [
        ["at rest", async () => {}, false],
        ["a wheel step down", () => page.mouse.wheel(0, 120), true],
        ["far down", () => page.evaluate(() => window.scrollTo(0, document.documentElement.scrollHeight)), true],
        [
          "a render with a new bar",
          () =>
            page.evaluate(() => {
              state.status = { ...state.status, phase: "error" };
              render();
            }),
          true,
        ],
        ["back at the top", () => page.evaluate(() => window.scrollTo(0, 0)), false],
        ["a wheel step down again", () => page.mouse.wheel(0, 120), true],
        // The window grows (or the zoom drops): the offset shrinks to what the page still scrolls,
        // nothing in the signed-in shell, the bar's height and gap in the sign-in shell, and stays
        // so when the window is small again.
        ["a window of 1520 x 980", () => page.setViewportSize({ width: 1520, height: 980 }), !auth.loggedIn],
        ["the small window again", () => page.setViewportSize({ width: 640, height: 410 }), !auth.loggedIn],
      ];
      const seen = [];
      const expected = [];
      for (const [name, act, scrolled] of steps) {
        await act();
        await waitUntil(async () => (await page.evaluate(() => window.scrollY > 0)) === scrolled, `${shell}, ${name}: scrolled`);
        // An offset that a new window size clamps is told by a scroll event in the next frame.
        const filter = scrolled ? BLUR : "none";
        await waitUntil(async () => (await backdropFilter(page)) === filter, `${shell}, ${name}: ${filter}`);
        const underBar = await page.evaluate(() => {
          const bar = document.querySelector(".window-chrome").getBoundingClientRect();
          const next = document.querySelector(".window-chrome").nextElementSibling.getBoundingClientRect();
          return next.top < bar.bottom;
        });
        seen.push([name, underBar]);
        expected.push([name, scrolled]);
      }
      assert.deepEqual(seen, expected, shell);
      const atScroll = await page.evaluate(() => window.__atScroll);
      assert.ok(atScroll.length > 0, `${shell}: scroll events seen`);
      assert.deepEqual(
        atScroll.filter(([scrolled, filter]) => filter !== (scrolled ? BLUR : "none")),
        [],
        `${shell}: the bar's style at each scroll event`,
      );
    } finally {
      await session.close();
    }
  }
});
