// Plays the desktop host with the real backend: every command call runs `build/dovrelan-cli`, with
// the repository commands aimed at one test repository.
import { execFile } from "node:child_process";
import { existsSync } from "node:fs";
import { resolve } from "node:path";
import { installFakeHost, type FakeHost } from "./fakeHost";

export const CLI_PATH = process.env.DOVRELAN_CLI ?? resolve(__dirname, "../../../build/dovrelan-cli");

export type CliHost = FakeHost & {
  cliCalls: string[];
  /** Sends a call on to the backend, for handlers that wrap it. */
  forward: (cmd: string, args: Record<string, unknown>) => Promise<unknown>;
};

/** Runs one command in a fresh backend process; resolves with its reply or rejects with its text. */
export function runCli(cmd: string, args: Record<string, unknown>, options: { repo?: string; env?: NodeJS.ProcessEnv } = {}): Promise<unknown> {
  if (!existsSync(CLI_PATH)) throw new Error(`${CLI_PATH} is missing: build the program first`);
  const argv = options.repo ? ["--open", options.repo, cmd, JSON.stringify(args)] : [cmd, JSON.stringify(args)];
  return new Promise((done, fail) => {
    execFile(CLI_PATH, argv, { env: options.env, maxBuffer: 64 * 1024 * 1024 }, (_error, stdout) => {
      const line = stdout.split("\n").filter((l) => l !== "").pop() ?? "";
      if (line.startsWith("error: ")) fail(line.slice("error: ".length));
      else {
        try {
          done(JSON.parse(line));
        } catch {
          fail(`unreadable reply of ${cmd}: ${stdout}`);
        }
      }
    });
  });
}

/**
 * Installs the host; `commands` are answered by the backend, with each request's `repo_id` made to
 * name the test repository. Other commands keep the fake host's handlers.
 */
export function installCliHost(options: { repo?: string; env: NodeJS.ProcessEnv; commands: string[] }): CliHost {
  const host = installFakeHost({ inside: true }) as CliHost;
  host.cliCalls = [];
  // One program holds a repository's operation queue; separate processes would not, so repository
  // calls run one after the other here as they would there.
  let queue: Promise<unknown> = Promise.resolve();
  host.forward = (cmd, args) => {
    host.cliCalls.push(cmd);
    const req = args.req as Record<string, unknown> | undefined;
    if (!req || !("repo_id" in req)) return runCli(cmd, args, { env: options.env });
    const sent = { ...args, req: { ...req, repo_id: "@repo" } };
    const run = queue.then(() => runCli(cmd, sent, { repo: options.repo, env: options.env }));
    queue = run.catch(() => undefined);
    return run;
  };
  for (const cmd of options.commands) host.handle(cmd, (args) => host.forward(cmd, args));
  return host;
}
