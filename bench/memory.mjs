// The memory a program holds, for the window benchmarks: its processes sampled while it works, every
// resident page counted once however many of its processes map it.
import { closeSync, openSync, readFileSync, readSync } from "node:fs";

export const mib = (kib) => kib / 1024;

function statusKib(pid, field) {
  try {
    const line = readFileSync(`/proc/${pid}/status`, "utf8")
      .split("\n")
      .find((l) => l.startsWith(`${field}:`));
    return line ? Number(line.split(/\s+/)[1]) : 0;
  } catch {
    return 0;
  }
}

/** A process's proportional set size: its shared pages divided among the processes that map them. */
function pssKib(pid) {
  try {
    const line = readFileSync(`/proc/${pid}/smaps_rollup`, "utf8")
      .split("\n")
      .find((l) => l.startsWith("Pss:"));
    return line ? Number(line.split(/\s+/)[1]) : 0;
  } catch {
    return 0;
  }
}

const PAGE = 4096;
const pagemapRows = Buffer.alloc(8 * 8192);

/**
 * The resident memory of a group of processes with every physical page counted once: each process's
 * anonymous pages (its own, copies of file pages included), and the resident pages of every file and
 * shared-memory mapping, keyed by file and page, so a library page mapped by three processes counts
 * once. The page table (/proc/PID/pagemap) tells which pages are present and which are the file's own
 * pages; it needs no privilege for that.
 */
export function uniqueResidentKib(pids) {
  const pagesByFile = new Map();
  let anonKib = 0;
  let filePages = 0;
  for (const pid of pids) {
    let maps;
    let rollup;
    let fd;
    try {
      rollup = readFileSync(`/proc/${pid}/smaps_rollup`, "utf8");
      maps = readFileSync(`/proc/${pid}/maps`, "utf8");
      fd = openSync(`/proc/${pid}/pagemap`, "r");
    } catch {
      continue; // the process has ended
    }
    anonKib += Number(/^Anonymous:\s+(\d+)/m.exec(rollup)?.[1] ?? 0);
    try {
      for (const row of maps.split("\n")) {
        const m = /^([0-9a-f]+)-([0-9a-f]+) \S+ ([0-9a-f]+) (\S+) (\d+)/.exec(row);
        if (!m || m[5] === "0") continue;
        const key = `${m[4]}:${m[5]}`;
        let seen = pagesByFile.get(key);
        if (!seen) pagesByFile.set(key, (seen = new Set()));
        const first = parseInt(m[1], 16) / PAGE;
        const pages = parseInt(m[2], 16) / PAGE - first;
        const fileOffset = parseInt(m[3], 16) / PAGE;
        for (let i = 0; i < pages; i += 8192) {
          const got = readSync(fd, pagemapRows, 0, Math.min(8192, pages - i) * 8, (first + i) * 8) / 8;
          for (let j = 0; j < got; j++) {
            // Bit 63: present; bit 61: the file's own page or shared memory (a private copy is
            // anonymous and already counted).
            if ((pagemapRows.readUInt32LE(j * 8 + 4) & 0xa0000000) >>> 0 !== 0xa0000000) continue;
            const page = fileOffset + i + j;
            if (!seen.has(page)) {
              seen.add(page);
              filePages++;
            }
          }
        }
      }
    } finally {
      closeSync(fd);
    }
  }
  return anonKib + filePages * (PAGE / 1024);
}

/**
 * Samples the program's processes every 20 ms: the sum of their resident sizes each time, the
 * memory they hold with every page counted once whenever that sum nears its peak (and at least every
 * 200 ms), and their proportional set sizes every 200 ms; `stop()` gives the peaks.
 */
export function sampleMemory(p) {
  let peak = 0;
  let rssPeak = 0;
  let byProcess = {};
  let pssPeak = 0;
  let pssByProcess = {};
  let tick = 0;
  let lastUnique = 0;
  const timer = setInterval(() => {
    let sum = 0;
    const parts = {};
    const processes = p.processes();
    for (const { pid, name } of processes) {
      const kib = statusKib(pid, "VmRSS");
      sum += kib;
      parts[name] = (parts[name] ?? 0) + kib;
    }
    if (sum > rssPeak) {
      rssPeak = sum;
      byProcess = parts;
    }
    const now = performance.now();
    if (sum >= rssPeak * 0.97 || now - lastUnique >= 200) {
      lastUnique = now;
      peak = Math.max(peak, uniqueResidentKib(processes.map(({ pid }) => pid)));
    }
    if (tick++ % 10 !== 0) return;
    let pss = 0;
    const pssParts = {};
    for (const { pid, name } of processes) {
      const kib = pssKib(pid);
      pss += kib;
      pssParts[name] = (pssParts[name] ?? 0) + kib;
    }
    if (pss > pssPeak) {
      pssPeak = pss;
      pssByProcess = pssParts;
    }
  }, 20);
  return {
    stop() {
      clearInterval(timer);
      // The kernel's own peaks catch what fell between two samples of the resident sizes.
      const hwm = p.processes().reduce((s, { pid }) => s + statusKib(pid, "VmHWM"), 0);
      return { peak, rssPeak: Math.max(rssPeak, hwm), byProcess, pssPeak, pssByProcess };
    },
  };
}

/**
 * Where a process's memory lies, from its smaps: anonymous memory, libraries, shared memory, other
 * files; each kind resident (rss) and proportional (pss, shared pages split among their mappers).
 */
function residentByKind(pid) {
  const kinds = { anon: [0, 0], libs: [0, 0], shared: [0, 0], files: [0, 0] };
  let kind = "anon";
  let text = "";
  try {
    text = readFileSync(`/proc/${pid}/smaps`, "utf8");
  } catch {
    return kinds;
  }
  for (const row of text.split("\n")) {
    const mapping = /^[0-9a-f]+-[0-9a-f]+ \S+ \S+ \S+ \S+\s*(.*)$/.exec(row);
    if (mapping) {
      const path = mapping[1];
      if (!path || path.startsWith("[")) kind = "anon";
      else if (/\.so(\.|$)/.test(path)) kind = "libs";
      else if (path.startsWith("/dev/") || path.startsWith("/memfd:") || path.startsWith("/SYSV")) kind = "shared";
      else kind = "files";
    } else if (row.startsWith("Rss:")) kinds[kind][0] += Number(row.split(/\s+/)[1]);
    else if (row.startsWith("Pss:")) kinds[kind][1] += Number(row.split(/\s+/)[1]);
  }
  return kinds;
}

function printResidentKinds(when, p) {
  for (const { pid, name } of p.processes()) {
    const kinds = Object.entries(residentByKind(pid)).map(
      ([k, [rss, pss]]) => `${k}=${mib(rss).toFixed(0)}/${mib(pss).toFixed(0)}`,
    );
    console.log(`${when} ${name} (rss/pss MiB): ${kinds.join(" ")}`);
  }
}

/** The other views of the same memory, for finding where it goes. */
export function printMemory(name, sampled, p) {
  console.log(`${name}: resident sum ${mib(sampled.rssPeak).toFixed(0)} MiB (${describe(sampled.byProcess)})`);
  console.log(`${name}: proportional sum ${mib(sampled.pssPeak).toFixed(0)} MiB (${describe(sampled.pssByProcess)})`);
  printResidentKinds(name, p);
}

function describe(parts) {
  return Object.entries(parts)
    .map(([name, kib]) => `${name}=${mib(kib).toFixed(0)}`)
    .join(" ");
}
