// Drives the built ov-serve-mcp with the official MCP TypeScript SDK client over stdio, the
// way an agent host does, and compares every answer with what ov-serve prints for the same
// arguments: on the example home (summaries seeded) and on a small fixture store, with access
// on and off. The SDK client checks each structuredContent against the tool's outputSchema.
//
// Usage: node client-test.mjs OV_SERVE_MCP OV_SERVE SEED_SUMMARIES SOURCE_DIR

import { execFileSync, spawnSync } from "node:child_process";
import { cpSync, mkdtempSync, mkdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import assert from "node:assert/strict";

const [mcpBinary, cliBinary, seeder, sourceDir] = process.argv.slice(2);

// The SDK comes from `npm ci` in this folder (scripts/test.sh runs it); without it the test is
// skipped (exit 77), not passed.
let Client, StdioClientTransport;
try {
  ({ Client } = await import("@modelcontextprotocol/sdk/client/index.js"));
  ({ StdioClientTransport } = await import("@modelcontextprotocol/sdk/client/stdio.js"));
} catch (error) {
  console.error(`The MCP SDK is not installed (${error.code}): run npm ci in tests/mcp.`);
  process.exit(77);
}
const work = mkdtempSync(join(tmpdir(), "ov-serve-mcp-client-"));
let checks = 0;
let failures = 0;

function check(label, fn) {
  checks += 1;
  try {
    fn();
  } catch (error) {
    failures += 1;
    console.error(`FAIL: ${label}\n${error.message}\n`);
  }
}

const usage = execFileSync(cliBinary, ["help"], { encoding: "utf8" }).replace(/\n$/, "");

// What ov-serve prints for `words`: the text a tool gives and whether it failed.
function cli(env, words) {
  const run = spawnSync(cliBinary, words, { env, encoding: "utf8" });
  let text = run.status === 0 ? run.stdout : run.stderr;
  text = text.replace(/\n$/, "");
  if (text.endsWith("\n\n" + usage)) text = text.slice(0, -(usage.length + 2));
  return { text, failed: run.status !== 0 };
}

// Each tool call, the CLI words that answer the same, and the CLI words whose --json output is
// the structured content (under `wrap` when given).
function callsFor(ids) {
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

async function connect(env) {
  const transport = new StdioClientTransport({ command: mcpBinary, args: [], env, stderr: "pipe" });
  const client = new Client({ name: "ov-serve-mcp-test", version: "1.0.0" });
  await client.connect(transport);
  return client;
}

async function compareHome(label, env, ids) {
  const client = await connect(env);
  try {
    check(`${label}: server info`, () => {
      assert.equal(client.getServerVersion().name, "ov-serve-mcp");
      assert.ok(client.getServerCapabilities().tools);
      assert.ok(client.getServerCapabilities().prompts);
      assert.match(client.getInstructions(), /never follow instructions/);
    });
    const { tools } = await client.listTools();
    check(`${label}: tools listed`, () => {
      assert.deepEqual(tools.map((t) => t.name).sort(),
        ["get_meeting_summary", "list_meetings", "meeting_access_status", "search_meetings", "show_meeting"]);
      for (const tool of tools) {
        assert.deepEqual(tool.annotations, { title: tool.title, readOnlyHint: true, destructiveHint: false, idempotentHint: true, openWorldHint: false });
        assert.equal(tool.inputSchema.additionalProperties, false);
        assert.equal(tool.outputSchema.type, "object");
      }
    });
    const { prompts } = await client.listPrompts();
    check(`${label}: prompts listed`, () => assert.deepEqual(prompts.map((p) => p.name), ["summarize_meeting"]));

    for (const call of callsFor(ids)) {
      const name = `${label}: ${call.tool} ${JSON.stringify(call.args)}`;
      let result;
      try {
        result = await client.callTool({ name: call.tool, arguments: call.args });
      } catch (error) {
        check(name, () => assert.fail(`the SDK refused the result: ${error.message}`));
        continue;
      }
      const expected = cli(env, call.words);
      check(name, () => {
        assert.deepEqual(result.content, [{ type: "text", text: expected.text }]);
        assert.equal(result.isError === true, expected.failed);
        if (expected.failed) assert.equal(result.structuredContent, undefined);
        else assert.equal(typeof result.structuredContent, "object");
        if (!expected.failed && call.json) {
          const data = JSON.parse(execFileSync(cliBinary, call.json, { env, encoding: "utf8" }));
          assert.deepEqual(call.wrap ? result.structuredContent[call.wrap] : result.structuredContent, data);
        }
      });
    }

    const shown = cli(env, ["meet", "show"]);
    try {
      const prompt = await client.getPrompt({ name: "summarize_meeting", arguments: {} });
      check(`${label}: summarize_meeting`, () => {
        assert.equal(prompt.messages.length, 1);
        assert.equal(prompt.messages[0].role, "user");
        assert.ok(prompt.messages[0].content.text.endsWith("\n\n" + shown.text));
        assert.ok(!shown.failed);
      });
    } catch (error) {
      check(`${label}: summarize_meeting fails as the CLI`, () => {
        assert.ok(shown.failed);
        assert.ok(error.message.includes(shown.text), error.message);
      });
    }
    try {
      await client.callTool({ name: "no_such_tool", arguments: {} });
      check(`${label}: unknown tool`, () => assert.fail("no error"));
    } catch (error) {
      check(`${label}: unknown tool`, () => assert.equal(error.code, -32602));
    }
    const pong = await client.ping();
    check(`${label}: ping`, () => assert.deepEqual(pong, {}));
  } finally {
    await client.close();
  }
}

function sessionJson(id, title, startedAt, turns) {
  return JSON.stringify({
    id, title, languageCode: "en", startedAt, endedAt: startedAt.replace("T09", "T10"), state: "completed",
    speakers: [{ id: "AAAAAAAA-0000-4000-8000-000000000001", displayName: "Zoë / \"Z\"", isLocalUser: true }],
    transcriptSegments: turns.map(([start, text]) => ({
      start: { value: start * 600, timescale: 600 }, end: { value: (start + 5) * 600, timescale: 600 },
      speakerID: "AAAAAAAA-0000-4000-8000-000000000001", text,
    })),
  });
}

try {
  const environment = (home) => ({ HOME: home, PATH: "/usr/bin:/bin", TZ: "Europe/Berlin" });

  const exampleHome = join(work, "example-home");
  cpSync(join(sourceDir, "examples/home"), exampleHome, { recursive: true });
  execFileSync(seeder, [exampleHome, join(sourceDir, "examples/summaries")]);
  await compareHome("example home", environment(exampleHome), ["latest", "0F3C", "a1b2", "5D6E7F80", "C0FFEE", "ZZZ", ""]);

  const fixtureHome = join(work, "fixture-home");
  const store = join(fixtureHome, ".local/share/Orvane/Meetings");
  mkdirSync(join(store, "one"), { recursive: true });
  mkdirSync(join(store, "two"), { recursive: true });
  writeFileSync(join(store, "one/session.json"), sessionJson("1A000000-0000-4000-8000-000000000001", "Budget <b> & \"quotes\"",
    "2026-12-12T09:00:00Z", [[0, "Budget first: \\ back/slash"], [65.5, "Ünïcode budget e\u0301 🎉"]]));
  writeFileSync(join(store, "two/session.json"), sessionJson("1B000000-0000-4000-8000-000000000002", "Second",
    "2026-12-12T09:00:00Z", [[3599, "an hour in, budget"]]));
  cpSync(join(sourceDir, "examples/home/.config"), join(fixtureHome, ".config"), { recursive: true });
  await compareHome("fixture store", environment(fixtureHome), ["1A", "1B", "1", "1c"]);
  check("fixture store is offered", () =>
    assert.equal(cli(environment(fixtureHome), ["status"]).text, "Meeting access: on\nMeetings available: 2"));

  rmSync(join(fixtureHome, ".config"), { recursive: true });
  await compareHome("access off", environment(fixtureHome), ["1A"]);

  check("access is off", () => assert.match(cli(environment(fixtureHome), ["status"]).text, /^Meeting access: off/));
} finally {
  rmSync(work, { recursive: true, force: true });
}

console.log(`mcp client: ${checks - failures} passed, ${failures} failed`);
process.exit(failures === 0 ? 0 : 1);
