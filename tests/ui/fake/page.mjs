// Serves the page from ui/ on a loopback port as the program would, with the
// fake core and the program's own bridge put ahead of the page's scripts.
import { createServer } from "node:http";
import { readFileSync, readdirSync } from "node:fs";
import { extname, join, normalize } from "node:path";

const types = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css" };

// Every record as its envelope text, by file name without ".json".
export function readRecords(dir) {
  const out = {};
  for (const f of readdirSync(dir)) if (f.endsWith(".json")) out[f.slice(0, -5)] = readFileSync(join(dir, f), "utf8");
  return out;
}

// The media listener's stand-in: this server, which answers every token's
// address with one video, or with nothing while `videos` is false (a video
// that cannot play).
export function servePage({ uiDir, bridge, records, video }) {
  const here = new URL(".", import.meta.url).pathname;
  const core = readFileSync(join(here, "core.js"), "utf8").replace("/*RECORDS*/ {}", JSON.stringify(records));
  // The bridge asks `window.webkit` for its channel: it gets the fake one; the
  // program's version is the address's "version", none without it.
  const bridged =
    "((window, RIDEZ_VERSION, RIDEZ_MEDIA) => {\n" + readFileSync(bridge, "utf8") + "\n})(new Proxy(window, { get: (t, k) => " +
    "k === 'webkit' ? { messageHandlers: { ridez: window.__FAKE__.native } } : Reflect.get(t, k) }), " +
    "new URLSearchParams(location.search).get('version'), location.origin);";
  const site = { videos: true };
  const server = createServer((req, res) => {
    const path = new URL(req.url, "http://x").pathname;
    let body;
    if (/^\/\d+-[0-9a-f]+$/.test(path)) {
      if (!site.videos || !video) return res.writeHead(404).end();
      return res.writeHead(200, { "content-type": "video/mp4", "cache-control": "no-store" }).end(readFileSync(video));
    }
    if (path === "/fake/core.js") body = core;
    else if (path === "/fake/bridge.js") body = bridged;
    else {
      const file = normalize(join(uiDir, path));
      if (!file.startsWith(uiDir)) return res.writeHead(404).end();
      try {
        body = readFileSync(file, "utf8");
      } catch {
        return res.writeHead(404).end();
      }
      if (path === "/index.html")
        body = body.replace("<head>", '<head>\n<script src="/fake/core.js"></script><script src="/fake/bridge.js"></script>');
    }
    res.writeHead(200, { "content-type": types[extname(path)] || "application/octet-stream", "cache-control": "no-store" });
    res.end(body);
  });
  return new Promise((resolve) =>
    server.listen(0, "127.0.0.1", () =>
      resolve(Object.assign(site, { url: `http://127.0.0.1:${server.address().port}`, close: () => server.close() })))
  );
}
