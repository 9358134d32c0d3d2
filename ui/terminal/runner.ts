// One tab's terminal: an emulator bound to one backend shell session, from start to end. The
// generation counter and the disposed flag make every spawn answered too late kill its own shell.
import { FitAddon } from "@xterm/addon-fit";
import { Terminal, type ITheme } from "@xterm/xterm";
import { listen, type UnlistenFn } from "../host/event";
import { t } from "../i18n";
import { invokeCommand } from "../shell/commands";
import { isWindowKeyInTerminal } from "../shell/shortcuts/table";
import { decodedSize, decodeOutput, decodeOutputInto, encodeInput } from "./bytes";
import type { ShellInfo } from "./dock";

type SpawnReply = { session_id: string; shell: string; available_shells: ShellInfo[] };
type PtyEvent =
  | { kind: "data"; session_id: string; data_base64: string }
  | { kind: "exit"; session_id: string; exit_code: number | null };
export type ShellState = { shells: ShellInfo[]; current: string | null; switchTo: (path: string) => void };

const RED = "\x1b[31m";
const YELLOW = "\x1b[33m";
const RESET = "\x1b[0m";
const FONT = "JetBrains Mono, Cascadia Code, Consolas, monospace";
// Output is acknowledged as the emulator takes it, in steps of this size; the backend stops reading a
// session's terminal while a few mebibytes are sent and not acknowledged, so a step must stay well
// below that.
const ACK_STEP = 128 * 1024;
// Output that arrives while the emulator is still busy with the write before goes in as one write.
// The emulator parses a write whole, in one task, before the page draws or takes a key again; every
// drawing costs the same whatever the write held. So a burst goes in writes sized to take about
// WRITE_MS each, from the write to its callback, at the pace the emulator has kept so far: the page
// draws some 25 times a second instead of after every chunk, and still answers within a frame's budget
// however fast or loaded the machine is.
const WRITE_MS = 40;
const MIN_WRITE = 64 * 1024;
const MAX_WRITE = 2 * 1024 * 1024;
// The pace assumed before any write was measured (bytes per millisecond).
const FIRST_PACE = (512 * 1024) / WRITE_MS;

/** The size of the emulator's next write, from the time its earlier writes took. */
export class WritePace {
  private pace = FIRST_PACE;

  limit(): number {
    return Math.min(MAX_WRITE, Math.max(MIN_WRITE, Math.round(this.pace * WRITE_MS)));
  }

  /** A write of `bytes` took `ms` from the call to its callback; a small one says too little to count. */
  record(bytes: number, ms: number): void {
    if (bytes < MIN_WRITE) return;
    // Half the new measure: one write slowed by a busy moment does not halve the next one alone.
    this.pace = (this.pace + bytes / Math.max(ms, 1)) / 2;
  }
}

const COLOURS: [keyof ITheme, string, string][] = [
  ["background", "--bg-primary", "#0d1117"],
  ["foreground", "--text-primary", "#c9d1d9"],
  ["cursor", "--info", "#58a6ff"],
  ["selectionBackground", "--accent-muted", "#264f78"],
  ["black", "--bg-primary", "#0d1117"],
  ["red", "--danger", "#ff7b72"],
  ["green", "--success", "#7ee787"],
  ["yellow", "--warning", "#ffa657"],
  ["blue", "--info", "#79c0ff"],
  ["magenta", "--branch-5", "#d2a8ff"],
  ["cyan", "--branch-6", "#a5d6ff"],
  ["white", "--text-primary", "#c9d1d9"],
];

/** The emulator's colours from the page theme's variables; an empty variable takes the fallback. */
export function terminalTheme(): ITheme {
  const style = getComputedStyle(document.documentElement);
  const theme: Record<string, string> = {};
  for (const [key, variable, fallback] of COLOURS) theme[key] = style.getPropertyValue(variable).trim() || fallback;
  return theme as ITheme;
}

// The dock's own notices are queued behind the output they follow, but only the shell's output is
// acknowledged to the backend. Output waits as the Base64 text it came in, decoded only as it goes in.
type Queued = { size: number; output: boolean } & ({ base64: string } | { bytes: Uint8Array });

/** The queued parts that go in as one write: at least one, then as many as fit in `limit` bytes. */
export function takeBatch<T extends { size: number; output: boolean }>(queued: T[], limit: number): { parts: T[]; output: number } {
  let size = 0;
  let count = 0;
  while (count < queued.length && (count === 0 || size + queued[count].size <= limit)) {
    size += queued[count++].size;
  }
  const parts = queued.splice(0, count);
  const output = parts.reduce((sum, part) => sum + (part.output ? part.size : 0), 0);
  return { parts, output };
}

const errorText = (e: unknown): string => (typeof e === "string" ? e : e instanceof Error ? e.message : String(e));

export class TerminalRunner {
  private term: Terminal | null = null;
  private fit: FitAddon | null = null;
  private session: string | null = null;
  // The shell writes its prompt as soon as it starts, and its first output can reach the page before
  // the spawn's reply names the session: while a spawn waits, events of unknown sessions wait here.
  private spawning = false;
  private early: PtyEvent[] = [];
  // Bytes of the current session the emulator has taken and the backend has not been told of.
  private taken = 0;
  // Output waiting for the emulator's write in progress to end.
  private queued: Queued[] = [];
  // Where a batch is put together; one write is in progress at a time, so one buffer serves them all.
  private batchBuffer: Uint8Array | null = null;
  private readonly pace = new WritePace();
  private writing = false;
  private generation = 0;
  private disposed = false;
  private shells: ShellInfo[] = [];
  private current: string | null = null;
  private resizeTimer: ReturnType<typeof setTimeout> | null = null;
  private observer: ResizeObserver | null = null;
  private unlisten: UnlistenFn[] = [];
  private onContextMenu: ((e: MouseEvent) => void) | null = null;

  constructor(
    private readonly container: HTMLElement,
    private readonly repoId: string,
    private readonly onShellState: (state: ShellState | null) => void,
  ) {}

  start(fontSize: number): void {
    this.disposed = false;
    const term = new Terminal({ cursorBlink: true, fontSize, fontFamily: FONT, rightClickSelectsWord: true, theme: terminalTheme() });
    const fit = new FitAddon();
    term.loadAddon(fit);
    term.open(this.container);
    this.term = term;
    this.fit = fit;
    this.fitQuietly();

    term.onData((data) => this.write(data));
    term.attachCustomKeyEventHandler((e) => this.key(e));
    this.onContextMenu = (e) => {
      e.preventDefault();
      void this.pasteClipboard();
    };
    this.container.addEventListener("contextmenu", this.onContextMenu);

    this.observer = new ResizeObserver(() => {
      if (this.resizeTimer) clearTimeout(this.resizeTimer);
      this.resizeTimer = setTimeout(() => {
        if (!this.disposed) this.refit();
      }, 100);
    });
    this.observer.observe(this.container);

    void this.listenAndSpawn();
  }

  private async listenAndSpawn(): Promise<void> {
    try {
      const data = await listen<{ session_id: string; data_base64: string }>("pty-data", ({ payload }) =>
        this.receive({ kind: "data", ...payload }),
      );
      if (this.disposed) return data();
      this.unlisten.push(data);
      const exit = await listen<{ session_id: string; exit_code: number | null }>("pty-exit", ({ payload }) =>
        this.receive({ kind: "exit", ...payload }),
      );
      if (this.disposed) return exit();
      this.unlisten.push(exit);
    } catch (e) {
      if (!this.disposed) this.term?.write(`\r\n${RED}${t("terminal.unavailable", { error: errorText(e) })}${RESET}\r\n`);
      return;
    }
    await this.spawn();
  }

  private receive(event: PtyEvent): void {
    if (event.session_id !== this.session) {
      if (this.spawning) this.early.push(event);
      return;
    }
    if (event.kind === "data") {
      this.queued.push({ base64: event.data_base64, size: decodedSize(event.data_base64), output: true });
      this.drain();
      return;
    }
    this.session = null;
    const text = event.exit_code === null ? t("terminal.exited") : t("terminal.exitedCode", { code: event.exit_code });
    // Behind the output still queued, which it follows.
    const bytes = new TextEncoder().encode(`\r\n${YELLOW}${text}${RESET}\r\n`);
    this.queued.push({ bytes, size: bytes.length, output: false });
    this.drain();
  }

  /**
   * Hands the queued output to the emulator, one write at a time: typed echo goes in at once, while
   * a burst gathers behind the write in progress and goes in as one.
   */
  private drain(): void {
    const term = this.term;
    if (this.writing || !term || this.queued.length === 0) return;
    const { parts, output } = takeBatch(this.queued, this.pace.limit());
    const batch = this.join(parts);
    // Acknowledged as it goes in, not once it is parsed: the backend then reads on while the
    // emulator parses, and the next output is already here when this write ends. Counted from the
    // parse's end, the page's queue ran dry behind every write on a busy machine, where reading on
    // after an acknowledgement takes several threads' turns.
    if (this.session) this.acknowledge(this.session, output);
    this.writing = true;
    const started = performance.now();
    term.write(batch, () => {
      this.writing = false;
      this.pace.record(batch.length, performance.now() - started);
      this.drain();
    });
  }

  /** The parts' bytes in order, in the batch buffer: free again once the emulator has parsed them. */
  private join(parts: Queued[]): Uint8Array {
    const size = parts.reduce((sum, part) => sum + part.size, 0);
    // Only a single part larger than a batch needs a buffer of its own.
    const buffer = size <= MAX_WRITE ? (this.batchBuffer ??= new Uint8Array(MAX_WRITE)) : new Uint8Array(size);
    let at = 0;
    for (const part of parts) {
      if ("bytes" in part) {
        buffer.set(part.bytes, at);
        at += part.bytes.length;
        continue;
      }
      const written = decodeOutputInto(part.base64, buffer.subarray(at));
      if (written !== null) {
        at += written;
        continue;
      }
      const bytes = decodeOutput(part.base64);
      buffer.set(bytes, at);
      at += bytes.length;
    }
    return buffer.subarray(0, at);
  }

  /** Starts a shell (the default one, or `shell`), ending the tab's current one first. */
  async spawn(shell?: string): Promise<void> {
    const term = this.term;
    if (!term || this.disposed) return;
    const generation = ++this.generation;
    await this.killCurrent();
    if (generation !== this.generation || this.disposed) return;
    term.reset();
    this.queued = [];
    this.spawning = true;
    this.early = [];
    try {
      const reply = await invokeCommand<SpawnReply>("pty_spawn", {
        req: { repo_id: this.repoId, shell, cols: term.cols || 80, rows: term.rows || 24 },
      });
      if (generation !== this.generation || this.disposed) {
        void invokeCommand("pty_kill", { req: { session_id: reply.session_id } }).catch(() => undefined);
        return;
      }
      this.session = reply.session_id;
      this.taken = 0;
      // Paced from the start: a shell's first burst must not reach the emulator faster than it draws.
      void invokeCommand("pty_ack", { req: { session_id: reply.session_id, bytes: 0 } }).catch(() => undefined);
      this.spawning = false;
      for (const event of this.early.splice(0)) this.receive(event);
      this.current = reply.shell;
      this.shells = reply.available_shells;
      this.reportShell();
      term.focus();
    } catch (e) {
      if (generation !== this.generation || this.disposed) return;
      this.spawning = false;
      this.early = [];
      term.write(`\r\n${RED}${t("terminal.spawnFailed", { error: errorText(e) })}${RESET}\r\n\r\n`);
    }
  }

  /** Tells the backend what the emulator has taken, so that it reads the shell's output no faster. */
  private acknowledge(session: string, bytes: number): void {
    this.taken += bytes;
    if (this.taken < ACK_STEP) return;
    const taken = this.taken;
    this.taken = 0;
    void invokeCommand("pty_ack", { req: { session_id: session, bytes: taken } }).catch(() => undefined);
  }

  private async killCurrent(): Promise<void> {
    const id = this.session;
    this.session = null;
    if (id) await invokeCommand("pty_kill", { req: { session_id: id } }).catch(() => undefined);
  }

  private write(data: string): void {
    if (!this.session) return;
    void invokeCommand("pty_write", { req: { session_id: this.session, data_base64: encodeInput(data) } }).catch(() => undefined);
  }

  /** Copy with a selection and paste go through here; every other key is the emulator's. */
  private key(e: KeyboardEvent): boolean {
    if (e.type !== "keydown" || !(e.ctrlKey || e.metaKey)) return true;
    // Left to the window, whose handler hears it once the emulator lets it pass.
    if (isWindowKeyInTerminal(e)) return false;
    const key = e.key.toLowerCase();
    const term = this.term;
    if (key === "c" && term?.hasSelection()) {
      void navigator.clipboard.writeText(term.getSelection()).catch(() => undefined);
      term.clearSelection();
      e.preventDefault();
      return false;
    }
    if (key === "v") {
      e.preventDefault();
      void this.pasteClipboard();
      return false;
    }
    return true;
  }

  /**
   * Through the emulator's own paste, so a shell that asked for bracketed paste gets the markers
   * and a pasted line never runs before the user presses Enter; it still goes out as one write.
   */
  private async pasteClipboard(): Promise<void> {
    let text: string;
    try {
      text = await navigator.clipboard.readText();
    } catch {
      return;
    }
    if (text !== "" && this.session && !this.disposed) this.term?.paste(text);
  }

  private fitQuietly(): void {
    try {
      this.fit?.fit();
    } catch {
      // A hidden container has no size yet; the next resize fits it.
    }
  }

  refit(): void {
    if (!this.term) return;
    this.fitQuietly();
    const { cols, rows } = this.term;
    if (this.session) void invokeCommand("pty_resize", { req: { session_id: this.session, cols, rows } }).catch(() => undefined);
  }

  setFontSize(size: number): void {
    if (!this.term) return;
    this.term.options.fontSize = size;
    this.refit();
  }

  applyTheme(): void {
    if (this.term) this.term.options.theme = terminalTheme();
  }

  focus(): void {
    this.term?.focus();
  }

  reportShell(): void {
    this.onShellState(this.term ? { shells: this.shells, current: this.current, switchTo: (path) => void this.spawn(path) } : null);
  }

  end(): void {
    this.disposed = true;
    this.generation++;
    if (this.resizeTimer) clearTimeout(this.resizeTimer);
    this.observer?.disconnect();
    if (this.onContextMenu) this.container.removeEventListener("contextmenu", this.onContextMenu);
    for (const stop of this.unlisten.splice(0)) stop();
    void this.killCurrent();
    this.term?.dispose();
    this.term = null;
    this.fit = null;
    this.shells = [];
    this.current = null;
  }
}
