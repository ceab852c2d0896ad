// Counts the characters an agent host's model receives for each tool call, on a store: the
// text content, and what Claude Code and Codex CLI hand their model instead when a result has
// structured content (its JSON, as JSON.stringify writes it). Give it two builds of the server to
// set one against the other.
//
// Usage: node bench/model-characters.mjs HOME OV_SERVE_MCP [OV_SERVE_MCP_BEFORE]
// Prints a Markdown table.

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
