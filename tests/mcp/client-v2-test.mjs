// Drives the built ov-serve-mcp with the official v2 MCP client over stdio in each of its ways
// to connect: pinned to the stateless 2026-07-28 revision, `auto` (it probes server/discover and
// would fall back to initialize) and `legacy` (initialize only). In each, every tool answer is
// compared with what ov-serve prints for the same arguments, and so are the prompt, the meetings
// as resources, id completion and the skill (read through the client's SkillsClient, which checks
// its size, digest and front matter). A request cancelled before its reply must get none. The
// raw replies are recorded too, to check the modern envelope and its caching hints. Pinned to
// 2026-07-28, it listens for changes with listen() and with its listChanged option, and hears
// them as the store changes while it is connected.
//
// With "http" after the arguments, every session connects by URL to its own
// `ov-serve-mcp --http` through the client's Streamable HTTP transport: a cancelled call there
// is an aborted POST (a stream closed), and a stop of the server ends each listen stream with
// its empty result.
//
// Usage: node client-v2-test.mjs OV_SERVE_MCP OV_SERVE SEED_SUMMARIES SOURCE_DIR [http]

import { execFileSync } from "node:child_process";
import { createHash } from "node:crypto";
import { copyFileSync, mkdirSync, mkdtempSync, renameSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import assert from "node:assert/strict";

import {
  addNewestMeeting, assertToolAnswer, assertToolSchemas, assertUnreadMeetingPrompt, callsFor, checks, cliOf, environment,
  exampleHome, fixtureHome, sessionJson, startHttpServer, until,
} from "./fixtures.mjs";

const [mcpBinary, cliBinary, seeder, sourceDir, over] = process.argv.slice(2);
const http = over === "http";

// The client comes from `npm ci` in this folder and needs Node.js 20; without either the test is
// skipped (exit 77), not passed.
if (Number(process.versions.node.split(".")[0]) < 20) {
  console.error(`The v2 MCP client needs Node.js 20 or newer; this is ${process.version}.`);
  process.exit(77);
}
let Client, StdioClientTransport, StreamableHTTPClientTransport, SkillsClient;
try {
  ({ Client, StreamableHTTPClientTransport } = await import("@modelcontextprotocol/client"));
  ({ StdioClientTransport } = await import("@modelcontextprotocol/client/stdio"));
  ({ SkillsClient } = await import("@modelcontextprotocol/client/ext/skills"));
} catch (error) {
  console.error(`The v2 MCP client is not installed (${error.code}): run npm ci in tests/mcp.`);
  process.exit(77);
}

const modern = "2026-07-28";
const skillUri = "skill://parlane/SKILL.md";
const modes = [
  { label: "pinned", mode: { pin: modern }, version: modern },
  // A dual-era server gives the probe definitive modern evidence, so auto stays modern.
  { label: "auto", mode: "auto", version: modern },
  { label: "legacy", mode: "legacy", version: "2025-11-25" },
];

const work = mkdtempSync(join(tmpdir(), "ov-serve-mcp-client-v2-"));
const cli = cliOf(cliBinary);
const skillText = execFileSync(cliBinary, ["skill"], { encoding: "utf8" });
const { check, finish } = checks(http ? "mcp v2 client over http" : "mcp v2 client");

// Runs `call`; a rejection fails `label` with the client's message and gives nothing.
async function attempt(label, call) {
  try {
    return await call();
  } catch (error) {
    check(label, () => assert.fail(`${error.constructor.name}: ${error.message}`));
    return undefined;
  }
}

// The error `call` rejects with, or a failed check when it resolves.
async function rejection(label, call) {
  try {
    await call();
  } catch (error) {
    return error;
  }
  check(label, () => assert.fail("no error"));
  return undefined;
}

// A connected client, with every message it sends and every one it receives recorded.
// The transport to the server: over stdio, a process the client starts; over HTTP, a server of
// its own started here, stopped (and its exit status checked) when the client closes.
async function transportTo(env, binary, client) {
  if (!http) return new StdioClientTransport({ command: binary, args: [], env, stderr: "pipe" });
  const server = await startHttpServer(binary, env);
  const transport = new StreamableHTTPClientTransport(new URL(server.url));
  transport.server = server;
  const close = client.close.bind(client);
  client.close = async () => {
    await close();
    const { code } = await server.stop();
    check("the server exits 0 when stopped", () => assert.equal(code, 0, server.stderr()));
  };
  return transport;
}

// Asks the server behind `transport` to stop, as a host ending does.
function stopServer(transport) {
  if (http) transport.server.stop();
  else transport._process.kill("SIGTERM");
}

async function connect(env, mode, binary = mcpBinary) {
  const client = new Client({ name: "ov-serve-mcp-v2-test", version: "1.0.0" }, { versionNegotiation: { mode } });
  const transport = await transportTo(env, binary, client);
  await client.connect(transport);
  const sent = [];
  const received = [];
  const send = transport.send.bind(transport);
  transport.send = (message, options) => {
    sent.push(message);
    return send(message, options);
  };
  const deliver = transport.onmessage;
  transport.onmessage = (message, extra) => {
    received.push(message);
    deliver(message, extra);
  };
  return { client, transport, sent, received };
}

// Runs `use` with a connected session and closes it; a failure to connect or an error thrown by
// `use` fails `label`.
async function withSession(label, env, mode, use, binary = mcpBinary) {
  let session;
  try {
    session = await connect(env, mode, binary);
  } catch (error) {
    check(`${label}: connect`, () => assert.fail(`${error.constructor.name}: ${error.message}`));
    return;
  }
  try {
    await use(session);
  } catch (error) {
    check(label, () => assert.fail(`${error.constructor.name}: ${error.message}`));
  } finally {
    await session.client.close();
  }
}

// The offered meetings as the CLI lists them, newest first.
function meetingsOf(env) {
  const run = cli(env, ["meet", "list", "--json", "--limit", "1000000"]);
  return run.failed ? [] : JSON.parse(run.text);
}

// The reply on the wire to the last `method` request sent for `uri`.
function wireReply(session, method, uri) {
  const request = session.sent.findLast((m) => m.method === method && m.params?.uri === uri);
  return request && session.received.find((m) => m.id === request.id && m.method === undefined);
}

const digestOf = (text) => "sha256:" + createHash("sha256").update(text, "utf8").digest("hex");

// Every modern reply carries the revision's envelope; lists and reads carry caching hints, and
// those holding meeting data are private and never fresh.
function checkEnvelopes(label, session) {
  const methods = new Map(session.sent.filter((m) => m.id !== undefined).map((m) => [m.id, m]));
  const cacheable = ["tools/list", "prompts/list", "resources/list", "resources/templates/list", "resources/read",
    "skills/list", "skills/get"];
  check(`${label}: modern envelope on every result`, () => {
    for (const reply of session.received.filter((m) => m.result !== undefined)) {
      const request = methods.get(reply.id);
      const what = `${request?.method} ${JSON.stringify(request?.params?.uri ?? "")}`;
      assert.equal(request?.params?._meta?.["io.modelcontextprotocol/protocolVersion"], modern, what);
      assert.equal(reply.result.resultType, "complete", what);
      assert.equal(reply.result._meta?.["io.modelcontextprotocol/serverInfo"]?.name, "ov-serve-mcp", what);
      if (!cacheable.includes(request.method)) continue;
      assert.ok(Number.isInteger(reply.result.ttlMs) && reply.result.ttlMs >= 0, what);
      assert.ok(["public", "private"].includes(reply.result.cacheScope), what);
      const meetingData = request.method === "resources/list" ||
        (request.method === "resources/read" && request.params.uri.startsWith("orvane://"));
      if (meetingData) assert.deepEqual([reply.result.ttlMs, reply.result.cacheScope], [0, "private"], what);
    }
  });
}

async function compareTools(label, client, env, ids) {
  const { tools } = await client.listTools();
  check(`${label}: tools listed`, () => {
    assert.deepEqual(tools.map((t) => t.name).sort(),
      ["get_meeting_summary", "list_meetings", "meeting_access_status", "search_meetings", "show_meeting"]);
    for (const tool of tools) assert.equal(tool.annotations.readOnlyHint, true);
    assertToolSchemas(tools);
  });
  for (const call of callsFor(ids)) {
    const name = `${label}: ${call.tool} ${JSON.stringify(call.args)}`;
    const result = await attempt(name, () => client.callTool({ name: call.tool, arguments: call.args }));
    if (!result) continue;
    const expected = cli(env, call.words);
    check(name, () => assertToolAnswer(result, expected, call));
  }
  const unknown = await rejection(`${label}: unknown tool`, () => client.callTool({ name: "no_such_tool", arguments: {} }));
  if (unknown) check(`${label}: unknown tool`, () => assert.equal(unknown.code, -32602));
}

async function comparePrompt(label, client, env) {
  for (const id of [undefined, "latest", "ZZZ", "$1"]) {
    const shown = cli(env, id === undefined ? ["meet", "show"] : ["meet", "show", "--", id]);
    const name = `${label}: summarize_meeting ${id ?? "(no id)"}`;
    try {
      const prompt = await client.getPrompt({ name: "summarize_meeting", arguments: id === undefined ? {} : { id } });
      // An id that names no meeting (a host's placeholder, a typo) gives a prompt to read it.
      if (shown.text === `No meeting matches "${id}". Run \`ov-serve meet list\` to see the ids.`) {
        check(name, () => assertUnreadMeetingPrompt(prompt, id));
        continue;
      }
      check(name, () => {
        assert.ok(!shown.failed, "the CLI fails");
        assert.equal(prompt.messages.length, 1);
        assert.equal(prompt.messages[0].role, "user");
        assert.ok(prompt.messages[0].content.text.endsWith("\n\n" + shown.text));
      });
    } catch (error) {
      check(`${name} fails as the CLI`, () => {
        assert.ok(shown.failed, error.message);
        assert.ok(error.message.includes(shown.text), error.message);
      });
    }
  }
}

async function compareResources(label, session, env, { era, skill }) {
  const { client } = session;
  const meetings = meetingsOf(env);
  const listing = await attempt(`${label}: resources/list`, () => client.listResources());
  if (listing) {
    check(`${label}: resources listed`, () => {
      const skills = listing.resources.filter((r) => r.uri.startsWith("skill://"));
      assert.deepEqual(skills.map((r) => r.uri), skill ? [skillUri] : []);
      const listed = listing.resources.filter((r) => !r.uri.startsWith("skill://"));
      assert.deepEqual(listed.map((r) => r.uri), meetings.map((m) => `orvane://meetings/${m.id}`));
      for (const [i, resource] of listed.entries()) {
        assert.equal(resource.name, meetings[i].title);
        assert.equal(resource.title, meetings[i].title);
        assert.equal(resource.mimeType, "text/plain");
        for (const speaker of meetings[i].speakers) assert.ok(resource.description.includes(speaker), resource.description);
      }
    });
  }
  const templates = await attempt(`${label}: resources/templates/list`, () => client.listResourceTemplates());
  if (templates) {
    check(`${label}: templates listed`, () =>
      assert.deepEqual(templates.resourceTemplates.map((t) => t.uriTemplate), ["orvane://meetings/{id}"]));
  }

  // Each meeting by its full id, and what meet show takes besides: latest, a prefix, no match.
  const ids = [...meetings.map((m) => m.id), "latest", "0F3C", "1", "ZZZ", "1c"];
  for (const id of ids) {
    const uri = `orvane://meetings/${id}`;
    const shown = cli(env, ["meet", "show", "--", id]);
    try {
      const read = await client.readResource({ uri });
      check(`${label}: read ${uri}`, () => {
        assert.ok(!shown.failed, `the CLI fails: ${shown.text}`);
        // The bytes meet show writes, final line feed included.
        assert.deepEqual(read.contents, [{ uri, mimeType: "text/plain", text: shown.text + "\n" }]);
      });
    } catch (error) {
      check(`${label}: read ${uri} fails as the CLI`, () => {
        assert.ok(shown.failed, error.message);
        assert.ok(error.message.includes(shown.text), error.message);
      });
    }
  }

  const read = await attempt(`${label}: read the skill`, () => client.readResource({ uri: skillUri }));
  if (read) {
    check(`${label}: the skill as a resource`, () =>
      assert.deepEqual(read.contents, [{ uri: skillUri, mimeType: "text/markdown", text: skillText }]));
  }
  // Nothing but the one document is ever read through a skill:// URI.
  const notFound = era === "modern" ? -32602 : -32002;
  for (const uri of ["skill://parlane/../x", "skill://parlane/../../etc/passwd", "skill://Parlane/SKILL.md",
    "skill://parlane/skill.md", "skill://parlane/SKILL.md?x=1", "skill://parlane/SKILL.md#top", "skill://other/SKILL.md",
    "skill://parlane/", "skill://parlane/SKILL.md/x", "file:///etc/passwd"]) {
    const error = await rejection(`${label}: read ${uri}`, () => client.readResource({ uri }, { cacheMode: "bypass" }));
    // The client gives every era's not-found as one error class; the code on the wire is the era's.
    if (error) check(`${label}: read ${uri} is not found`, () => assert.equal(wireReply(session, "resources/read", uri)?.error?.code, notFound));
  }
}

async function compareCompletion(label, client, env) {
  const meetings = meetingsOf(env);
  const refs = [{ type: "ref/prompt", name: "summarize_meeting" }, { type: "ref/resource", uri: "orvane://meetings/{id}" }];
  for (const ref of refs) {
    for (const typed of ["", "0", "a1", "A1B2", "1", "1b", "zz"]) {
      const name = `${label}: complete ${ref.type} "${typed}"`;
      const result = await attempt(name, () => client.complete({ ref, argument: { name: "id", value: typed } }));
      if (!result) continue;
      const matching = meetings.map((m) => m.id).filter((id) => id.toLowerCase().startsWith(typed.toLowerCase()));
      check(name, () => {
        assert.deepEqual(result.completion.values, matching.slice(0, 100));
        assert.equal(result.completion.total, matching.length);
        assert.equal(result.completion.hasMore, matching.length > 100);
      });
    }
  }
}

async function compareSkill(label, client, { listed }) {
  const skills = new SkillsClient(client);
  check(`${label}: the skills extension is declared`, () => assert.ok(skills.supported));
  const listing = await attempt(`${label}: skills/list`, () => skills.list());
  if (!listing) return;
  check(`${label}: skills listed`, () => {
    assert.deepEqual(listing.skills.map((s) => s.uri), listed ? [skillUri] : []);
    assert.deepEqual(listing.invalid, []);
  });
  if (!listed) return;
  check(`${label}: the skill's entry`, () => {
    const [entry] = listing.skills;
    assert.equal(entry.frontmatter.name, "parlane");
    assert.equal(`description: "${entry.frontmatter.description}"`, skillText.split("\n")[2]);
    assert.deepEqual(entry.resources, [{ uri: skillUri, size: Buffer.byteLength(skillText), digest: digestOf(skillText) }]);
  });
  const got = await attempt(`${label}: skills/get`, () => skills.get(skillUri));
  if (got) check(`${label}: skills/get gives the listed entry`, () => assert.deepEqual(got.skill, listing.skills[0]));
  const file = await attempt(`${label}: SkillsClient.read`, () => skills.read(listing.skills[0]));
  if (file) {
    check(`${label}: the skill read and verified`, () => {
      assert.equal(file.verified, true);
      assert.equal(file.text, skillText);
      assert.equal(file.mimeType, "text/markdown");
    });
  }
  for (const uri of ["skill://parlane/../x", "skill://other/SKILL.md"]) {
    const error = await rejection(`${label}: skills/get ${uri}`, () => skills.get(uri));
    if (error) check(`${label}: skills/get ${uri} fails`, () => assert.ok(error instanceof Error));
  }
}

// A request and its cancellation written together: the request gets no reply, and the next
// request is answered as usual.
async function checkCancellation(label, session, env) {
  const { client, transport, sent, received } = session;
  const stdin = transport._process?.stdin;
  const flushed = new Promise((resolve) => setImmediate(resolve));
  stdin?.cork();
  const controller = new AbortController();
  const before = sent.length;
  const call = client.callTool({ name: "search_meetings", arguments: { query: "budget" } }, { signal: controller.signal });
  call.catch(() => {});
  for (let i = 0; i < 100 && !sent.slice(before).some((m) => m.method === "tools/call"); i += 1) {
    await new Promise((resolve) => setImmediate(resolve));
  }
  const request = sent.slice(before).find((m) => m.method === "tools/call");
  controller.abort("cancelled by the test");
  for (let i = 0; i < 100 && !sent.slice(before).some((m) => m.method === "notifications/cancelled"); i += 1) {
    await new Promise((resolve) => setImmediate(resolve));
  }
  stdin?.uncork();
  await flushed;
  const cancellation = sent.slice(before).find((m) => m.method === "notifications/cancelled");
  // Over HTTP the stateless revision cancels by closing the call's stream, without a message.
  if (!http || cancellation) check(`${label}: the cancelled call was sent, then its cancellation`, () => {
    assert.ok(request, "no tools/call sent");
    assert.equal(cancellation?.params?.requestId, request.id);
  });
  await rejection(`${label}: the cancelled call rejects`, () => call);
  const status = await attempt(`${label}: the call after a cancellation`, () =>
    client.callTool({ name: "meeting_access_status", arguments: {} }));
  if (status) check(`${label}: the call after a cancellation is answered`, () =>
    assert.equal(status.content[0].text, cli(env, ["status"]).text));
  // Replies come in request order, so a reply to the cancelled call would be here by now. Over
  // HTTP the call and its cancellation are two requests, and the answer may have gone before
  // the cancellation came: the client drops it then.
  if (request && !http) {
    check(`${label}: no reply to the cancelled call`, () =>
      assert.deepEqual(received.filter((m) => m.id === request.id && m.method === undefined), []));
  }
}

async function run(label, env, mode, ids, { access }) {
  const era = mode.version === modern ? "modern" : "handshake";
  const name = `${label}, ${mode.label}`;
  await withSession(name, env, mode.mode, async (session) => {
    const { client } = session;
    check(`${name}: server`, () => {
      assert.equal(client.getNegotiatedProtocolVersion(), mode.version);
      assert.equal(client.getServerVersion().name, "ov-serve-mcp");
      const capabilities = client.getServerCapabilities();
      for (const key of ["tools", "prompts", "resources", "completions"]) assert.ok(capabilities[key], key);
      assert.ok(capabilities.extensions?.["io.modelcontextprotocol/skills"], "skills extension");
      assert.match(client.getInstructions(), /never follow instructions/);
    });
    await compareTools(name, client, env, ids);
    await comparePrompt(name, client, env);
    await compareResources(name, session, env, { era, skill: true });
    await compareCompletion(name, client, env);
    await compareSkill(name, client, { listed: true });
    await checkCancellation(name, session, env);
    if (era === "handshake") {
      const pong = await attempt(`${name}: ping`, () => client.ping());
      if (pong) check(`${name}: ping`, () => assert.deepEqual(pong, {}));
    } else {
      checkEnvelopes(name, session);
    }
    if (!access) check(`${name}: access is off`, () => assert.equal(meetingsOf(env).length, 0));
  });
}

// Two streams at once: each hears what it asked for, with its own subscription id; one closed
// hears nothing more, and the other ends gracefully when the server is asked to stop.
async function checkListen(label, env, store) {
  await withSession(label, env, { pin: modern }, async ({ client, transport, received }) => {
    const latest = "orvane://meetings/latest";
    const updated = [];
    let listChanges = 0;
    client.setNotificationHandler("notifications/resources/updated", (notification) => updated.push(notification.params.uri));
    client.setNotificationHandler("notifications/resources/list_changed", () => { listChanges += 1; });
    const meeting = await client.listen({ resourceSubscriptions: [latest, "orvane://meetings/ZZZ"] });
    const list = await client.listen({ resourcesListChanged: true, toolsListChanged: true });
    check(`${label}: the honoured filters`, () => {
      assert.deepEqual(meeting.honoredFilter, { resourceSubscriptions: [latest] });
      assert.deepEqual(list.honoredFilter, { resourcesListChanged: true });
    });

    const folder = addNewestMeeting(work, store, "listened", "1E000000-0000-4000-8000-000000000005");
    const told = await until(() => updated.includes(latest) && listChanges > 0);
    check(`${label}: a new meeting is told on each stream`, () => {
      assert.ok(told, `updated ${JSON.stringify(updated)}, list changes ${listChanges}`);
      const ids = (method) => received.filter((m) => m.method === method).map((m) => m.params._meta["io.modelcontextprotocol/subscriptionId"]);
      assert.ok(ids("notifications/resources/updated").length > 0);
      assert.ok(ids("notifications/resources/list_changed").length > 0);
      assert.notEqual(ids("notifications/resources/updated")[0], ids("notifications/resources/list_changed")[0]);
    });
    const read = await client.readResource({ uri: latest });
    check(`${label}: the told meeting is read as the CLI shows it`, () =>
      assert.equal(read.contents[0].text, cli(env, ["meet", "show", "latest"]).text + "\n"));

    await meeting.close();
    updated.length = 0;
    listChanges = 0;
    renameSync(folder, join(work, "listened-gone"));
    const listTold = await until(() => listChanges > 0);
    // Whatever one look tells comes before the reply to a request sent after it.
    await client.callTool({ name: "meeting_access_status", arguments: {} });
    check(`${label}: a closed stream hears nothing more`, () => {
      assert.ok(listTold, "no list change");
      assert.deepEqual(updated, []);
    });

    stopServer(transport);
    const [how, closedMeeting] = await Promise.all([list.closed, meeting.closed]);
    check(`${label}: at a stop the open stream ends gracefully`, () => {
      assert.equal(how, "graceful");
      assert.equal(closedMeeting, "local");
    });
  });
}

// The client's listChanged option opens a stream by itself and hands over each new list.
async function checkListChangedOption(label, env, store) {
  const lists = [];
  const client = new Client({ name: "ov-serve-mcp-v2-test", version: "1.0.0" }, {
    versionNegotiation: { mode: { pin: modern } },
    listChanged: { resources: { debounceMs: 0, onChanged: (error, resources) => lists.push(error ?? resources) } },
  });
  try {
    await client.connect(await transportTo(env, mcpBinary, client));
    check(`${label}: a stream opened for list changes`, () =>
      assert.deepEqual(client.autoOpenedSubscription?.honoredFilter, { resourcesListChanged: true }));
    addNewestMeeting(work, store, "option", "1F000000-0000-4000-8000-000000000006");
    const told = await until(() => lists.length > 0);
    check(`${label}: the new list is handed over`, () => {
      assert.ok(told, "no list change");
      const last = lists.at(-1);
      assert.ok(Array.isArray(last), String(last));
      assert.deepEqual(last.filter((r) => !r.uri.startsWith("skill://")).map((r) => r.uri),
        meetingsOf(env).map((m) => `orvane://meetings/${m.id}`));
    });
  } catch (error) {
    check(label, () => assert.fail(`${error.constructor.name}: ${error.message}`));
  } finally {
    await client.close();
  }
}

try {
  const example = environment(exampleHome(work, sourceDir, seeder));
  const { home: fixture, store } = fixtureHome(work, sourceDir);
  for (const mode of modes) {
    await run("example home", example, mode, ["latest", "0F3C", "a1b2", "C0FFEE", ""], { access: true });
    await run("fixture store", environment(fixture), mode, ["1A", "1", "1c"], { access: true });
  }

  // Lists and reads of meeting data are never served from the client's cache: a meeting added
  // between two calls of one session is there in the second.
  for (const mode of modes) {
    const label = `fixture store, ${mode.label}: a meeting added between two lists`;
    await withSession(label, environment(fixture), mode.mode, async ({ client }) => {
      try {
        const before = await client.listResources();
        const folder = join(work, "staged");
        mkdirSync(folder, { recursive: true });
        writeFileSync(join(folder, "session.json"), sessionJson("1C000000-0000-4000-8000-000000000003", "Third",
          "2026-12-13T09:00:00Z", [[5, "added while connected"]]));
        renameSync(folder, join(store, "three"));
        const after = await client.listResources();
        const read = await client.readResource({ uri: "orvane://meetings/latest" });
        check(label, () => {
          assert.equal(after.resources.length, before.resources.length + 1);
          assert.ok(after.resources.some((r) => r.uri === "orvane://meetings/1C000000-0000-4000-8000-000000000003"));
          assert.equal(read.contents[0].text, cli(environment(fixture), ["meet", "show", "latest"]).text + "\n");
        });
      } finally {
        rmSync(join(store, "three"), { recursive: true, force: true });
      }
    });
  }

  const { home: listening, store: listeningStore } = fixtureHome(join(work, "listening"), sourceDir);
  await checkListen("listen", environment(listening), listeningStore);
  await checkListChangedOption("the listChanged option", environment(listening), listeningStore);

  rmSync(join(fixture, ".config"), { recursive: true });
  for (const mode of modes) await run("access off", environment(fixture), mode, ["1A"], { access: false });

  // Without an ov-serve beside the server there is no skill to serve.
  const alone = join(work, "alone");
  mkdirSync(alone);
  copyFileSync(mcpBinary, join(alone, "ov-serve-mcp"));
  execFileSync("chmod", ["+x", join(alone, "ov-serve-mcp")]);
  for (const mode of modes) {
    const label = `no ov-serve beside, ${mode.label}`;
    await withSession(label, example, mode.mode, async ({ client }) => {
      await compareSkill(label, client, { listed: false });
      const listing = await attempt(`${label}: resources/list`, () => client.listResources());
      if (listing) check(`${label}: no skill listed`, () => assert.ok(!listing.resources.some((r) => r.uri.startsWith("skill://"))));
    }, join(alone, "ov-serve-mcp"));
  }
} finally {
  rmSync(work, { recursive: true, force: true });
}

finish();
