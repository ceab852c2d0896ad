// Drives the built ov-serve-mcp with the official MCP TypeScript SDK client over stdio, the
// way an agent host does, and compares every answer with what ov-serve prints for the same
// arguments: on the example home (summaries seeded) and on a small fixture store, with access
// on and off. It subscribes to a meeting with subscribeResource, and hears of it and of the list
// as the store changes while it is connected.
//
// With "http" after the arguments, every client connects by URL to its own
// `ov-serve-mcp --http` (the SDK's Streamable HTTP client), and subscriptions are heard on the
// session's GET stream.
//
// Usage: node client-test.mjs OV_SERVE_MCP OV_SERVE SEED_SUMMARIES SOURCE_DIR [http]

import { execFileSync } from "node:child_process";
import { mkdtempSync, renameSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import assert from "node:assert/strict";

import { addNewestMeeting, assertToolAnswer, assertToolSchemas, assertUnreadMeetingPrompt, callsFor, checks, cliOf, environment,
  exampleHome, fixtureHome, startHttpServer, until } from "./fixtures.mjs";

const [mcpBinary, cliBinary, seeder, sourceDir, over] = process.argv.slice(2);
const http = over === "http";

// The SDK comes from `npm ci` in this folder (scripts/test.sh runs it); without it the test is
// skipped (exit 77), not passed.
let Client, StdioClientTransport, StreamableHTTPClientTransport, ResourceUpdatedNotificationSchema,
  ResourceListChangedNotificationSchema;
try {
  ({ Client } = await import("@modelcontextprotocol/sdk/client/index.js"));
  ({ StdioClientTransport } = await import("@modelcontextprotocol/sdk/client/stdio.js"));
  ({ StreamableHTTPClientTransport } = await import("@modelcontextprotocol/sdk/client/streamableHttp.js"));
  ({ ResourceUpdatedNotificationSchema, ResourceListChangedNotificationSchema } = await import("@modelcontextprotocol/sdk/types.js"));
} catch (error) {
  console.error(`The MCP SDK is not installed (${error.code}): run npm ci in tests/mcp.`);
  process.exit(77);
}
const work = mkdtempSync(join(tmpdir(), "ov-serve-mcp-client-"));
const { check, finish } = checks(http ? "mcp client over http" : "mcp client");

const cli = cliOf(cliBinary);

async function connect(env) {
  const client = new Client({ name: "ov-serve-mcp-test", version: "1.0.0" });
  if (!http) {
    await client.connect(new StdioClientTransport({ command: mcpBinary, args: [], env, stderr: "pipe" }));
    return client;
  }
  const server = await startHttpServer(mcpBinary, env);
  const transport = new StreamableHTTPClientTransport(new URL(server.url));
  await client.connect(transport);
  const close = client.close.bind(client);
  client.close = async () => {
    // The session ends (DELETE) before the server is stopped.
    await transport.terminateSession().catch(() => {});
    await close();
    const { code } = await server.stop();
    check(`the server exits 0 when stopped`, () => assert.equal(code, 0, server.stderr()));
  };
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
      }
      assertToolSchemas(tools);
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
      check(name, () => assertToolAnswer(result, expected, call));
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
    // A host's placeholder for the id gives a prompt, not an error, unless access is off.
    try {
      const prompt = await client.getPrompt({ name: "summarize_meeting", arguments: { id: "$1" } });
      check(`${label}: summarize_meeting with a placeholder`, () => assertUnreadMeetingPrompt(prompt, "$1"));
    } catch (error) {
      check(`${label}: summarize_meeting with a placeholder fails only with access off`, () =>
        assert.match(cli(env, ["status"]).text, /^Meeting access: off/, error.message));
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

// Subscribed to the latest meeting, the client hears when it changes and when the list does;
// unsubscribed, it hears of the list only.
async function checkSubscriptions(label, env, store) {
  const client = await connect(env);
  const updated = [];
  let listChanges = 0;
  client.setNotificationHandler(ResourceUpdatedNotificationSchema, (notification) => updated.push(notification.params.uri));
  client.setNotificationHandler(ResourceListChangedNotificationSchema, () => { listChanges += 1; });
  const latest = "orvane://meetings/latest";
  try {
    check(`${label}: resources can be subscribed to and their list changes`, () =>
      assert.deepEqual(client.getServerCapabilities().resources, { listChanged: true, subscribe: true }));
    await client.listResources();
    await client.subscribeResource({ uri: latest });
    try {
      await client.subscribeResource({ uri: "orvane://meetings/ZZZ" });
      check(`${label}: subscribing to no meeting`, () => assert.fail("no error"));
    } catch (error) {
      check(`${label}: subscribing to no meeting`, () => assert.equal(error.code, -32002));
    }

    const folder = addNewestMeeting(work, store, "added", "1D000000-0000-4000-8000-000000000004");
    const told = await until(() => updated.includes(latest) && listChanges > 0);
    check(`${label}: a new meeting is told`, () => assert.ok(told, `updated ${JSON.stringify(updated)}, list changes ${listChanges}`));
    const read = await client.readResource({ uri: latest });
    check(`${label}: the told meeting is read as the CLI shows it`, () =>
      assert.equal(read.contents[0].text, cli(env, ["meet", "show", "latest"]).text + "\n"));

    await client.unsubscribeResource({ uri: latest });
    updated.length = 0;
    listChanges = 0;
    renameSync(folder, join(work, "gone"));
    const listTold = await until(() => listChanges > 0);
    // Whatever one look tells comes before the reply to a request sent after it.
    await client.ping();
    check(`${label}: unsubscribed, only the list is told`, () => {
      assert.ok(listTold, "no list change");
      assert.deepEqual(updated, []);
    });
  } finally {
    await client.close();
  }
}

try {
  await compareHome("example home", environment(exampleHome(work, sourceDir, seeder)), ["latest", "0F3C", "a1b2", "5D6E7F80", "C0FFEE", "ZZZ", ""]);

  const { home: fixture } = fixtureHome(work, sourceDir);
  await compareHome("fixture store", environment(fixture), ["1A", "1B", "1", "1c"]);
  check("fixture store is offered", () =>
    assert.equal(cli(environment(fixture), ["status"]).text, "Meeting access: on\nMeetings available: 2"));

  const { home: watched, store: watchedStore } = fixtureHome(join(work, "watched"), sourceDir);
  await checkSubscriptions("subscriptions", environment(watched), watchedStore);

  rmSync(join(fixture, ".config"), { recursive: true });
  await compareHome("access off", environment(fixture), ["1A"]);

  check("access is off", () => assert.match(cli(environment(fixture), ["status"]).text, /^Meeting access: off/));
} finally {
  rmSync(work, { recursive: true, force: true });
}

finish();
