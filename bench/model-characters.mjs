// Counts the characters an agent host's model receives for each tool call, on a store: the
// text content, and what Claude Code and Codex CLI hand their model instead when a result has
// structured content (its JSON, as JSON.stringify writes it). Give it two builds of the server to
// set one against the other. Then, per host, what a call with json costs its model: each host
// as it was seen to hand a result to its model (with a stand-in model recording it), before the
// host's own wrapper and before the limits at which a host keeps a large result to itself and
// hands its model a preview.
//
// Usage: node bench/model-characters.mjs HOME OV_SERVE_MCP [OV_SERVE_MCP_BEFORE]
// Prints Markdown tables.

import { spawnSync } from "node:child_process";

const [home, after, before] = process.argv.slice(2);
const env = { HOME: home, TZ: "UTC", PATH: "/usr/bin:/bin" };

// One server run answering `calls` in order; the results, by call.
function results(binary, calls) {
  const lines = [
    { jsonrpc: "2.0", id: 0, method: "initialize", params: { protocolVersion: "2025-11-25", capabilities: {}, clientInfo: { name: "m", version: "1" } } },
    ...calls.map(([name, args], i) => ({ jsonrpc: "2.0", id: i + 1, method: "tools/call", params: { name, arguments: args } })),
  ];
  const run = spawnSync(binary, [], { env, input: lines.map((l) => JSON.stringify(l)).join("\n") + "\n", encoding: "utf8",
    maxBuffer: 1 << 30 });
  const replies = new Map(run.stdout.split("\n").filter(Boolean).map((l) => JSON.parse(l)).map((m) => [m.id, m.result]));
  return calls.map((_, i) => replies.get(i + 1));
}

// What the model receives: the structured content's JSON when the result has one (Claude Code,
// Codex CLI), and the text.
const received = (result) => ({
  text: result.content.map((c) => c.text).join("").length,
  model: result.structuredContent ? JSON.stringify(result.structuredContent).length : result.content.map((c) => c.text).join("").length,
  error: result.isError === true,
});

const [listing] = results(after, [["list_meetings", { limit: 1000, json: true }]]);
const withSummary = JSON.parse(listing.content[0].text).find((m) => m.summaries.length > 0);
const calls = [
  ["list_meetings", {}],
  ["list_meetings", { limit: 200 }],
  ["show_meeting", { id: "latest" }],
  ["get_meeting_summary", { id: withSummary.id.slice(0, 8) }],
  ["search_meetings", { query: "budget" }],
  ["meeting_access_status", {}],
];
const jsonCalls = [
  ["list_meetings", { limit: 200, json: true }],
  ["show_meeting", { id: "latest", json: true }],
  ["meeting_access_status", { json: true }],
];

// What each host hands its model for a result: Claude Code 2.1.349 and Codex CLI 0.177.3 the
// structured content's JSON when there is one, else the text; Gemini CLI 0.72.0 and opencode
// 1.19.5 the text; qwen-code 0.24.4 the structured content's JSON, a line feed and the text;
// Copilot CLI 1.0.102 the text, an empty line and the structured content's JSON; cline 3.0.76
// the result object as JSON, its content parts as {text, type}.
const textOf = (result) => result.content.map((c) => c.text).join("");
const hosts = [
  ["Claude Code, Codex CLI", (r) => (r.structuredContent ? JSON.stringify(r.structuredContent) : textOf(r)).length],
  ["Gemini CLI, opencode", (r) => textOf(r).length],
  ["qwen-code", (r) => (r.structuredContent ? `${JSON.stringify(r.structuredContent)}\n${textOf(r)}` : textOf(r)).length],
  ["Copilot CLI", (r) => (r.structuredContent ? `${textOf(r)}\n\n${JSON.stringify(r.structuredContent)}` : textOf(r)).length],
  ["cline", (r) => JSON.stringify({
    content: r.content.map(({ text, type }) => ({ text, type })),
    ...(r.isError ? { isError: true } : {}),
    ...(r.structuredContent ? { structuredContent: r.structuredContent } : {}),
  }).length],
];

const now = results(after, calls);
const was = before ? results(before, calls) : [];
const nowJson = results(after, jsonCalls);

const label = ([name, args]) => `\`${name}\`${Object.keys(args).length ? ` ${JSON.stringify(args).replace(/"([a-z]+)":/g, "$1: ").replace(/,/g, ", ")}` : ""}`;
console.log(before
  ? "| Call | Before: text | Before: the model (Claude Code, Codex CLI) | After: the model (every host) | Before / after |"
  : "| Call | The model (every host) |");
console.log(before ? "|---|---:|---:|---:|---:|" : "|---|---:|");
for (const [i, call] of calls.entries()) {
  const a = received(now[i]);
  if (!before) {
    console.log(`| ${label(call)} | ${a.model.toLocaleString("en")} |`);
    continue;
  }
  const b = received(was[i]);
  console.log(`| ${label(call)} | ${b.text.toLocaleString("en")} | ${b.model.toLocaleString("en")} | ${a.model.toLocaleString("en")} | ${(b.model / a.model).toFixed(2)} |`);
}
console.log("");
console.log("| Call with json | Text (the CLI's --json) | Structured content (Claude Code, Codex CLI) |");
console.log("|---|---:|---:|");
for (const [i, call] of jsonCalls.entries()) {
  const r = received(nowJson[i]);
  console.log(`| ${label(call)} | ${r.text.toLocaleString("en")} | ${r.model.toLocaleString("en")} |`);
}

// Per host: the same call without json and with it.
const plainOf = jsonCalls.map(([name, args]) => [name, Object.fromEntries(Object.entries(args).filter(([key]) => key !== "json"))]);
const plain = results(after, plainOf);
console.log("");
console.log(`| Call: without json / with json | ${hosts.map(([name]) => name).join(" | ")} |`);
console.log(`|---|${hosts.map(() => "---:").join("|")}|`);
for (const [i, call] of plainOf.entries()) {
  const cells = hosts.map(([, count]) => `${count(plain[i]).toLocaleString("en")} / ${count(nowJson[i]).toLocaleString("en")}`);
  console.log(`| ${label(call)} | ${cells.join(" | ")} |`);
}
