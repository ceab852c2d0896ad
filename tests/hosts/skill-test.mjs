// The skill path in the agent hosts people run (Claude Code, Codex CLI, Gemini CLI, opencode),
// as a user sets it up: ov-serve installed in a folder whose name holds a space and a quote,
// the skill written into the host's skills folder with the command README gives, each host in
// its default sandbox with only the permission lines README gives, and a stand-in for its
// model on loopback (model.mjs) that loads the skill the host's way and runs what the skill
// teaches through the host's shell tool, by the quoted path it read in the skill. Checked for
// each host: its own listing shows the skill, and its model is offered it with its description
// (Codex CLI only with the setting README names); the model loads it and gets the whole
// document; `meet list`, `meet show latest --from 00:00 --to 05:00`, `meet search budget`,
// `meet summary latest` and `status` hand the model the CLI's text and no more than the host's
// wrapper; a command the permission lines do not cover is refused; with access off, and
// ov-serve-mcp installed as well, the model is offered both the skill and the five tools, and
// `meet list` hands it the CLI's message. README's lines for each host are the ones used here.
//
// Usage: node skill-test.mjs OV_SERVE_MCP OV_SERVE SEED_SUMMARIES SOURCE_DIR HOSTS_DIR
// HOSTS_DIR holds the hosts' node_modules (tests/hosts/install.sh); without it the test is
// skipped (exit 77).

import { execFileSync } from "node:child_process";
import { chmodSync, copyFileSync, cpSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { join, resolve } from "node:path";
import assert from "node:assert/strict";

import { checks, cliOf, exampleHome } from "../mcp/fixtures.mjs";
import { startModel, textsOf } from "./model.mjs";
import { claudeEnvironment, claudeTrustFolder, codexSetup, geminiSetup, hostPrograms, opencodeSetup, places, run } from "./hosts.mjs";

// Absolute: each host runs in a folder of its own.
const [mcpBinary, cliBinary, seeder, sourceDir, hostsDir] = process.argv.slice(2).map((path) => resolve(path));
const { programs, versionOf, missing } = hostPrograms(hostsDir);
if (missing.length) {
  console.error(`The agent hosts are not installed (${missing.join(", ")}): run tests/hosts/install.sh.`);
  process.exit(77);
}

const { check, finish } = checks("skill hosts");
mkdirSync(join(hostsDir, "runs"), { recursive: true });
// Not under the system's temporary folder: Codex refuses to set up its helpers there.
const work = mkdtempSync(join(hostsDir, "runs", "skill-"));
const cli = cliOf(cliBinary);
const example = exampleHome(work, sourceDir, seeder);

// `text` as one POSIX shell word, as the skill writes the tool's path.
const shellQuoted = (text) => `'${text.replaceAll("'", "'\\''")}'`;

// ov-serve where the user keeps it, a copy so that its own path is this one.
const tools = join(work, "Orvane's tools");
mkdirSync(tools);
const toolPath = join(tools, "ov-serve");
copyFileSync(cliBinary, toolPath);
chmodSync(toolPath, 0o755);
const quotedTool = shellQuoted(toolPath);

// The skill as ov-serve prints it: its description and its body (all after the marker line),
// which a host hands its model on loading it, whether or not with the front matter.
const skillDocument = execFileSync(toolPath, ["skill"], { encoding: "utf8" });
const description = /^description: "(.*)"$/m.exec(skillDocument)[1];
const skillBody = skillDocument.slice(skillDocument.indexOf("# Orvane meetings")).trimEnd();

// What the stand-in model does once it has read the skill: take the tool's path from the
// command the skill shows, exactly as written there, and run `line` with it.
const skillCommand = (texts) => {
  for (const text of texts) {
    const shown = /quoted exactly as shown:\n\n```\n(.+) meet list\n```/.exec(text);
    if (shown) return shown[1];
  }
  return undefined;
};
const lines = ["meet list", "meet show latest --from 00:00 --to 05:00", "meet search budget", "meet summary latest", "status"];
const commandAfterSkill = (line) => (texts) => {
  const tool = skillCommand(texts);
  return tool === undefined ? undefined : `${tool} ${line}`;
};
// A command no permission line covers, in the host's working folder.
const outside = "touch outside";

// What a user writes for each host, for ov-serve at `quoted` (its path as the skill quotes
// it). README gives these lines, for an example path.
const userLines = {
  // ~/.claude/settings.json
  claude: (quoted) => JSON.stringify({ permissions: { allow: [`Bash(${quoted} *)`] } }, null, 2),
  // ~/.codex/config.toml, so that its model is told what the skill is for.
  codex: () => "[features]\nomit_skill_descriptions = false",
  // ~/.gemini/policies/parlane.toml
  gemini: (quoted) => [
    "[[rule]]",
    'toolName = "activate_skill"',
    `argsPattern = '\\x00"name":"parlane"\\x00'`,
    'decision = "allow"',
    "priority = 100",
    "",
    "[[rule]]",
    'toolName = "run_shell_command"',
    `commandPrefix = ${JSON.stringify(quoted)}`,
    'decision = "allow"',
    "priority = 100",
  ].join("\n"),
  // The "permission" entry of ~/.config/opencode/opencode.json, for a user whose tools ask.
  opencode: (quoted) => ({ skill: { "*": "ask", parlane: "allow" }, bash: { "*": "ask", [`${quoted} *`]: "allow" } }),
};
const opencodeLines = (quoted) => `"permission": ${JSON.stringify(userLines.opencode(quoted), null, 2)}`;

// The server installed as well, as README's MCP section has the user do it per host.
const serverVariables = Object.entries({ HOME: undefined, TZ: "Europe/Berlin" });

// Each host: the folder its skills live in (as README writes it), how it is set up with the
// user's lines (and, `withServer`, ov-serve-mcp), its own listing of skills, one prompt run
// non-interactively, and the plan its model follows: load the skill its way, then run each
// command through its shell tool.
const hosts = [
  {
    name: "Claude Code",
    key: "claude",
    skills: "~/.claude/skills",
    async setup({ hostHome, cwd, base }, model, withServer) {
      const env = claudeEnvironment(base, model);
      writeFileSync(join(hostHome, ".claude/settings.json"), userLines.claude(quotedTool));
      if (withServer) {
        const added = await run(programs.claude, ["mcp", "add", "orvane", "-s", "user",
          ...variables(hostHome).flatMap(([k, v]) => ["-e", `${k}=${v}`]), "--", mcpBinary], { cwd, env });
        assert.equal(added.status, 0, added.all);
      }
      claudeTrustFolder(hostHome, cwd);
      return env;
    },
    ask: (prompt, context) => run(programs.claude, ["-p", prompt, "--output-format", "stream-json", "--verbose"], context),
    // Its first stream event lists the skills the session has.
    listed(asked) {
      const init = asked.stdout.split("\n").filter((l) => l.startsWith("{")).map((l) => JSON.parse(l))
        .find((e) => e.type === "system" && e.subtype === "init");
      return { found: init?.skills?.includes("parlane"), output: JSON.stringify(init?.skills) };
    },
    load: { tool: "Skill", arguments: { skill: "parlane" } },
    refused: (got) => /needs approval/.test(got),
    shell: (command) => ({ tool: "Bash", arguments: { command, description: "Read Orvane meetings" } }),
  },
  {
    name: "Codex CLI",
    key: "codex",
    skills: "~/.codex/skills",
    async setup({ hostHome, cwd, base }, model, withServer) {
      const env = codexSetup(hostHome, base, model, [userLines.codex()]);
      if (withServer) {
        const added = await run(programs.codex, ["mcp", "add", "orvane",
          ...variables(hostHome).flatMap(([k, v]) => ["--env", `${k}=${v}`]), "--", mcpBinary], { cwd, env });
        assert.equal(added.status, 0, added.all);
      }
      return env;
    },
    ask: (prompt, context) => run(programs.codex, ["exec", "--skip-git-repo-check", prompt], context),
    // What its model would be given, without asking it: with the user's setting the skill's
    // description, and without it (the default) only its name and file.
    async listed(asked, context) {
      const entry = new RegExp(`^- parlane: (.*)\\(file: [^)]*parlane/SKILL\\.md\\)$`, "m");
      const withSetting = await run(programs.codex, ["debug", "prompt-input"], context);
      const file = join(context.env.CODEX_HOME, "config.toml");
      const config = readFileSync(file, "utf8");
      writeFileSync(file, config.replace(`${userLines.codex()}\n`, ""));
      const byDefault = await run(programs.codex, ["debug", "prompt-input"], context);
      writeFileSync(file, config);
      const text = (output) => {
        try {
          return textsOf(JSON.parse(output.stdout)).join("\n");
        } catch {
          return "";
        }
      };
      return {
        found: entry.exec(text(withSetting))?.[1] === `${description} ` && entry.exec(text(byDefault))?.[1] === "",
        output: `${withSetting.all.slice(0, 3000)}\n${byDefault.all.slice(0, 3000)}`,
      };
    },
    // It lists the skill's file by a root and a short path; its model reads the file with the
    // shell, as its instructions say.
    load: {
      tool: "exec_command",
      arguments: (texts) => {
        const listing = texts.find((t) => t.includes("<skills_instructions>")) ?? "";
        const file = /^- parlane: .*\(file: (r\d+)\/(.*)\)$/m.exec(listing);
        const root = file && new RegExp(`^- \`${file[1]}\` = \`(.*)\`$`, "m").exec(listing);
        return root ? { cmd: `cat ${shellQuoted(`${root[1]}/${file[2]}`)}` } : undefined;
      },
    },
    shell: (command) => ({ tool: "exec_command", arguments: { cmd: command } }),
    // Its default sandbox lets commands read, not write.
    refused: (got) => /Read-only file system/.test(got),
  },
  {
    name: "Gemini CLI",
    key: "gemini",
    skills: "~/.gemini/skills",
    setup({ hostHome, cwd, base }, model, withServer) {
      mkdirSync(join(hostHome, ".gemini/policies"), { recursive: true });
      writeFileSync(join(hostHome, ".gemini/policies/parlane.toml"), `${userLines.gemini(quotedTool)}\n`);
      return geminiSetup(hostHome, cwd, base, model, withServer
        ? { mcpServers: { orvane: { command: mcpBinary, env: Object.fromEntries(variables(hostHome)), trust: true } } }
        : {});
    },
    // A model named, so that no routing request comes first.
    ask: (prompt, context) => run(programs.gemini, ["-p", prompt, "-m", "gemini-2.5-pro", "--output-format", "json"], context),
    async listed(asked, context) {
      const listed = await run(programs.gemini, ["skills", "list"], context);
      return { found: listed.all.includes("parlane [Enabled]") && listed.all.includes(description), output: listed.all };
    },
    load: { tool: "activate_skill", arguments: { name: "parlane" } },
    refused: (got) => /denied by policy/.test(got),
    shell: (command) => ({ tool: "run_shell_command", arguments: { command, description: "Read Orvane meetings" } }),
  },
  {
    name: "opencode",
    key: "opencode",
    skills: "~/.config/opencode/skills",
    setup({ hostHome, base }, model, withServer) {
      return opencodeSetup(hostHome, base, model, {
        permission: userLines.opencode(quotedTool),
        ...(withServer ? { mcp: { orvane: { type: "local", command: [mcpBinary], environment: Object.fromEntries(variables(hostHome)) } } } : {}),
      });
    },
    ask: (prompt, context) => run(programs.opencode, ["run", prompt], context),
    async listed(asked, context) {
      const listed = await run(programs.opencode, ["debug", "skill"], context);
      let skill;
      try {
        skill = JSON.parse(listed.stdout).find((s) => s.name === "parlane");
      } catch {
        skill = undefined;
      }
      return { found: skill?.description === description && skill?.location.endsWith("/.config/opencode/skills/parlane/SKILL.md"), output: listed.all };
    },
    load: { tool: "skill", arguments: { name: "parlane" } },
    // It refuses what would ask, and ends the run there.
    refused: (got, output) => got === undefined && /permission requested: bash \(touch outside\); auto-rejecting/.test(output),
    shell: (command) => ({ tool: "bash", arguments: { command, description: "Read Orvane meetings" } }),
  },
];

// The server's environment for a user whose home is `hostHome`.
function variables(hostHome) {
  return serverVariables.map(([k, v]) => [k, v ?? hostHome]);
}

// The command README gives for writing the skill into `folder`, with ov-serve on PATH.
const writeSkill = (folder) => `mkdir -p ${folder}/parlane && ov-serve skill > ${folder}/parlane/SKILL.md`;

// A call of the host's shell tool whose command the model makes from what it has read.
function shellStep(host, command) {
  const { tool } = host.shell("");
  return { tool, arguments: (texts) => {
    const line = command(texts);
    return line === undefined ? undefined : host.shell(line).arguments;
  } };
}

// The preferences with access on (as in the example home) or off.
function setAccess(hostHome, on) {
  const file = join(hostHome, ".config/com.OrvaApp.app.plist");
  const text = readFileSync(file, "utf8");
  writeFileSync(file, on ? text.replace("<false/>", "<true/>") : text.replace("<true/>", "<false/>"));
}

// The first request of the conversation that offers the shell tool: what the model starts with.
const opening = (model, tool) => model.bodies.find((_, i) => model.offered[i]?.includes(tool));

// The model's own view of the skill and the server when both are installed: the characters
// of the skill's entry and of the five tools' declarations in its first request.
const measured = [];

const serverTools = ["get_meeting_summary", "list_meetings", "meeting_access_status", "search_meetings", "show_meeting"];

async function tryHost(host) {
  const label = `${host.name} ${versionOf(host.key)}`;
  const made = places(work, host.key);
  const { hostHome, cwd } = made;
  cpSync(example, hostHome, { recursive: true });
  // The zone the CLI's answers are compared in.
  const where = { ...made, base: { ...made.base, TZ: "Europe/Berlin" } };
  const cliEnv = { HOME: hostHome, PATH: "/usr/bin:/bin", TZ: "Europe/Berlin" };

  // The skill written as README says, with ov-serve found on PATH.
  const wrote = execFileSync("sh", ["-c", writeSkill(host.skills)], { env: { HOME: hostHome, PATH: `${tools}:/usr/bin:/bin` }, encoding: "utf8" });
  const skillFile = join(hostHome, host.skills.replace("~/", ""), "parlane/SKILL.md");
  check(`${label}: the skill is written where the host looks`, () => {
    assert.equal(wrote, "");
    assert.equal(readFileSync(skillFile, "utf8"), skillDocument);
  });

  const loadStep = host.load;
  const steps = [loadStep, ...lines.map((line) => shellStep(host, commandAfterSkill(line))), host.shell(outside)];
  const model = await startModel(steps);
  try {
    const env = await host.setup(where, model, false);
    const context = { cwd, env };
    const asked = await host.ask("What happened in my meetings?", context);
    const listed = await host.listed(asked, context);
    check(`${label}: its own listing shows the skill`, () => assert.ok(listed.found, listed.output));
    check(`${label}: the run ends`, () => assert.equal(asked.status, 0, `${asked.signal ?? ""}\n${asked.all.slice(-4000)}`));
    const shellTool = host.shell("").tool;
    const first = opening(model, shellTool);
    check(`${label}: the model is offered the skill with its description`, () => {
      assert.ok(first, `no request offered ${shellTool}: ${model.log.join(", ")}`);
      const texts = textsOf(first);
      assert.ok(texts.some((t) => t.includes("parlane") && t.includes(description)), "the skill is not listed with its description");
      assert.ok(!texts.some((t) => t.includes(skillBody)), "the skill's body is there before it was loaded");
    });
    check(`${label}: the model loads the whole skill`, () => {
      const loaded = model.bodies.find((b) => JSON.stringify(b).includes('"call_ovs_0"'));
      assert.ok(loaded, "the load call never came back");
      assert.ok(textsOf(loaded).some((t) => t.includes(skillBody)), `the model received:\n${model.received.get(0)?.slice(0, 2000)}`);
    });
    for (const [index, line] of lines.entries()) {
      const expected = cli(cliEnv, line.split(" "));
      const got = model.received.get(index + 1);
      check(`${label}: ${line}`, () => {
        assert.ok(!expected.failed, `the CLI fails: ${expected.text}`);
        assert.notEqual(got, undefined, "the model never received an answer");
        assert.ok(got.includes(expected.text), `the model received:\n${got.slice(0, 2000)}`);
        // Nothing beside the text but the host's own wrapper.
        assert.ok(got.length <= expected.text.length + 200, `${got.length} characters for ${expected.text.length}`);
      });
    }
    check(`${label}: a command the permission lines do not cover is refused`, () => {
      const got = model.received.get(lines.length + 1);
      assert.ok(!existsSync(join(cwd, "outside")), `it ran: ${got}`);
      assert.ok(host.refused(got, asked.all.replace(/\x1b\[[0-9;]*m/g, "")), `${got}\n${asked.all.slice(-2000)}`);
    });
  } catch (error) {
    check(`${label}: set up and run`, () => assert.fail(error.stack));
  } finally {
    await model.close();
  }

  // Access off, with the server installed as well.
  setAccess(hostHome, false);
  const offModel = await startModel([loadStep, shellStep(host, commandAfterSkill("meet list"))]);
  try {
    const env = await host.setup(where, offModel, true);
    const asked = await host.ask("What did we decide about the budget?", { cwd, env });
    check(`${label}, access off: the run ends`, () => assert.equal(asked.status, 0, `${asked.signal ?? ""}\n${asked.all.slice(-4000)}`));
    const expected = cli(cliEnv, ["meet", "list"]);
    check(`${label}, access off: meet list hands the model the CLI's message`, () => {
      assert.ok(expected.failed && /not sharing meetings/.test(expected.text), expected.text);
      const got = offModel.received.get(1);
      assert.notEqual(got, undefined, "the model never received an answer");
      assert.ok(got.includes(expected.text), `the model received:\n${got.slice(0, 2000)}`);
    });
    const first = opening(offModel, host.shell("").tool);
    check(`${label}, with the server too: the model is offered the skill and the five tools`, () => {
      assert.ok(first, offModel.log.join(", "));
      const texts = textsOf(first);
      const offered = offModel.offered[offModel.bodies.indexOf(first)];
      assert.ok(texts.some((t) => t.includes("parlane") && t.includes(description)), "the skill is not listed");
      for (const tool of serverTools) {
        // Claude Code names tools it defers in its instructions until the model asks for them.
        assert.ok(offered.some((n) => n.endsWith(tool)) || texts.some((t) => t.includes(`mcp__orvane__${tool}`)), `${tool}: ${offered.join(", ")}`);
      }
      const declarations = (first.tools ?? []).flatMap((t) => t.functionDeclarations ?? t.tools ?? [t])
        .filter((t) => serverTools.some((tool) => String(t.name).endsWith(tool)));
      const entry = texts.flatMap((t) => t.split("\n")).filter((l) => l.includes("parlane") || l.includes(description));
      measured.push(`${label}: the skill's entry ${entry.join("\n").length} characters, the five tools `
        + (declarations.length ? `${JSON.stringify(declarations).length}` : "deferred (their names only)"));
    });
  } catch (error) {
    check(`${label}, access off: set up and run`, () => assert.fail(error.stack));
  } finally {
    await offModel.close();
  }
}

try {
  check("the store is offered", () => assert.match(cli({ HOME: example, PATH: "/usr/bin:/bin", TZ: "Europe/Berlin" }, ["status"]).text, /^Meeting access: on/));
  check("the skill names the tool by its quoted path", () => assert.ok(skillDocument.includes(`\n${quotedTool} meet list\n`)));
  for (const host of hosts) await tryHost(host);
  for (const line of measured) console.log(line);

  // README gives the lines used here, for its example path.
  const readme = readFileSync(join(sourceDir, "README.md"), "utf8");
  const section = readme.slice(readme.indexOf("## Use it from an agent host"));
  const exampleQuoted = shellQuoted("/home/you/Orvane's tools/ov-serve");
  check("README: the section is there", () => assert.ok(readme.includes("## Use it from an agent host")));
  for (const host of hosts) {
    check(`README: ${host.name}'s lines`, () => {
      assert.ok(section.includes(writeSkill(host.skills)), writeSkill(host.skills));
      const given = host.key === "opencode" ? opencodeLines(exampleQuoted) : userLines[host.key](exampleQuoted);
      assert.ok(section.includes(given), given);
    });
  }
} finally {
  rmSync(work, { recursive: true, force: true });
}

finish();
