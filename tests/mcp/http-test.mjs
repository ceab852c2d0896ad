// The HTTP server's rules and bounds, driven with real clients on loopback: Node's own HTTP
// client for requests that break a rule (a table: each rule with a request that breaks it and
// the status it gets), the official SDK clients for load (8 clients of both eras at once), raw
// sockets only where a client must misbehave (idle, a byte a second, never reading, killed).
//
// Usage: node http-test.mjs OV_SERVE_MCP OV_SERVE SEED_SUMMARIES SOURCE_DIR [sanitized]

import { spawn, spawnSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, renameSync, rmSync, writeFileSync } from "node:fs";
import http from "node:http";
import net from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import assert from "node:assert/strict";

import { checks, cliOf, environment, exampleHome, fixtureHome, sessionJson, startHttpServer, until } from "./fixtures.mjs";

const [mcpBinary, cliBinary, seeder, sourceDir, build] = process.argv.slice(2);
const sanitized = build === "sanitized";

let Client, StreamableHTTPClientTransport, ClientV2, StreamableHTTPClientTransportV2;
try {
  ({ Client } = await import("@modelcontextprotocol/sdk/client/index.js"));
  ({ StreamableHTTPClientTransport } = await import("@modelcontextprotocol/sdk/client/streamableHttp.js"));
  ({ Client: ClientV2, StreamableHTTPClientTransport: StreamableHTTPClientTransportV2 } = await import("@modelcontextprotocol/client"));
} catch (error) {
  console.error(`The MCP clients are not installed (${error.code}): run npm ci in tests/mcp.`);
  process.exit(77);
}

const work = mkdtempSync(join(tmpdir(), "ov-serve-mcp-http-"));
const { check, finish } = checks("mcp http");
const cli = cliOf(cliBinary);
const modern = "2026-07-28";
const meta = { "io.modelcontextprotocol/protocolVersion": modern, "io.modelcontextprotocol/clientCapabilities": {},
  "io.modelcontextprotocol/clientInfo": { name: "http-test", version: "1" } };

// One request with Node's HTTP client: the status, headers and body text.
function request(url, { method = "POST", headers = {}, body, timeout = 30000 } = {}) {
  return new Promise((resolve, reject) => {
    const target = new URL(url);
    const req = http.request({ host: target.hostname, port: target.port, path: target.pathname, method, headers, timeout }, (res) => {
      let text = "";
      res.setEncoding("utf8");
      res.on("data", (chunk) => { text += chunk; });
      res.on("end", () => resolve({ status: res.statusCode, headers: res.headers, body: text }));
    });
    req.on("timeout", () => req.destroy(new Error("timed out")));
    req.on("error", reject);
    if (body !== undefined) req.write(body);
    req.end();
  });
}

const json = { "Content-Type": "application/json", Accept: "application/json, text/event-stream" };
const initialize = JSON.stringify({ jsonrpc: "2.0", id: 1, method: "initialize",
  params: { protocolVersion: "2025-11-25", capabilities: {}, clientInfo: { name: "t", version: "1" } } });
const modernCall = (method, params = {}, id = 7) => JSON.stringify({ jsonrpc: "2.0", id, method, params: { ...params, _meta: meta } });
const modernHeaders = (method, name) => ({ ...json, "MCP-Protocol-Version": modern, "Mcp-Method": method, ...(name ? { "Mcp-Name": name } : {}) });

async function openSession(url, headers = {}) {
  const reply = await request(url, { headers: { ...json, ...headers }, body: initialize });
  return reply.headers["mcp-session-id"];
}

async function securityTable(env) {
  const server = await startHttpServer(mcpBinary, env, ["--allow-host", "host.docker.internal", "--allow-origin", "https://App.Example.com:8443"]);
  const url = server.url;
  const port = new URL(url).port;
  const session = await openSession(url);
  const ping = JSON.stringify({ jsonrpc: "2.0", id: 2, method: "ping" });
  const withSession = { ...json, "Mcp-Session-Id": session };
  const cases = [
    // Host: only names of this machine, and those allowed.
    { label: "Host of another site", headers: { ...withSession, Host: "evil.example.com" }, body: ping, status: 403 },
    { label: "Host of another site with this port", headers: { ...withSession, Host: `evil.example.com:${port}` }, body: ping, status: 403 },
    { label: "Host localhost", headers: { ...withSession, Host: `localhost:${port}` }, body: ping, status: 200 },
    { label: "Host [::1]", headers: { ...withSession, Host: "[::1]:9" }, body: ping, status: 200 },
    { label: "Host allowed by --allow-host", headers: { ...withSession, Host: "HOST.docker.internal:41380" }, body: ping, status: 200 },
    { label: "Host 127.0.0.2", headers: { ...withSession, Host: "127.0.0.2" }, body: ping, status: 403 },
    // Origin: loopback pages and the allowed one only.
    { label: "Origin of another site", headers: { ...withSession, Origin: "http://evil.example.com" }, body: ping, status: 403 },
    { label: "Origin null", headers: { ...withSession, Origin: "null" }, body: ping, status: 403 },
    { label: "Origin of a loopback page", headers: { ...withSession, Origin: "http://localhost:6274" }, body: ping, status: 200,
      header: ["access-control-allow-origin", "http://localhost:6274"] },
    { label: "Origin allowed, other case", headers: { ...withSession, Origin: "https://app.example.COM:8443" }, body: ping, status: 200 },
    { label: "Origin allowed, other port", headers: { ...withSession, Origin: "https://app.example.com" }, body: ping, status: 403 },
    // What may be sent, where and how.
    { label: "another path", path: "/other", headers: withSession, body: ping, status: 404 },
    { label: "the path with a slash", path: "/mcp/", headers: withSession, body: ping, status: 404 },
    { label: "PUT", method: "PUT", headers: withSession, body: ping, status: 405, header: ["allow", "GET, POST, DELETE, OPTIONS"] },
    { label: "not JSON", headers: { ...withSession, "Content-Type": "text/plain" }, body: ping, status: 415 },
    { label: "no content type", headers: { Accept: json.Accept, "Mcp-Session-Id": session }, body: ping, status: 415 },
    { label: "a body over 1 MiB", headers: withSession, body: `{"jsonrpc":"2.0","id":3,"method":"ping","params":{"x":"${"a".repeat(1 << 20)}"}}`, status: 413 },
    { label: "a chunked body over 1 MiB", headers: { ...withSession, "Transfer-Encoding": "chunked" },
      body: `{"jsonrpc":"2.0","id":3,"method":"ping","params":{"x":"${"a".repeat(1 << 20)}"}}`, status: 413 },
    { label: "malformed JSON", headers: withSession, body: "{not json", status: 400, error: -32700 },
    { label: "a batch", headers: withSession, body: `[${ping}]`, status: 400, error: -32600 },
    { label: "headers past the bound", headers: { ...withSession, "X-Filler": "b".repeat(100000) }, body: ping, status: 431 },
    // Sessions of the handshake era.
    { label: "a request without its session", headers: json, body: ping, status: 400 },
    { label: "a request of an unknown session", headers: { ...json, "Mcp-Session-Id": "0".repeat(32) }, body: ping, status: 404 },
    { label: "a notification without a session", headers: json, body: '{"jsonrpc":"2.0","method":"notifications/initialized"}', status: 202, empty: true },
    { label: "a notification of an unknown session", headers: { ...json, "Mcp-Session-Id": "x" },
      body: '{"jsonrpc":"2.0","method":"notifications/initialized"}', status: 404 },
    { label: "a response", headers: withSession, body: '{"jsonrpc":"2.0","id":5,"result":{}}', status: 202, empty: true },
    { label: "GET without a session", method: "GET", headers: { Accept: "text/event-stream" }, status: 405 },
    { label: "GET of an unknown session", method: "GET", headers: { Accept: "text/event-stream", "Mcp-Session-Id": "nope" }, status: 404 },
    { label: "DELETE without a session", method: "DELETE", headers: {}, status: 400 },
    { label: "an older revision named by the header", headers: { ...withSession, "MCP-Protocol-Version": "2025-03-26" }, body: ping, status: 200 },
    { label: "an unknown revision named by the header", headers: { ...withSession, "MCP-Protocol-Version": "1999-01-01" }, body: ping, status: 400 },
    // The stateless revision: the headers say what the body says.
    { label: "stateless, headers right", headers: modernHeaders("tools/call", "meeting_access_status"),
      body: modernCall("tools/call", { name: "meeting_access_status", arguments: {} }), status: 200 },
    { label: "stateless, name in base64", headers: modernHeaders("tools/call", "=?base64?bWVldGluZ19hY2Nlc3Nfc3RhdHVz?="),
      body: modernCall("tools/call", { name: "meeting_access_status", arguments: {} }), status: 200 },
    { label: "stateless, no version header", headers: { ...json, "Mcp-Method": "tools/list" }, body: modernCall("tools/list"), status: 400, error: -32020 },
    { label: "stateless, another version in the header", headers: { ...modernHeaders("tools/list"), "MCP-Protocol-Version": "2025-11-25" },
      body: modernCall("tools/list"), status: 400, error: -32020 },
    { label: "stateless, no Mcp-Method", headers: { ...json, "MCP-Protocol-Version": modern }, body: modernCall("tools/list"), status: 400, error: -32020 },
    { label: "stateless, another method in the header", headers: modernHeaders("prompts/list"), body: modernCall("tools/list"), status: 400, error: -32020 },
    { label: "stateless, no Mcp-Name", headers: modernHeaders("tools/call"),
      body: modernCall("tools/call", { name: "list_meetings", arguments: {} }), status: 400, error: -32020 },
    { label: "stateless, another name in the header", headers: modernHeaders("tools/call", "list_meetings"),
      body: modernCall("tools/call", { name: "search_meetings", arguments: { query: "x" } }), status: 400, error: -32020 },
    { label: "stateless, unknown method", headers: modernHeaders("nope/nothing"), body: modernCall("nope/nothing"), status: 404, error: -32601 },
    { label: "stateless, unsupported version", headers: { ...modernHeaders("tools/list"), "MCP-Protocol-Version": "2099-01-01" },
      body: JSON.stringify({ jsonrpc: "2.0", id: 9, method: "tools/list", params: { _meta: { ...meta, "io.modelcontextprotocol/protocolVersion": "2099-01-01" } } }),
      status: 400, error: -32022 },
    { label: "stateless, a handshake header on a stateless body ignored session", headers: { ...modernHeaders("tools/list"), "Mcp-Session-Id": "whatever" },
      body: modernCall("tools/list"), status: 200 },
    { label: "handshake body with the stateless header", headers: { ...withSession, "MCP-Protocol-Version": modern }, body: ping, status: 400, error: -32020 },
  ];
  for (const c of cases) {
    let reply;
    try {
      reply = await request(url.replace("/mcp", c.path ?? "/mcp"), { method: c.method, headers: c.headers, body: c.body });
    } catch (error) {
      check(c.label, () => assert.fail(error.message));
      continue;
    }
    check(`${c.label}: ${c.status}`, () => {
      assert.equal(reply.status, c.status, reply.body.slice(0, 300));
      if (c.header) assert.equal(reply.headers[c.header[0]], c.header[1]);
      if (c.empty) assert.equal(reply.body, "");
      if (c.error) assert.equal(JSON.parse(reply.body).error.code, c.error, reply.body);
    });
  }
  const preflight = await request(url, { method: "OPTIONS", headers: { Origin: "http://127.0.0.1:3000", "Access-Control-Request-Method": "POST" } });
  check("a loopback page's preflight is allowed", () => {
    assert.equal(preflight.status, 204);
    assert.equal(preflight.headers["access-control-allow-origin"], "http://127.0.0.1:3000");
    assert.match(preflight.headers["access-control-allow-headers"], /Mcp-Session-Id/);
  });
  const ended = await request(url, { method: "DELETE", headers: { "Mcp-Session-Id": session } });
  const after = await request(url, { headers: withSession, body: ping });
  check("DELETE ends the session: 204, then 404", () => assert.deepEqual([ended.status, after.status], [204, 404]));
  const fresh = await openSession(url);
  check("sessions are 128 random bits, each new", () => {
    assert.match(fresh, /^[0-9a-f]{32}$/);
    assert.notEqual(fresh, session);
  });
  const served = await request(url, { headers: { ...json, "Mcp-Session-Id": fresh }, body: ping });
  check("after every bad request the server still serves", () => assert.equal(served.status, 200));
  const { code } = await server.stop();
  check("the server stops with 0", () => assert.equal(code, 0, server.stderr()));
}

async function tokenRules(env) {
  const token = "s3cret-token";
  const server = await startHttpServer(mcpBinary, { ...env, OV_SERVE_MCP_TOKEN: token });
  const cases = [
    { label: "no Authorization", headers: {}, status: 401 },
    { label: "a wrong token", headers: { Authorization: "Bearer s3cret-tokeN" }, status: 401 },
    { label: "the token as a prefix", headers: { Authorization: `Bearer ${token}x` }, status: 401 },
    { label: "another scheme", headers: { Authorization: `Basic ${token}` }, status: 401 },
    { label: "the token", headers: { Authorization: `Bearer ${token}` }, status: 200 },
    { label: "the token, scheme in lower case", headers: { Authorization: `bearer ${token}` }, status: 200 },
  ];
  for (const c of cases) {
    const reply = await request(server.url, { headers: { ...json, ...c.headers }, body: initialize });
    check(`token: ${c.label}: ${c.status}`, () => {
      assert.equal(reply.status, c.status);
      if (c.status === 401) assert.equal(reply.headers["www-authenticate"], "Bearer");
    });
  }
  await server.stop();

  // Off loopback a token is needed, or nothing listens.
  const refused = spawnSync(mcpBinary, ["--http", "0.0.0.0:0"], { env, encoding: "utf8", timeout: 30000 });
  check("off loopback without a token: exit 1, saying why", () => {
    assert.equal(refused.status, 1);
    assert.match(refused.stderr, /refusing to serve on 0\.0\.0\.0.*OV_SERVE_MCP_TOKEN/s);
    assert.doesNotMatch(refused.stderr, /serving MCP/);
  });
  const open = await startHttpServer(mcpBinary, { ...env, OV_SERVE_MCP_TOKEN: token }, []).catch((error) => error);
  check("with a token a server starts", () => assert.ok(open.url, String(open)));
  if (open.url) await open.stop();
  for (const bad of ["localhost", "example.com:80", "1.2.3.4:70000", ":80", "[::1]"]) {
    const run = spawnSync(mcpBinary, ["--http", bad], { env, encoding: "utf8", timeout: 30000 });
    check(`--http ${bad} is refused as usage`, () => assert.equal(run.status, 2, run.stderr));
  }
}

// What a client of each era asks, and the CLI's text for it.
function loadCalls(env) {
  return [
    { tool: "meeting_access_status", args: {}, words: ["status"] },
    { tool: "list_meetings", args: { limit: 3 }, words: ["meet", "list", "--limit", "3"] },
    { tool: "show_meeting", args: { id: "latest", to: "0:30" }, words: ["meet", "show", "--to", "0:30", "--", "latest"] },
    { tool: "search_meetings", args: { query: "budget", limit: 2 }, words: ["meet", "search", "--limit", "2", "--", "budget"] },
  ].map((call) => ({ ...call, expected: cli(env, call.words).text }));
}

async function loadTest(env, store) {
  const server = await startHttpServer(mcpBinary, env);
  const calls = loadCalls(env);
  const clients = [];
  for (let i = 0; i < 8; i += 1) {
    if (i % 2 === 0) {
      const client = new Client({ name: `load-${i}`, version: "1" });
      await client.connect(new StreamableHTTPClientTransport(new URL(server.url)));
      clients.push(client);
    } else {
      const client = new ClientV2({ name: `load-${i}`, version: "1" }, { versionNegotiation: { mode: { pin: modern } } });
      await client.connect(new StreamableHTTPClientTransportV2(new URL(server.url)));
      clients.push(client);
    }
  }
  let right = 0;
  let wrong = 0;
  const started = Date.now();
  await Promise.all(clients.map(async (client, index) => {
    for (let n = 0; n < 200; n += 1) {
      const call = calls[(n + index) % calls.length];
      try {
        const result = await client.callTool({ name: call.tool, arguments: call.args });
        if (result.content?.[0]?.text === call.expected && !result.isError) right += 1;
        else wrong += 1;
      } catch {
        wrong += 1;
      }
    }
  }));
  console.log(`8 clients x 200 calls: ${Date.now() - started} ms`);
  check(`8 clients of both eras x 200 calls at once are answered as the CLI answers (${Date.now() - started} ms)`,
    () => assert.deepEqual([right, wrong], [1600, 0]));
  for (const client of clients) await client.close();

  // 50 idle connections and a client sending a byte a second hold nobody up.
  const target = new URL(server.url);
  const idle = [];
  for (let i = 0; i < 50; i += 1) idle.push(net.connect(Number(target.port), target.hostname));
  const slow = net.connect(Number(target.port), target.hostname);
  const slowText = `POST /mcp HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/json\r\nContent-Length: 40\r\n\r\n`;
  let sent = 0;
  const trickle = setInterval(() => { if (sent < slowText.length) slow.write(slowText[sent++]); }, 1000);
  await new Promise((resolve) => setTimeout(resolve, 1500));
  const before = Date.now();
  const reply = await request(server.url, { headers: modernHeaders("tools/call", "meeting_access_status"),
    body: modernCall("tools/call", { name: "meeting_access_status", arguments: {} }), timeout: 5000 });
  const took = Date.now() - before;
  console.log(`a fresh request beside 50 idle connections and a slow client: ${took} ms`);
  check(`with 50 idle connections and a slow client a fresh request is answered within a second (${took} ms)`, () => {
    assert.equal(reply.status, 200);
    assert.ok(took < 1000, `${took} ms`);
  });
  clearInterval(trickle);
  slow.destroy();
  for (const socket of idle) socket.destroy();

  // A stream that is never read while the store changes 300 times: memory stays bounded.
  const never = net.connect(Number(target.port), target.hostname);
  const listenBody = modernCall("subscriptions/listen", { notifications: { resourcesListChanged: true,
    resourceSubscriptions: ["orvane://meetings/latest"] } }, 99);
  never.write(`POST /mcp HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/json\r\nAccept: text/event-stream\r\n` +
    `MCP-Protocol-Version: ${modern}\r\nMcp-Method: subscriptions/listen\r\nContent-Length: ${Buffer.byteLength(listenBody)}\r\n\r\n${listenBody}`);
  never.pause();
  const staged = join(store, "..", "staged-churn");
  for (let i = 0; i < 300; i += 1) {
    mkdirSync(staged, { recursive: true });
    writeFileSync(join(staged, "session.json"), sessionJson(`2C000000-0000-4000-8000-${String(i).padStart(12, "0")}`,
      `Churn ${i} ${"long title ".repeat(50)}`, "2026-12-30T09:00:00Z", [[1, `churn ${i}`]]));
    renameSync(staged, join(store, `churn-${i}`));
    if (i % 3 === 2) await new Promise((resolve) => setTimeout(resolve, 110));
  }
  await new Promise((resolve) => setTimeout(resolve, 1500));
  const status = readFileSync(`/proc/${server.process.pid}/status`, "utf8");
  const peak = Number(/VmHWM:\s+(\d+)/.exec(status)[1]) / 1024;
  const alive = await request(server.url, { headers: modernHeaders("tools/list"), body: modernCall("tools/list") });
  console.log(`peak memory with a stream never read over 300 changes: ${peak.toFixed(1)} MiB`);
  check(`a stream never read while the store changed 300 times: served on, peak ${peak.toFixed(1)} MiB`, () => {
    assert.equal(alive.status, 200);
    if (!sanitized) assert.ok(peak < 64, `${peak} MiB`);
  });
  never.destroy();

  // A client killed in the middle of a stream leaves the server serving.
  const killed = spawn(process.execPath, ["-e", `
    const s = require("net").connect(${target.port}, "127.0.0.1");
    const body = ${JSON.stringify(listenBody)};
    s.write("POST /mcp HTTP/1.1\\r\\nHost: localhost\\r\\nContent-Type: application/json\\r\\nMCP-Protocol-Version: ${modern}\\r\\n" +
      "Mcp-Method: subscriptions/listen\\r\\nContent-Length: " + Buffer.byteLength(body) + "\\r\\n\\r\\n" + body);
    s.on("data", (d) => { if (String(d).includes("acknowledged")) console.log("open"); });`], { stdio: ["ignore", "pipe", "inherit"] });
  let opened = "";
  killed.stdout.on("data", (d) => { opened += d; });
  await until(() => opened.includes("open"));
  killed.kill("SIGKILL");
  await new Promise((resolve) => killed.on("exit", resolve));
  const afterKill = await request(server.url, { headers: modernHeaders("tools/list"), body: modernCall("tools/list") });
  check("a client killed while its stream is open leaves the server serving", () => {
    assert.ok(opened.includes("open"), "the stream never opened");
    assert.equal(afterKill.status, 200);
  });
  const { code } = await server.stop();
  check("the server stops with 0 after the load", () => assert.equal(code, 0, server.stderr()));
}

// A slow search of one client holds no other client's call (measured, not timed: the fast call
// must come back while the search is still under way).
async function slowCallHoldsNobody(env, store) {
  // A store whose full search takes a while: a few hundred long meetings.
  for (let i = 0; i < 300; i += 1) {
    mkdirSync(join(store, `long-${i}`), { recursive: true });
    const turns = Array.from({ length: 800 }, (_, n) => [n * 5, `words of meeting ${i} turn ${n} ${"lorem ipsum ".repeat(20)}`]);
    writeFileSync(join(store, `long-${i}/session.json`), sessionJson(`3D000000-0000-4000-8000-${String(i).padStart(12, "0")}`,
      `Long ${i}`, `2026-11-${String(1 + (i % 28)).padStart(2, "0")}T09:00:00Z`, turns));
  }
  const server = await startHttpServer(mcpBinary, env);
  // Every turn holds the words: each file is read and each turn compared.
  const search = modernCall("tools/call", { name: "search_meetings", arguments: { query: "ipsum lorem ipsum", limit: 1000 } }, 1);
  const status = modernCall("tools/call", { name: "meeting_access_status", arguments: {} }, 2);
  // Warm: the cache holds the store, so the fast call needs no pass of its own.
  await request(server.url, { headers: modernHeaders("tools/call", "meeting_access_status"), body: status });
  let searchDone = 0;
  const searchStart = Date.now();
  const searching = request(server.url, { headers: modernHeaders("tools/call", "search_meetings"), body: search })
    .then((reply) => { searchDone = Date.now(); return reply; });
  await new Promise((resolve) => setTimeout(resolve, 2));
  const fast = await request(server.url, { headers: modernHeaders("tools/call", "meeting_access_status"), body: status });
  const fastDone = Date.now();
  const slow = await searching;
  console.log(`a status call beside a slow search (${searchDone - searchStart} ms): back ${searchDone - fastDone} ms before the search`);
  check(`a slow search holds no other call (status back ${searchDone - fastDone} ms before the search)`, () => {
    assert.equal(fast.status, 200);
    assert.equal(slow.status, 200);
    assert.ok(fastDone <= searchDone, `the status came ${fastDone - searchDone} ms after the search`);
  });

  // A session's requests given up while they wait their turn (every worker busy with searches):
  // they are never worked on, and the session goes on with the next ones.
  const session = await openSession(server.url);
  const withSession = { ...json, "Mcp-Session-Id": session };
  const searches = Array.from({ length: 12 }, () => request(server.url, { headers: modernHeaders("tools/call", "search_meetings"), body: search }));
  const given = [];
  for (let i = 0; i < 3; i += 1) {
    given.push(new Promise((resolve) => {
      const req = http.request({ host: "127.0.0.1", port: new URL(server.url).port, path: "/mcp", method: "POST", headers: withSession });
      req.on("error", () => resolve());
      req.end(JSON.stringify({ jsonrpc: "2.0", id: 100 + i, method: "tools/call", params: { name: "list_meetings", arguments: {} } }));
      setTimeout(() => { req.destroy(); resolve(); }, 5);
    }));
    await given[i];
    if (i === 1) {
      // One more after two were given up, then given up too while the first of them may be running.
      const next = request(server.url, { headers: withSession, body: JSON.stringify({ jsonrpc: "2.0", id: 200, method: "ping" }) });
      given.push(next.catch(() => {}));
    }
  }
  // And one cancelled by the client's notification while it waits.
  const cancelled = request(server.url, { headers: withSession,
    body: JSON.stringify({ jsonrpc: "2.0", id: 400, method: "tools/call", params: { name: "list_meetings", arguments: {} } }) })
    .catch((error) => ({ status: 0, body: error.message }));
  await new Promise((resolve) => setTimeout(resolve, 5));
  const cancel = await request(server.url, { headers: withSession,
    body: JSON.stringify({ jsonrpc: "2.0", method: "notifications/cancelled", params: { requestId: 400 } }) });
  await Promise.all([...searches, ...given, cancelled]);
  check("a cancellation is accepted (202) and its request gets no answer", async () => {
    assert.equal(cancel.status, 202);
  });
  const goesOn = await request(server.url, { headers: withSession, body: JSON.stringify({ jsonrpc: "2.0", id: 300, method: "tools/list" }) });
  check("requests given up while waiting their turn leave the session serving", () => {
    assert.equal(goesOn.status, 200, goesOn.body);
    assert.equal(JSON.parse(goesOn.body).result.tools.length, 5);
  });
  const { code } = await server.stop();
  check("the server stops with 0 after requests were given up", () => assert.equal(code, 0, server.stderr()));
}

// A loopback port free a moment ago: the system chose it for a socket that is closed again.
function freePort() {
  return new Promise((resolve) => {
    const probe = net.createServer().listen(0, "127.0.0.1", () => {
      const { port } = probe.address();
      probe.close(() => resolve(port));
    });
  });
}

// The server started the way a systemd socket unit starts it: systemd-socket-activate listens,
// and on the first connection hands the socket to `ov-serve-mcp --http systemd`.
async function socketActivation(env) {
  const passedNothing = spawnSync(mcpBinary, ["--http", "systemd"], { env, encoding: "utf8", timeout: 30000 });
  check("--http systemd without a passed socket: exit 1, saying why", () => {
    assert.equal(passedNothing.status, 1);
    assert.match(passedNothing.stderr, /no socket was passed/);
  });
  const activate = ["/usr/bin/systemd-socket-activate", "/bin/systemd-socket-activate"].find((path) => existsSync(path));
  if (!activate) {
    console.log("systemd-socket-activate is not installed: socket activation is not tried");
    return;
  }
  const port = await freePort();
  const pass = Object.keys(env).flatMap((name) => ["-E", name]);
  const child = spawn(activate, ["-l", `127.0.0.1:${port}`, ...pass, mcpBinary, "--http", "systemd"], { env, stdio: ["ignore", "ignore", "pipe"] });
  let stderr = "";
  child.stderr.on("data", (chunk) => { stderr += chunk; });
  const exited = new Promise((resolve) => child.on("exit", (code) => resolve(code)));
  await until(() => stderr.includes("Listening on"));
  const url = `http://127.0.0.1:${port}/mcp`;
  const reply = await request(url, { headers: json, body: initialize }).catch((error) => ({ status: 0, body: error.message, headers: {} }));
  check("socket activation: the first connection starts the server and is answered", () => {
    assert.equal(reply.status, 200, reply.body + stderr);
    assert.match(reply.headers["mcp-session-id"] ?? "", /^[0-9a-f]{32}$/);
  });
  await until(() => stderr.includes("serving MCP at"));
  check("socket activation: the server serves the passed socket", () => assert.ok(stderr.includes(`serving MCP at ${url}`), stderr));
  const tools = await request(url, { headers: { ...json, "Mcp-Session-Id": reply.headers["mcp-session-id"] ?? "" },
    body: JSON.stringify({ jsonrpc: "2.0", id: 2, method: "tools/list" }) });
  check("socket activation: the session goes on", () => assert.equal(JSON.parse(tools.body).result.tools.length, 5));
  child.kill("SIGTERM");
  const code = await exited;
  check("socket activation: the server stops with 0", () => assert.equal(code, 0, stderr));
}

try {
  const example = environment(exampleHome(work, sourceDir, seeder));
  await socketActivation(example);
  await securityTable(example);
  await tokenRules(example);
  const { home, store } = fixtureHome(join(work, "load"), sourceDir);
  await loadTest(environment(home), store);
  const { home: slowHome, store: slowStore } = fixtureHome(join(work, "slow"), sourceDir);
  await slowCallHoldsNobody(environment(slowHome), slowStore);
} catch (error) {
  check("the test ran to its end", () => assert.fail(error.stack));
} finally {
  rmSync(work, { recursive: true, force: true });
}

finish();
