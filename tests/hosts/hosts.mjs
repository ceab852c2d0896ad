// What the host tests share: where each agent host's own program is in the folder
// tests/hosts/install.sh filled, how to run one within a bound, a throwaway home and working
// folder per host, and each host's settings that point it at a stand-in model (model.mjs) and
// switch off everything else it would send elsewhere (update checks, telemetry, error reports),
// so that a run talks only to loopback.

import { spawn } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";

// The hosts' programs under HOSTS_DIR, the versions their packages give, and which are missing.
export function hostPrograms(hostsDir) {
  const modules = join(hostsDir ?? "", "node_modules");
  const platform = `${process.platform}-${process.arch}`;
  const programs = {
    claude: join(modules, `@anthropic-ai/claude-code-${platform}/claude`),
    codex: join(modules, `@openai/codex-${platform}/vendor/${process.arch === "arm64" ? "aarch64" : "x86_64"}-unknown-linux-musl/bin/codex`),
    gemini: join(modules, "@google/gemini-cli/bundle/gemini.js"),
    opencode: join(modules, `opencode-${platform}/bin/opencode`),
  };
  const packages = {
    claude: "@anthropic-ai/claude-code",
    codex: "@openai/codex",
    gemini: "@google/gemini-cli",
    opencode: `opencode-${platform}`,
  };
  const versionOf = (host) => JSON.parse(readFileSync(join(modules, packages[host], "package.json"), "utf8")).version;
  return { programs, versionOf, missing: Object.values(programs).filter((path) => !existsSync(path)) };
}

// Runs a host's program; resolves to its exit status and output, within a bound.
export function run(program, args, { cwd, env }) {
  const [command, argv] = program.endsWith(".js") ? [process.execPath, [program, ...args]] : [program, args];
  return new Promise((done) => {
    const child = spawn(command, argv, { cwd, env, stdio: ["ignore", "pipe", "pipe"], timeout: 180_000, killSignal: "SIGKILL" });
    let stdout = "";
    let stderr = "";
    child.stdout.on("data", (d) => { stdout += d; });
    child.stderr.on("data", (d) => { stderr += d; });
    child.on("error", (error) => { stderr += `\n${error.message}`; });
    child.on("close", (status, signal) => done({ status, signal, stdout, stderr, all: `${stdout}\n${stderr}` }));
  });
}

// Starts a host's JSON-RPC server on stdio, sends `messages` and resolves to the reply with the
// id `wanted` (or nothing within the bound), then stops it.
export function exchange(program, args, messages, wanted, { cwd, env }) {
  return new Promise((done) => {
    const child = spawn(program, args, { cwd, env, stdio: ["pipe", "pipe", "pipe"], timeout: 60_000, killSignal: "SIGKILL" });
    let buffered = "";
    let reply;
    child.stdout.on("data", (d) => {
      buffered += d;
      for (let at = buffered.indexOf("\n"); at >= 0; at = buffered.indexOf("\n")) {
        const line = buffered.slice(0, at);
        buffered = buffered.slice(at + 1);
        try {
          const message = JSON.parse(line);
          if (message.id === wanted && reply === undefined) {
            reply = message;
            child.kill("SIGTERM");
          }
        } catch {
          // Not a message: a log line.
        }
      }
    });
    child.stderr.resume();
    child.on("error", () => {});
    child.on("close", () => done(reply));
    child.stdin.on("error", () => {});
    child.stdin.write(messages.map((m) => JSON.stringify(m)).join("\n") + "\n");
  });
}

// A throwaway home and working folder for one host under `work`, and the environment its
// programs start from: nothing of this process's own.
export function places(work, name) {
  const hostHome = join(work, `${name}-home`);
  const cwd = join(work, `${name}-work`);
  mkdirSync(join(hostHome, "tmp"), { recursive: true });
  mkdirSync(cwd, { recursive: true });
  return { hostHome, cwd, base: { HOME: hostHome, PATH: "/usr/bin:/bin", TMPDIR: join(hostHome, "tmp"), LANG: "C.UTF-8" } };
}

// Writes `value` as JSON at `path`, making its folder.
function writeJson(path, value) {
  mkdirSync(join(path, ".."), { recursive: true });
  writeFileSync(path, JSON.stringify(value, null, 2));
}

// Claude Code: the environment that points it at the stand-in and keeps it quiet, and what
// accepting its trust dialog for `cwd` records (nothing the user configured starts in a folder
// the user has not trusted).
export function claudeEnvironment(base, model) {
  return {
    ...base, ANTHROPIC_BASE_URL: model.url, ANTHROPIC_API_KEY: "stand-in",
    DISABLE_AUTOUPDATER: "1", DISABLE_TELEMETRY: "1", DISABLE_ERROR_REPORTING: "1",
    CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC: "1",
  };
}

export function claudeTrustFolder(hostHome, cwd) {
  const file = join(hostHome, ".claude.json");
  const config = existsSync(file) ? JSON.parse(readFileSync(file, "utf8")) : {};
  config.hasCompletedOnboarding = true;
  config.projects = { ...config.projects, [cwd]: { ...config.projects?.[cwd], hasTrustDialogAccepted: true } };
  writeJson(file, config);
}

// Codex CLI: $CODEX_HOME/config.toml with the stand-in as its model provider and everything
// that reports elsewhere off, then `userLines` (what a user adds); the environment it runs with.
export function codexSetup(hostHome, base, model, userLines = []) {
  const codexHome = join(hostHome, ".codex");
  mkdirSync(codexHome, { recursive: true });
  writeFileSync(join(codexHome, "config.toml"), [
    'model = "stand-in"',
    'model_provider = "stand-in"',
    "check_for_update_on_startup = false",
    "[model_providers.stand-in]",
    'name = "Stand-in"',
    `base_url = "${model.url}/v1"`,
    'wire_api = "responses"',
    'env_key = "STAND_IN_API_KEY"',
    "[analytics]",
    "enabled = false",
    "[feedback]",
    "enabled = false",
    "[otel]",
    'exporter = "none"',
    ...userLines,
    "",
  ].join("\n"));
  return { ...base, CODEX_HOME: codexHome, STAND_IN_API_KEY: "stand-in" };
}

// Gemini CLI: ~/.gemini/settings.json quiet, with an API key's authentication and `user`'s
// settings on top, `cwd` trusted; the environment that points it at the stand-in.
export function geminiSetup(hostHome, cwd, base, model, user = {}) {
  writeJson(join(hostHome, ".gemini/settings.json"), {
    general: { disableAutoUpdate: true, disableUpdateNag: true },
    privacy: { usageStatisticsEnabled: false },
    telemetry: { enabled: false },
    security: { auth: { selectedType: "gemini-api-key" } },
    ...user,
  });
  writeJson(join(hostHome, ".gemini/trustedFolders.json"), { [cwd]: "TRUST_FOLDER" });
  return { ...base, GEMINI_API_KEY: "stand-in", GOOGLE_GEMINI_BASE_URL: model.url };
}

// opencode: ~/.config/opencode/opencode.json quiet, with the stand-in as its model and
// `user`'s settings on top; the environment that keeps it from fetching anything.
export function opencodeSetup(hostHome, base, model, user = {}) {
  writeJson(join(hostHome, ".config/opencode/opencode.json"), {
    $schema: "https://opencode.ai/config.json",
    autoupdate: false,
    share: "disabled",
    model: "stand-in/stand-in",
    provider: { "stand-in": { npm: "@ai-sdk/anthropic", name: "Stand-in",
      options: { baseURL: `${model.url}/v1`, apiKey: "stand-in" },
      models: { "stand-in": { name: "Stand-in", tool_call: true } } } },
    ...user,
  });
  return { ...base, OPENCODE_DISABLE_MODELS_FETCH: "1", OPENCODE_DISABLE_AUTOUPDATE: "1",
    OPENCODE_DISABLE_DEFAULT_PLUGINS: "1", OPENCODE_DISABLE_LSP_DOWNLOAD: "1" };
}
