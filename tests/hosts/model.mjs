// A stand-in for an agent host's model, on loopback: it speaks the host's API (Anthropic
// Messages, OpenAI Responses, Gemini generateContent, streamed or not), answers each turn of a
// conversation that offers our tools with the next call of a fixed plan, and records what the
// host gives back to its model for each call. It keeps no state of its own between requests:
// where a conversation stands is read from the conversation the host sends, so side requests
// (titles, summaries, checks) cannot move the plan on.

import { createServer } from "node:http";

// The plan's step is found in a conversation by the id of the call, which carries its index.
const callId = (index) => `call_ovs_${index}`;
const indexOfCall = (id) => {
  const match = /^call_ovs_(\d+)$/.exec(String(id ?? ""));
  return match ? Number(match[1]) : undefined;
};

// The host's name for our tool `name`: hosts prefix the server's name in their own ways.
const hostName = (offered, name) =>
  offered.find((n) => n === name) ?? offered.find((n) => [`_${name}`, `/${name}`, `:${name}`].some((end) => n.endsWith(end)));

// Text of a tool result as a host puts it in a message: a string, a list of parts, or an object.
function textOf(value) {
  if (typeof value === "string") return value;
  if (Array.isArray(value)) return value.map(textOf).join("");
  if (value && typeof value === "object") {
    if (typeof value.text === "string") return value.text;
    return JSON.stringify(value);
  }
  return String(value ?? "");
}

// The three APIs, each as: the tool names a request offers; the results of our calls that its
// conversation holds ([index, text] pairs); and the reply that makes a call, or ends the turn.
const apis = {
  anthropic: {
    matches: (url) => url.pathname.endsWith("/messages") && !url.pathname.endsWith("/count_tokens"),
    offered: (body) => (body.tools ?? []).map((t) => t.name).filter(Boolean),
    results(body) {
      const found = [];
      for (const message of body.messages ?? []) {
        if (!Array.isArray(message.content)) continue;
        for (const part of message.content) {
          const index = part.type === "tool_result" ? indexOfCall(part.tool_use_id) : undefined;
          if (index !== undefined) found.push([index, textOf(part.content)]);
        }
      }
      return found;
    },
    reply(body, call, res) {
      const content = call
        ? [{ type: "tool_use", id: callId(call.index), name: call.name, input: call.arguments }]
        : [{ type: "text", text: "Done." }];
      const message = {
        id: `msg_ovs_${Date.now()}`, type: "message", role: "assistant", model: body.model, content,
        stop_reason: call ? "tool_use" : "end_turn", stop_sequence: null,
        usage: { input_tokens: 10, output_tokens: 10, cache_creation_input_tokens: 0, cache_read_input_tokens: 0 },
      };
      if (!body.stream) return json(res, message);
      const events = [["message_start", { type: "message_start", message: { ...message, content: [], stop_reason: null } }]];
      content.forEach((block, i) => {
        if (block.type === "text") {
          events.push(["content_block_start", { type: "content_block_start", index: i, content_block: { type: "text", text: "" } }]);
          events.push(["content_block_delta", { type: "content_block_delta", index: i, delta: { type: "text_delta", text: block.text } }]);
        } else {
          events.push(["content_block_start", { type: "content_block_start", index: i, content_block: { ...block, input: {} } }]);
          events.push(["content_block_delta", { type: "content_block_delta", index: i,
            delta: { type: "input_json_delta", partial_json: JSON.stringify(block.input) } }]);
        }
        events.push(["content_block_stop", { type: "content_block_stop", index: i }]);
      });
      events.push(["message_delta", { type: "message_delta", delta: { stop_reason: message.stop_reason, stop_sequence: null },
        usage: { output_tokens: 10 } }]);
      events.push(["message_stop", { type: "message_stop" }]);
      sse(res, events);
    },
  },
  openai: {
    matches: (url) => url.pathname.endsWith("/responses"),
    offered(body) {
      const names = [];
      const walk = (tools, prefix) => {
        for (const tool of tools ?? []) {
          // A namespace's tools are called by the namespace and the tool's own name.
          if (tool.type === "namespace") walk(tool.tools, `${prefix}${tool.name}/`);
          else if (tool.name) names.push(`${prefix}${tool.name}`);
        }
      };
      walk(body.tools, "");
      return names;
    },
    results(body) {
      const found = [];
      for (const item of Array.isArray(body.input) ? body.input : []) {
        const index = item.type === "function_call_output" ? indexOfCall(item.call_id) : undefined;
        if (index !== undefined) found.push([index, textOf(item.output)]);
      }
      return found;
    },
    reply(body, call, res) {
      const id = `resp_ovs_${Date.now()}`;
      const [namespace, name] = call?.name.includes("/") ? call.name.split("/") : [undefined, call?.name];
      const item = call
        ? { type: "function_call", id: `fc_ovs_${call.index}`, call_id: callId(call.index), ...(namespace ? { namespace } : {}),
            name, arguments: JSON.stringify(call.arguments), status: "completed" }
        : { type: "message", id: `msg_ovs_${Date.now()}`, role: "assistant", status: "completed",
            content: [{ type: "output_text", text: "Done.", annotations: [] }] };
      const usage = { input_tokens: 10, input_tokens_details: { cached_tokens: 0 }, output_tokens: 10,
        output_tokens_details: { reasoning_tokens: 0 }, total_tokens: 20 };
      const response = { id, object: "response", created_at: Math.floor(Date.now() / 1000), status: "completed",
        model: body.model, output: [item], usage };
      if (!body.stream) return json(res, response);
      sse(res, [
        ["response.created", { type: "response.created", response: { ...response, status: "in_progress", output: [] } }],
        ["response.output_item.added", { type: "response.output_item.added", output_index: 0, item }],
        ["response.output_item.done", { type: "response.output_item.done", output_index: 0, item }],
        ["response.completed", { type: "response.completed", response }],
      ]);
    },
  },
  gemini: {
    matches: (url) => /:(streamGenerateContent|generateContent)$/.test(url.pathname),
    offered: (body) => (body.tools ?? []).flatMap((t) => t.functionDeclarations ?? []).map((f) => f.name),
    results(body) {
      // Gemini's calls have no ids: the responses are matched to the calls in the turn before.
      const found = [];
      let calls = [];
      for (const content of body.contents ?? []) {
        const parts = content.parts ?? [];
        const made = parts.filter((p) => p.functionCall).map((p) => p.functionCall);
        if (made.length) calls = made;
        for (const part of parts) {
          if (!part.functionResponse) continue;
          const call = calls.find((c) => c.name === part.functionResponse.name && (c.id === undefined || c.id === part.functionResponse.id));
          const index = indexOfCall(call?.id) ?? indexOfCall(call?.args?.__ovs);
          const response = part.functionResponse.response ?? {};
          const text = typeof response.output === "string" ? response.output
            : typeof response.content === "string" ? response.content : textOf(response);
          if (index !== undefined) found.push([index, text]);
        }
      }
      return found;
    },
    reply(body, call, res, url) {
      // A side request that wants JSON of a schema (the host's routing and turn checks) gets
      // the plainest value of that schema.
      const schema = body.generationConfig?.responseJsonSchema ?? body.generationConfig?.responseSchema;
      const part = call
        ? { functionCall: { id: callId(call.index), name: call.name, args: call.arguments } }
        : { text: schema ? JSON.stringify(plainest(schema)) : "Done." };
      const chunk = { candidates: [{ content: { role: "model", parts: [part] }, finishReason: "STOP", index: 0 }],
        usageMetadata: { promptTokenCount: 10, candidatesTokenCount: 10, totalTokenCount: 20 }, modelVersion: "stand-in" };
      if (url.pathname.endsWith(":streamGenerateContent")) return sse(res, [[undefined, chunk]]);
      json(res, chunk);
    },
  },
};

function plainest(schema) {
  const type = String(schema?.type ?? "").toLowerCase();
  if (schema?.enum?.length) return schema.enum[0];
  if (type === "object") {
    return Object.fromEntries(Object.entries(schema.properties ?? {}).map(([key, value]) => [key, plainest(value)]));
  }
  if (type === "array") return [];
  if (type === "integer" || type === "number") return 1;
  if (type === "boolean") return false;
  return "";
}

function json(res, value) {
  const text = JSON.stringify(value);
  res.writeHead(200, { "content-type": "application/json", "content-length": Buffer.byteLength(text) });
  res.end(text);
}

function sse(res, events) {
  res.writeHead(200, { "content-type": "text/event-stream", "cache-control": "no-cache" });
  for (const [event, data] of events) res.write(`${event ? `event: ${event}\n` : ""}data: ${JSON.stringify(data)}\n\n`);
  res.end();
}

// Every string a request holds, depth first: all the model has read so far (instructions,
// messages, results), whatever shape its API gives them.
export function textsOf(value, into = []) {
  if (typeof value === "string") into.push(value);
  else if (Array.isArray(value)) for (const item of value) textsOf(item, into);
  else if (value && typeof value === "object") for (const item of Object.values(value)) textsOf(item, into);
  return into;
}

// Starts the stand-in on 127.0.0.1 for `plan` (a list of {tool, arguments}). A step's
// `arguments` may be a function of the conversation's texts (textsOf the request): how the
// model uses what it has read, such as a command a skill it loaded names; when it returns
// undefined the model has not read what it needs and ends the turn instead. Resolves to
// { url, received, log, offered, bodies, close }: `received` maps a step's index to the text
// the host gave its model for it (the first time), `log` keeps each request's method and
// path for a failure's message, `offered` the tool names and `bodies` the body of each
// request.
export function startModel(plan, { maxRequests = 500 } = {}) {
  const received = new Map();
  const log = [];
  const offeredSets = [];
  const bodies = [];
  const server = createServer((req, res) => {
    const chunks = [];
    req.on("data", (chunk) => chunks.push(chunk));
    req.on("end", () => {
      const url = new URL(req.url, "http://127.0.0.1");
      let body = {};
      try {
        body = chunks.length ? JSON.parse(Buffer.concat(chunks).toString("utf8")) : {};
      } catch {
        body = {};
      }
      log.push(`${req.method} ${url.pathname}`);
      bodies.push(body);
      // A bound on the requests of one run: a host that keeps asking is answered with an error.
      if (log.length > maxRequests) {
        res.writeHead(429, { "content-type": "application/json" });
        return res.end(JSON.stringify({ error: { message: "too many requests" } }));
      }
      const api = Object.values(apis).find((a) => req.method === "POST" && a.matches(url));
      if (!api) {
        // Token counts and model lists: small fixed answers; anything else is not here.
        if (url.pathname.endsWith("/count_tokens")) return json(res, { input_tokens: 10 });
        if (url.pathname.endsWith(":countTokens")) return json(res, { totalTokens: 10 });
        if (url.pathname.endsWith("/models")) return json(res, { object: "list", data: [], models: [] });
        res.writeHead(404, { "content-type": "application/json" });
        return res.end(JSON.stringify({ error: { message: `no ${req.method} ${url.pathname} here` } }));
      }
      const offered = api.offered(body);
      offeredSets.push(offered);
      for (const [index, text] of api.results(body)) if (!received.has(index)) received.set(index, text);
      // Only a conversation that offers every tool of the plan follows it; side requests end.
      const names = plan.map((step) => hostName(offered, step.tool));
      if (names.some((n) => n === undefined)) return api.reply(body, undefined, res, url);
      const done = new Set(api.results(body).map(([index]) => index));
      const next = plan.findIndex((_, index) => !done.has(index));
      const planned = next < 0 ? undefined : plan[next].arguments;
      const args = typeof planned === "function" ? planned(textsOf(body)) : planned;
      const call = args === undefined ? undefined : { index: next, name: names[next], arguments: args };
      api.reply(body, call, res, url);
    });
  });
  return new Promise((resolve) => {
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      resolve({
        url: `http://127.0.0.1:${port}`,
        received,
        log,
        offered: offeredSets,
        bodies,
        close: () => new Promise((done) => { server.closeAllConnections?.(); server.close(() => done()); }),
      });
    });
  });
}
