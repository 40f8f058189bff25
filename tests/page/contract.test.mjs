// The page's contract with the native side: every command that the page calls, that the
// page tests' host answers and that the browser preview answers is in the command table,
// the test host refuses any other as the native side does, and every native text that the
// page translates still meets a pattern of its table. The build writes the native half
// (page_contract.json, made by tools/page_contract from the command table and the error
// table).
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { test } from "node:test";
import { FakeHost, STARTUP_COMMANDS, defaultAnswers, repoRoot, withPage } from "./harness.mjs";

const CONTRACT_FILE = process.env.QN_PAGE_CONTRACT || path.join(repoRoot, "build", "release", "page_contract.json");
const SCRIPT = fs.readFileSync(path.join(repoRoot, "src", "app.js"), "utf8");

// A command the table does not have, for the texts made with a command's name.
const UNKNOWN_COMMAND = "desktop_no_such_command";

function readContract() {
  assert.ok(
    fs.existsSync(CONTRACT_FILE),
    `${CONTRACT_FILE} is missing: the build writes it (cmake --build --preset release --target page_contract)`,
  );
  return JSON.parse(fs.readFileSync(CONTRACT_FILE, "utf8"));
}

// The page names commands in snake_case, and nothing else but the error codes it words itself
// (the keys of ERROR_TEXTS): its data members are in camelCase and its classes and ids in
// kebab-case. So every other such quoted text in the script is a command it calls, whatever
// the form of the call.
const COMMAND_NAME = /^[a-z][a-z0-9]*(?:_[a-z0-9]+)+$/;

function wordedErrorCodes(script) {
  const start = script.indexOf("const ERROR_TEXTS");
  assert.notEqual(start, -1, "the page has no ERROR_TEXTS");
  const body = script.slice(start, script.indexOf(";\n", start));
  return [...body.matchAll(/\["([^"]+)",/g)].map((match) => match[1]);
}

function pageCalls(script) {
  const codes = new Set(wordedErrorCodes(script));
  return [...script.matchAll(/"([^"\\\n]*)"/g)]
    .map((match) => match[1])
    .filter((text) => COMMAND_NAME.test(text) && !codes.has(text));
}

// The members of the preview's answer table: its snake_case keys.
function previewAnswers(script) {
  const start = script.indexOf("function createPreviewHost()");
  assert.notEqual(start, -1, "the page has no createPreviewHost");
  const body = script.slice(start, script.indexOf("\n}\n", start));
  return [...body.matchAll(/^\s*([a-z][a-z0-9_]*)\s*:/gm)].map((match) => match[1]).filter((key) => COMMAND_NAME.test(key));
}

// A native text as the page receives it: a command's name where the text takes one.
function received(text) {
  return text.replaceAll("{name}", UNKNOWN_COMMAND);
}

// Every break of the contract, one line each; none when the page keeps it.
// `page`: the names the page and its test hosts use, the test host's answer to an unknown
// command, and what the page shows for each received native text.
function contractProblems(contract, page) {
  const problems = [];
  const commands = new Set(contract.commands);
  for (const [who, names] of [
    ["the page calls", page.calls],
    ["the page tests' host answers", page.hostAnswers],
    ["the browser preview answers", page.previewAnswers],
  ]) {
    for (const name of new Set(names)) {
      if (!commands.has(name)) problems.push(`${who} ${name}, which the command table lacks`);
    }
  }
  const notFound = received(contract.translatedTexts.command_not_found);
  if (page.unknownAnswer !== notFound) {
    problems.push(`the page tests' host refuses an unknown command with "${page.unknownAnswer}", the native side with "${notFound}"`);
  }
  for (const [name, text] of Object.entries(contract.translatedTexts)) {
    const shown = page.shown.get(received(text));
    if (shown === undefined || shown === received(text).trim() || !/[\u3400-\u9fff]/.test(shown)) {
      problems.push(`the native text ${name} ("${text}") meets no pattern of the page's translation table`);
    }
  }
  return problems;
}

// A native text changed the way a developer might: one word replaced.
function withChangedText(contract, name, word, replacement) {
  const text = contract.translatedTexts[name];
  assert.ok(text && text.includes(word), `the native text ${name} no longer holds "${word}": plant another change`);
  return { ...contract, translatedTexts: { ...contract.translatedTexts, [name]: text.replace(word, replacement) } };
}

test("the page keeps its contract with the native side, and the check finds each kind of break", async () => {
  const contract = readContract();
  const changed = withChangedText(contract, "installer_path_missing", "path", "folder");
  const texts = [...new Set([contract, changed].flatMap((c) => Object.values(c.translatedTexts).map(received)))];
  const refusal = await new FakeHost().handle(UNKNOWN_COMMAND, {});
  assert.equal(refusal.ok, false);

  await withPage({ bridge: "none" }, async ({ page }) => {
    const translations = await page.evaluate((list) => list.map((text) => translateMessage(text)), texts);
    const sides = {
      calls: pageCalls(SCRIPT),
      hostAnswers: [...Object.keys(defaultAnswers()), ...STARTUP_COMMANDS],
      previewAnswers: previewAnswers(SCRIPT),
      unknownAnswer: refusal.error,
      shown: new Map(texts.map((text, index) => [text, translations[index]])),
    };
    // The scans find what they look for: the first start-up call, the preview's sign-in, a
    // worded error code.
    assert.ok(sides.calls.includes(STARTUP_COMMANDS[0]) && sides.previewAnswers.includes("desktop_login"));
    assert.ok(wordedErrorCodes(SCRIPT).includes("tunnel_service_start_failed"));

    assert.deepEqual(contractProblems(contract, sides), []);

    assert.deepEqual(contractProblems(contract, { ...sides, calls: [...sides.calls, "desktop_get_nothing"] }), [
      "the page calls desktop_get_nothing, which the command table lacks",
    ]);
    assert.deepEqual(
      contractProblems({ ...contract, commands: contract.commands.filter((name) => name !== "vpn_get_status") }, sides),
      [
        "the page calls vpn_get_status, which the command table lacks",
        "the page tests' host answers vpn_get_status, which the command table lacks",
        "the browser preview answers vpn_get_status, which the command table lacks",
      ],
    );
    assert.deepEqual(contractProblems(changed, sides), [
      `the native text installer_path_missing ("${changed.translatedTexts.installer_path_missing}") meets no pattern of the page's translation table`,
    ]);
    assert.deepEqual(contractProblems(contract, { ...sides, unknownAnswer: "no such command" }), [
      `the page tests' host refuses an unknown command with "no such command", the native side with "${received(contract.translatedTexts.command_not_found)}"`,
    ]);
  });
});
