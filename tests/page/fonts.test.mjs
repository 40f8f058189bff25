// The web-font service never holds the page up: whatever it does with the font style sheet,
// the page is drawn, styled and started at once, and takes the fonts when they arrive.
import assert from "node:assert/strict";
import fs from "node:fs";
import { test } from "node:test";
import { FakeHost, STARTUP_COMMANDS as STARTUP, launch, openPage, settle } from "./harness.mjs";

const FONT_FILE = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
// One face as the service describes it, its file on the font-file host.
const SERVICE_CSS = `@font-face {
  font-family: "Manrope";
  font-weight: 800;
  font-display: swap;
  src: url(https://fonts.gstatic.com/s/manrope/v1/face.ttf) format("truetype");
}`;

// What the service does with the style sheet request; a held request is never answered
// unless the case answers it once the page has started.
const SERVICE = [
  { name: "never answers", hold: true },
  { name: "refuses the connection", hold: false },
  { name: "answers only after start-up", hold: true, answerLate: true },
];

const firstContentfulPaint = (page) =>
  page.evaluate(
    () =>
      new Promise((resolve) => {
        new PerformanceObserver((list) => {
          if (list.getEntriesByName("first-contentful-paint").length > 0) resolve(true);
        }).observe({ type: "paint", buffered: true });
      }),
  );

const loadedFaces = (page) =>
  page.evaluate(() =>
    [...document.fonts].filter((face) => face.status === "loaded").map((face) => face.family.replace(/"/g, "")),
  );

for (const service of SERVICE) {
  test(`the page is drawn and started at once when the font service ${service.name}`, async () => {
    const session = await launch();
    try {
      const host = new FakeHost();
      let asked;
      const stylesheetRequest = new Promise((resolve) => {
        asked = resolve;
      });
      const before = async (page) => {
        await page.route("https://fonts.googleapis.com/**", (route) => {
          asked(route);
          if (!service.hold) return route.abort("connectionrefused");
        });
        await page.route("https://fonts.gstatic.com/**", (route) =>
          route.fulfill({ status: 200, contentType: "font/ttf", body: fs.readFileSync(FONT_FILE) }),
        );
      };
      // The load event waits for the held style sheet; the page must not.
      const { page } = await openPage(session, { host, before, waitUntil: "domcontentloaded" });

      // The page asked the service for its two families, after hints to both hosts.
      const route = await stylesheetRequest;
      const asking = new URL(route.request().url());
      assert.equal(asking.origin + asking.pathname, "https://fonts.googleapis.com/css2");
      assert.deepEqual(asking.searchParams.getAll("family"), ["Manrope:wght@500;700;800", "Noto Sans SC:wght@400;500;700;900"]);
      assert.equal(asking.searchParams.get("display"), "swap");
      const hints = await page.$$eval('link[rel="preconnect"]', (links) =>
        links.map((link) => [link.href, link.getAttribute("crossorigin")]),
      );
      assert.deepEqual(hints, [
        ["https://fonts.googleapis.com/", null],
        ["https://fonts.gstatic.com/", ""],
      ]);

      // Drawn, styled by the page's own sheet, and started: the sign-in view after the whole
      // start-up sequence, while the font style sheet is still outstanding.
      assert.equal(await firstContentfulPaint(page), true);
      assert.equal(await page.evaluate(() => getComputedStyle(document.body).margin), "0px");
      await settle(page);
      assert.deepEqual(host.commands(), STARTUP);
      assert.equal(await page.locator(".auth-shell #loginButton").count(), 1);
      assert.deepEqual(await loadedFaces(page), []);

      if (service.answerLate) {
        await route.fulfill({ status: 200, contentType: "text/css", body: SERVICE_CSS });
        // The display text takes the face once it arrives, without a new start-up.
        await page.waitForFunction(() =>
          [...document.fonts].some((face) => face.family.replace(/"/g, "") === "Manrope" && face.status === "loaded"),
        );
        assert.deepEqual(await loadedFaces(page), ["Manrope"]);
        assert.deepEqual(host.commands(), STARTUP);
      }
    } finally {
      await session.close();
    }
  });
}
