// The resident memory of the WebKit web processes below a process, in bytes:
// what the page holds, without the UI process or the driver.
import { readdirSync, readFileSync } from "node:fs";

export function webRss(root) {
  const kids = new Map();
  for (const pid of readdirSync("/proc").filter((d) => /^\d+$/.test(d))) {
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
      const parent = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
      if (!kids.has(parent)) kids.set(parent, []);
      kids.get(parent).push(Number(pid));
    } catch (_) {
      // Gone meanwhile.
    }
  }
  let bytes = 0;
  const walk = (pid) => {
    for (const kid of kids.get(pid) || []) {
      try {
        const status = readFileSync(`/proc/${kid}/status`, "utf8");
        if (/^Name:\s*WebKitWebProces/m.test(status)) bytes += Number(/^VmRSS:\s*(\d+)/m.exec(status)[1]) * 1024;
      } catch (_) {
        // Gone meanwhile.
      }
      walk(kid);
    }
  };
  walk(root);
  return bytes;
}

// The resident memory of the process itself, in bytes; 0 once it is gone.
export function ownRss(pid) {
  try {
    return Number(/^VmRSS:\s*(\d+)/m.exec(readFileSync(`/proc/${pid}/status`, "utf8"))[1]) * 1024;
  } catch (_) {
    return 0;
  }
}
