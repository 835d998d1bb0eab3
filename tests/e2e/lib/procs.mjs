// Processes of one private desktop, found through /proc: those whose name
// is `comm` (the kernel keeps its first 15 characters) and whose environment
// names the desktop's display.
import { readFileSync, readdirSync } from "node:fs";

export function processesOf(desktop, comm) {
  const found = [];
  for (const pid of readdirSync("/proc").filter((p) => /^\d+$/.test(p))) {
    try {
      if (readFileSync(`/proc/${pid}/comm`, "utf8").trim() !== comm.slice(0, 15)) continue;
      const env = readFileSync(`/proc/${pid}/environ`, "utf8").split("\0");
      if (env.includes(`DISPLAY=${desktop.env.DISPLAY}`)) found.push(Number(pid));
    } catch {
      // the process ended meanwhile
    }
  }
  return found;
}

/** Resident memory of a process in MB, 0 once it has ended. */
export function residentMB(pid) {
  try {
    const m = readFileSync(`/proc/${pid}/status`, "utf8").match(/VmRSS:\s+(\d+)/);
    return m ? Number(m[1]) / 1024 : 0;
  } catch {
    return 0;
  }
}
