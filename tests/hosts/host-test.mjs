// Drives the built ov-serve-mcp from inside the agent hosts people run it in (Claude Code, Codex
// CLI, Gemini CLI, opencode), each installed from the npm registry at the version the lock file
// beside this pins, configured with the host's own command or settings file in a throwaway home,
// and talking to a stand-in for its model on loopback (model.mjs) that calls all five tools and
// records what the host hands back to its model. Checked for each host: its own health check
// sees the server connected and the model is offered the five tools; the model receives the
// CLI's text for each call (no more than the host's own wrapper around it); a call with json
// gives the CLI's --json data; Gemini CLI's calls carry the wait_for_previous it adds and still
// succeed; opencode's command made from the prompt hands the model our prompt with the user's
// id where the placeholder stood. Each host's update checks, telemetry and error reports are
// switched off in its home; ctest runs this through loopback.sh, in a network namespace that
// has only loopback.
//
// With "url" after the arguments, one `ov-serve-mcp --http` serves every host, each configured
// by URL the way a user connects it to the shared server (Claude Code `--transport http`, Codex
// `--url`, Gemini CLI `httpUrl`, opencode `"type": "remote"`), with the same checks.
//
// Usage: node host-test.mjs OV_SERVE_MCP OV_SERVE SEED_SUMMARIES SOURCE_DIR HOSTS_DIR [url]
// HOSTS_DIR holds the hosts' node_modules (tests/hosts/install.sh); without it the test is
// skipped (exit 77).

import { spawnSync } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { join, resolve } from "node:path";
import assert from "node:assert/strict";

import { checks, cliOf, environment, exampleHome, startHttpServer } from "../mcp/fixtures.mjs";
import { startModel } from "./model.mjs";
import { claudeEnvironment, claudeTrustFolder, codexSetup, exchange, geminiSetup, hostPrograms, opencodeSetup, places as placesIn, run } from "./hosts.mjs";

// Absolute: each host runs in a folder of its own.
const [mcpBinary, cliBinary, seeder, sourceDir, hostsDir] = process.argv.slice(2, 7).map((path) => resolve(path));
const byUrl = process.argv[7] === "url";
const { programs, versionOf, missing } = hostPrograms(hostsDir);
if (missing.length) {
  console.error(`The agent hosts are not installed (${missing.join(", ")}): run tests/hosts/install.sh.`);
  process.exit(77);
}

const { check, finish } = checks(byUrl ? "mcp hosts by url" : "mcp hosts");
mkdirSync(join(hostsDir, "runs"), { recursive: true });
// Not under the system's temporary folder: Codex refuses to set up its helpers there.
const work = mkdtempSync(join(hostsDir, "runs", "run-"));
const cli = cliOf(cliBinary);
const home = exampleHome(work, sourceDir, seeder);
const serverEnv = environment(home);

// The plan each stand-in model follows: every tool, then one call with json. Each step's
// `words` are the CLI's for the same question.
const plan = [
  { tool: "list_meetings", arguments: {}, words: ["meet", "list"] },
  { tool: "show_meeting", arguments: { id: "a1b2" }, words: ["meet", "show", "--", "a1b2"] },
  { tool: "get_meeting_summary", arguments: { id: "a1b2" }, words: ["meet", "summary", "--", "a1b2"] },
  { tool: "search_meetings", arguments: { query: "budget" }, words: ["meet", "search", "--", "budget"] },
  { tool: "meeting_access_status", arguments: {}, words: ["status"] },
  { tool: "list_meetings", arguments: { limit: 2, json: true }, words: ["meet", "list", "--limit", "2", "--json"], json: true },
];
const tools = ["get_meeting_summary", "list_meetings", "meeting_access_status", "search_meetings", "show_meeting"];

// The prompt as the server gives it for a placeholder id, straight from the server.
function promptText(id) {
  const lines = [
    { jsonrpc: "2.0", id: 1, method: "initialize", params: { protocolVersion: "2025-11-25", capabilities: {}, clientInfo: { name: "t", version: "1" } } },
    { jsonrpc: "2.0", method: "notifications/initialized" },
    { jsonrpc: "2.0", id: 2, method: "prompts/get", params: { name: "summarize_meeting", arguments: { id } } },
  ];
  const run = spawnSync(mcpBinary, [], { env: serverEnv, input: lines.map((l) => JSON.stringify(l)).join("\n") + "\n", encoding: "utf8" });
  const reply = run.stdout.split("\n").filter(Boolean).map((l) => JSON.parse(l)).find((m) => m.id === 2);
  return reply.result.messages[0].content.text;
}

// A throwaway home and working folder for one host.
const places = (name) => placesIn(work, name);

const serverVariables = Object.entries({ HOME: serverEnv.HOME, TZ: serverEnv.TZ });
// By URL: the one server every host connects to, started with the store's environment.
const shared = byUrl ? await startHttpServer(mcpBinary, serverEnv) : undefined;

// Each host: its version, the API its stand-in model speaks, and how it is set up, checked and
// asked. `setup` returns the environment its commands run with; `health` runs its own check and
// returns whether it reports the server connected; `ask` runs one prompt (or the command made
// from our prompt) non-interactively.
const hosts = [
  {
    name: "Claude Code",
    version: versionOf("claude"),
    async setup({ hostHome, cwd, base }, model) {
      // Otherwise the tools load deferred, behind a search tool of its own.
      const env = { ...claudeEnvironment(base, model), ENABLE_TOOL_SEARCH: "false" };
      const added = await run(programs.claude, shared
        ? ["mcp", "add", "--transport", "http", "-s", "user", "orvane", shared.url]
        : ["mcp", "add", "orvane", "-s", "user", ...serverVariables.flatMap(([k, v]) => ["-e", `${k}=${v}`]), "--", mcpBinary],
      { cwd, env });
      assert.equal(added.status, 0, added.all);
      // Servers are not started in a folder the user has not trusted.
      claudeTrustFolder(hostHome, cwd);
      return env;
    },
    async health(context) {
      const listed = await run(programs.claude, ["mcp", "list"], context);
      return { connected: /^orvane: .*Connected/m.test(listed.stdout), output: listed.all };
    },
    ask: (prompt, context) =>
      run(programs.claude, ["-p", prompt, "--output-format", "stream-json", "--verbose", "--allowedTools", "mcp__orvane"], context),
    // Its first stream event lists the servers and the tools the session has.
    sessionTools(output) {
      const init = output.stdout.split("\n").filter((l) => l.startsWith("{")).map((l) => JSON.parse(l))
        .find((e) => e.type === "system" && e.subtype === "init");
      return { servers: init?.mcp_servers, tools: init?.tools?.filter((t) => t.startsWith("mcp__orvane__")) };
    },
  },
  {
    name: "Codex CLI",
    version: versionOf("codex"),
    async setup({ hostHome, cwd, base }, model) {
      const env = codexSetup(hostHome, base, model);
      const added = await run(programs.codex, shared
        ? ["mcp", "add", "orvane", "--url", shared.url]
        : ["mcp", "add", "orvane", ...serverVariables.flatMap(([k, v]) => ["--env", `${k}=${v}`]), "--", mcpBinary],
      { cwd, env });
      assert.equal(added.status, 0, added.all);
      return env;
    },
    // `codex mcp list` shows the configured server without starting it; its app server's
    // status list starts it and lists its tools.
    async health(context) {
      const listed = await run(programs.codex, ["mcp", "list"], context);
      const status = await exchange(programs.codex, ["app-server"], [
        { id: 0, method: "initialize", params: { clientInfo: { name: "ov-serve-host-test", version: "1" } } },
        { method: "initialized" },
        { id: 1, method: "mcpServerStatus/list", params: {} },
      ], 1, context);
      const server = status?.result?.data?.find((s) => s.name === "orvane");
      return {
        connected: /^orvane\s.*\benabled\b/m.test(listed.stdout) && server?.serverInfo?.name === "ov-serve-mcp",
        tools: Object.keys(server?.tools ?? {}).sort(),
        output: `${listed.all}\n${JSON.stringify(status)}`,
      };
    },
    ask: (prompt, context) => run(programs.codex, ["exec", "--skip-git-repo-check", prompt], context),
  },
  {
    name: "Gemini CLI",
    version: versionOf("gemini"),
    addsArguments: { wait_for_previous: true },
    // Trusted, so its calls need no approval; servers start only in a trusted folder, which
    // the setup makes the working folder.
    setup: ({ hostHome, cwd, base }, model) => geminiSetup(hostHome, cwd, base, model, {
      mcpServers: { orvane: shared ? { httpUrl: shared.url, trust: true }
        : { command: mcpBinary, env: Object.fromEntries(serverVariables), trust: true } },
    }),
    async health(context) {
      const listed = await run(programs.gemini, ["mcp", "list"], context);
      return { connected: /orvane: .*Connected/.test(listed.all), output: listed.all };
    },
    // A model named, so that no routing request comes first.
    ask: (prompt, context) => run(programs.gemini, ["-p", prompt, "-m", "gemini-2.5-pro", "--output-format", "json"], context),
  },
  {
    name: "opencode",
    version: versionOf("opencode"),
    setup: ({ hostHome, base }, model) => opencodeSetup(hostHome, base, model, {
      mcp: { orvane: shared ? { type: "remote", url: shared.url }
        : { type: "local", command: [mcpBinary], environment: Object.fromEntries(serverVariables) } },
    }),
    async health(context) {
      const listed = await run(programs.opencode, ["mcp", "list"], context);
      return { connected: /orvane\W+connected/.test(listed.all.replace(/\x1b\[[0-9;]*m/g, "")), output: listed.all };
    },
    ask: (prompt, context) => run(programs.opencode, ["run", prompt], context),
    command: (words, context) => run(programs.opencode, ["run", "--command", "orvane:summarize_meeting", words], context),
  },
];

// The JSON a host hands its model for a json call, with its own wrapper around it removed.
function jsonIn(text) {
  const start = text.search(/[[{]/);
  const end = Math.max(text.lastIndexOf("}"), text.lastIndexOf("]"));
  return JSON.parse(text.slice(start, end + 1));
}

// What each host's model received, per step: its length against the CLI's text.
const measured = [];

async function tryHost(host) {
  const label = `${host.name} ${host.version}${shared ? " by URL" : ""}`;
  const where = places(host.name.split(" ")[0].toLowerCase());
  const steps = plan.map((step) => ({ ...step, arguments: { ...step.arguments, ...host.addsArguments } }));
  const model = await startModel(steps);
  try {
    const env = await host.setup(where, model);
    const context = { cwd: where.cwd, env };
    const health = await host.health(context);
    check(`${label}: its health check sees the server`, () => assert.ok(health.connected, health.output));
    if (health.tools) check(`${label}: its health check lists the five tools`, () => assert.deepEqual(health.tools, tools));

    const asked = await host.ask("What happened in my meetings?", context);
    check(`${label}: the run ends`, () => assert.equal(asked.status, 0, `${asked.signal ?? ""}\n${asked.all.slice(-4000)}`));
    check(`${label}: the model is offered the five tools`, () => {
      const offered = model.offered.find((names) => names.some((n) => n.endsWith("list_meetings"))) ?? [];
      const ours = offered.filter((n) => tools.some((t) => n.endsWith(t)));
      assert.deepEqual(tools.map((t) => ours.filter((n) => n.endsWith(t)).length), [1, 1, 1, 1, 1], offered.join(", "));
    });
    if (host.sessionTools) {
      check(`${label}: its session has the server connected with five tools`, () => {
        const session = host.sessionTools(asked);
        assert.deepEqual(session.servers?.map(({ name, status }) => ({ name, status })), [{ name: "orvane", status: "connected" }]);
        assert.deepEqual(session.tools.sort(), tools.map((t) => `mcp__orvane__${t}`));
      });
    }
    if (host.addsArguments) {
      check(`${label}: the arguments it adds are in the schemas its model sees`, () => {
        const body = model.bodies.find((b) => JSON.stringify(b.tools ?? []).includes("list_meetings"));
        const schemas = JSON.stringify(body?.tools ?? []);
        for (const name of Object.keys(host.addsArguments)) assert.ok(schemas.includes(`"${name}"`), name);
      });
    }
    const row = { host: label, steps: [] };
    for (const [index, step] of steps.entries()) {
      const expected = cli(serverEnv, step.words);
      const got = model.received.get(index);
      const name = `${label}: ${step.tool} ${JSON.stringify(step.arguments)}`;
      row.steps.push({ tool: step.tool, json: !!step.json, cli: expected.text.length, model: got?.length });
      check(name, () => {
        assert.ok(!expected.failed, `the CLI fails: ${expected.text}`);
        assert.notEqual(got, undefined, "the model never received an answer");
        if (step.json) {
          // The CLI's --json data, as the text or as the structured content the host prefers.
          const data = JSON.parse(expected.text);
          const seen = jsonIn(got);
          assert.deepEqual(Array.isArray(seen) ? seen : seen.meetings ?? seen, data);
        } else {
          assert.ok(got.includes(expected.text), `the model received:\n${got.slice(0, 2000)}`);
          // Nothing beside the text but the host's own wrapper.
          assert.ok(got.length <= expected.text.length + 200, `${got.length} characters for ${expected.text.length}`);
        }
      });
    }
    measured.push(row);

    if (host.command) {
      // The command made from the prompt, run with the user's id: the model gets our prompt
      // text with that id where the host's placeholder stood.
      const commandModel = await startModel([]);
      try {
        const commandEnv = await host.setup(where, commandModel);
        const ran = await host.command("A1B2", { cwd: where.cwd, env: commandEnv });
        check(`${label}: the command from the prompt runs`, () => assert.equal(ran.status, 0, ran.all.slice(-4000)));
        const expected = promptText("$1").replaceAll("$1", "A1B2");
        check(`${label}: the command hands the model our prompt with the id`, () => {
          assert.ok(promptText("$1").includes('"$1"'));
          const conversation = commandModel.bodies.find((b) => (b.tools ?? []).some((t) => /list_meetings/.test(t.name)));
          const text = JSON.stringify(conversation?.messages?.[0]?.content ?? "");
          assert.ok(text.includes(JSON.stringify(expected).slice(1, -1)), text.slice(0, 3000));
        });
      } finally {
        await commandModel.close();
      }
    }
  } catch (error) {
    check(`${label}: set up and run`, () => assert.fail(error.stack));
  } finally {
    await model.close();
  }
}

try {
  check("the store is offered", () => assert.match(cli(serverEnv, ["status"]).text, /^Meeting access: on/));
  for (const host of hosts) await tryHost(host);
  for (const row of measured) {
    console.log(`${row.host}: ${row.steps.map((s) => `${s.tool}${s.json ? " json" : ""} ${s.model}/${s.cli}`).join(", ")}`);
  }
  if (shared) {
    const { code } = await shared.stop();
    check("the shared server served every host and stops with 0", () => assert.equal(code, 0, shared.stderr()));
  }
} finally {
  if (shared) await shared.stop();
  rmSync(work, { recursive: true, force: true });
}

finish();
