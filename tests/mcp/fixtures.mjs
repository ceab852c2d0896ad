// What the MCP client tests share: the CLI's answer for a tool call, the table of tool calls and
// the CLI words that answer the same, and the homes they run on (the example home with its
// summaries seeded, and a small store whose texts need escaping).

import { execFileSync, spawnSync } from "node:child_process";
import { cpSync, mkdirSync, renameSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import assert from "node:assert/strict";

// The environment a server and the CLI are both started with: nothing from this process.
export const environment = (home) => ({ HOME: home, PATH: "/usr/bin:/bin", TZ: "Europe/Berlin" });

// A function giving what ov-serve prints for `words`: the text a tool gives (standard output, or
// standard error without the usage block) and whether it failed.
export function cliOf(cliBinary) {
  const usage = execFileSync(cliBinary, ["help"], { encoding: "utf8" }).replace(/\n$/, "");
  return (env, words) => {
    const run = spawnSync(cliBinary, words, { env, encoding: "utf8" });
    let text = run.status === 0 ? run.stdout : run.stderr;
    text = text.replace(/\n$/, "");
    if (text.endsWith("\n\n" + usage)) text = text.slice(0, -(usage.length + 2));
    return { text, failed: run.status !== 0 };
  };
}

// Each tool call and the CLI words that answer the same. A call with `json` is made twice: as
// given, and with json true, when its text is what the CLI prints for the `json` words and the
// same data is the structured content (under `wrap` when given).
export function callsFor(ids) {
  return plainCallsFor(ids).flatMap((call) => call.json
    ? [{ tool: call.tool, args: call.args, words: call.words },
       { tool: call.tool, args: { ...call.args, json: true }, words: call.json, wrap: call.wrap, structured: true }]
    : [call]);
}

function plainCallsFor(ids) {
  const calls = [
    { tool: "list_meetings", args: {}, words: ["meet", "list"], json: ["meet", "list", "--json"], wrap: "meetings" },
    { tool: "list_meetings", args: { since: "2026-12-10", limit: 2 }, words: ["meet", "list", "--since", "2026-12-10", "--limit", "2"],
      json: ["meet", "list", "--since", "2026-12-10", "--limit", "2", "--json"], wrap: "meetings" },
    { tool: "list_meetings", args: { limit: 0 }, words: ["meet", "list", "--limit", "0"] },
    { tool: "list_meetings", args: { since: "3w" }, words: ["meet", "list", "--since", "3w"] },
    { tool: "show_meeting", args: {}, words: ["meet", "show"], json: ["meet", "show", "--json"] },
    { tool: "show_meeting", args: { id: "--json" }, words: ["meet", "show", "--", "--json"] },
    { tool: "show_meeting", args: { id: "latest", from: "2:00", to: "1:00" }, words: ["meet", "show", "--from", "2:00", "--to", "1:00", "--", "latest"] },
    { tool: "get_meeting_summary", args: {}, words: ["meet", "summary"] },
    { tool: "search_meetings", args: { query: "budget" }, words: ["meet", "search", "--", "budget"] },
    { tool: "search_meetings", args: { query: "resume", limit: 1, since: "2026-12-01" },
      words: ["meet", "search", "--since", "2026-12-01", "--limit", "1", "--", "resume"] },
    { tool: "search_meetings", args: { query: "no such words anywhere" }, words: ["meet", "search", "--", "no such words anywhere"] },
    { tool: "search_meetings", args: { query: " " }, words: ["meet", "search", "--", " "] },
    { tool: "meeting_access_status", args: {}, words: ["status"], json: ["status", "--json"] },
    // What hosts add to a call is ignored; json where the command has no --json form too.
    { tool: "list_meetings", args: { limit: 1, wait_for_previous: true }, words: ["meet", "list", "--limit", "1"] },
    { tool: "search_meetings", args: { query: "budget", json: true }, words: ["meet", "search", "--", "budget"] },
  ];
  for (const id of ids) {
    calls.push({ tool: "show_meeting", args: { id }, words: ["meet", "show", "--", id], json: ["meet", "show", "--json", "--", id] });
    calls.push({ tool: "show_meeting", args: { id, from: "0:10", to: "1:10" }, words: ["meet", "show", "--from", "0:10", "--to", "1:10", "--", id],
      json: ["meet", "show", "--from", "0:10", "--to", "1:10", "--json", "--", id] });
    calls.push({ tool: "get_meeting_summary", args: { id }, words: ["meet", "summary", "--", id] });
    calls.push({ tool: "get_meeting_summary", args: { id, style: "BRIEF" }, words: ["meet", "summary", "--style", "BRIEF", "--", id] });
  }
  return calls;
}

export function sessionJson(id, title, startedAt, turns) {
  return JSON.stringify({
    id, title, languageCode: "en", startedAt, endedAt: startedAt.replace("T09", "T10"), state: "completed",
    speakers: [{ id: "AAAAAAAA-0000-4000-8000-000000000001", displayName: "Zoë / \"Z\"", isLocalUser: true }],
    transcriptSegments: turns.map(([start, text]) => ({
      start: { value: start * 600, timescale: 600 }, end: { value: (start + 5) * 600, timescale: 600 },
      speakerID: "AAAAAAAA-0000-4000-8000-000000000001", text,
    })),
  });
}

// The example home under `work`, with summaries seeded for this machine's zone.
export function exampleHome(work, sourceDir, seeder) {
  const home = join(work, "example-home");
  cpSync(join(sourceDir, "examples/home"), home, { recursive: true });
  execFileSync(seeder, [home, join(sourceDir, "examples/summaries")]);
  return home;
}

// A home under `work` holding two meetings that start at the same instant, with titles and
// texts that need escaping, access on. Returns the home and its store folder.
export function fixtureHome(work, sourceDir) {
  const home = join(work, "fixture-home");
  const store = join(home, ".local/share/Orvane/Meetings");
  mkdirSync(join(store, "one"), { recursive: true });
  mkdirSync(join(store, "two"), { recursive: true });
  writeFileSync(join(store, "one/session.json"), sessionJson("1A000000-0000-4000-8000-000000000001", "Budget <b> & \"quotes\"",
    "2026-12-12T09:00:00Z", [[0, "Budget first: \\ back/slash"], [65.5, "Ünïcode budget e\u0301 🎉"]]));
  writeFileSync(join(store, "two/session.json"), sessionJson("1B000000-0000-4000-8000-000000000002", "Second",
    "2026-12-12T09:00:00Z", [[3599, "an hour in, budget"]]));
  cpSync(join(sourceDir, "examples/home/.config"), join(home, ".config"), { recursive: true });
  return { home, store };
}

// Runs checks one by one, each failure printed with its label, and ends the process with the
// closing line the test runner reads: "<name>: N passed, N failed".
export function checks(name) {
  let count = 0;
  let failures = 0;
  return {
    check(label, fn) {
      count += 1;
      try {
        fn();
      } catch (error) {
        failures += 1;
        console.error(`FAIL: ${label}\n${error.message}\n`);
      }
    },
    finish() {
      console.log(`${name}: ${count - failures} passed, ${failures} failed`);
      process.exit(failures === 0 ? 0 : 1);
    },
  };
}

// A tool's answer against the CLI's for the same words: the same text, an error exactly when
// the command failed, and structured content only for a call with json that succeeded: the
// data the CLI's --json text holds (under `call.wrap` when the tool wraps it).
export function assertToolAnswer(result, expected, call) {
  assert.deepEqual(result.content, [{ type: "text", text: expected.text }]);
  assert.equal(result.isError === true, expected.failed);
  if (expected.failed || !call.structured) {
    assert.equal(result.structuredContent, undefined);
    return;
  }
  const data = JSON.parse(expected.text);
  assert.deepEqual(result.structuredContent, call.wrap ? { [call.wrap]: data } : data);
}

// The tools' input schemas: no output schema, nothing that forbids what hosts add, and json on
// the three tools whose command has a --json form.
export function assertToolSchemas(tools) {
  for (const tool of tools) {
    assert.equal(tool.outputSchema, undefined, tool.name);
    assert.equal(tool.inputSchema.additionalProperties, undefined, tool.name);
    const json = ["list_meetings", "show_meeting", "meeting_access_status"].includes(tool.name);
    assert.equal(tool.inputSchema.properties.json?.type, json ? "boolean" : undefined, tool.name);
  }
}

// Waits until `done()` holds, looking every 20 ms, for at most a minute (a bound for a hung
// server, not a time the test asserts); says whether it came to hold.
export async function until(done) {
  for (let waited = 0; waited < 60000; waited += 20) {
    if (done()) return true;
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
  return done();
}

// Adds a meeting newer than any other to `store` the way the app does (written aside, then
// renamed in); returns its folder.
export function addNewestMeeting(work, store, name, id) {
  const staged = join(work, `staged-${name}`);
  mkdirSync(staged, { recursive: true });
  writeFileSync(join(staged, "session.json"), sessionJson(id, `Added ${name}`, "2026-12-31T09:00:00Z", [[5, `added ${name}`]]));
  const folder = join(store, name);
  renameSync(staged, folder);
  return folder;
}

// What prompts/get gives for an id that names no meeting: the id exactly as given and where to
// read that meeting.
export function assertUnreadMeetingPrompt(prompt, id) {
  assert.equal(prompt.messages.length, 1);
  assert.equal(prompt.messages[0].role, "user");
  const { text } = prompt.messages[0].content;
  assert.ok(text.includes(`show_meeting with the id "${id}"`), text);
  assert.ok(text.includes(`get_meeting_summary with the id "${id}"`), text);
}

// Starts `binary --http 127.0.0.1:0` (and `args`) with `env` and waits for the line that gives
// its URL. Returns the URL, the process, and stop(), which asks it to stop (SIGTERM, once) and
// waits for it to exit.
export async function startHttpServer(binary, env, args = []) {
  const { spawn } = await import("node:child_process");
  const child = spawn(binary, ["--http", "127.0.0.1:0", ...args], { env, stdio: ["ignore", "ignore", "pipe"] });
  let stderr = "";
  const url = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`no URL from the server: ${stderr}`)), 60000);
    child.stderr.on("data", (chunk) => {
      stderr += chunk;
      const found = /serving MCP at (http:\/\/\S+)/.exec(stderr);
      if (found) {
        clearTimeout(timer);
        resolve(found[1]);
      }
    });
    child.on("exit", (code) => reject(new Error(`the server exited (${code}): ${stderr}`)));
  });
  const exited = new Promise((resolve) => child.on("exit", (code, signal) => resolve({ code, signal })));
  let asked = false;
  return {
    url,
    process: child,
    stderr: () => stderr,
    exited,
    // Asked once: a second signal while the server ends in order would kill it.
    async stop() {
      if (!asked && child.exitCode === null && child.signalCode === null) child.kill("SIGTERM");
      asked = true;
      return exited;
    },
  };
}
