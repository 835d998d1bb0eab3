// Serves ui/dist on 127.0.0.1 with the fake bridge injected, for screenshots.
// Usage: node tests/visual/serve.mjs [port]  (prints the address)
import { createServer } from "node:http";
import { readFile } from "node:fs/promises";
import { extname, join, normalize } from "node:path";
import { fileURLToPath } from "node:url";

const here = fileURLToPath(new URL(".", import.meta.url));
const dist = join(here, "..", "..", "dist");
const types = {
  ".html": "text/html",
  ".js": "text/javascript",
  ".css": "text/css",
  ".svg": "image/svg+xml",
  ".png": "image/png",
};

function cover(name) {
  let h = 0;
  for (const c of name) h = Math.imul(h ^ c.charCodeAt(0), 2654435761) >>> 0;
  const a = (h >>> 7) % 360;
  const b = (a + 60) % 360;
  return `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 100 100"><defs><linearGradient id="g" x1="0" y1="0" x2="1" y2="1"><stop offset="0" stop-color="hsl(${a},60%,45%)"/><stop offset="1" stop-color="hsl(${b},55%,25%)"/></linearGradient></defs><rect width="100" height="100" fill="url(#g)"/><circle cx="50" cy="50" r="22" fill="none" stroke="#fff3" stroke-width="6"/></svg>`;
}

const server = createServer(async (req, res) => {
  const url = new URL(req.url, "http://x");
  try {
    if (url.pathname.startsWith("/__art/")) {
      res.writeHead(200, { "content-type": "image/svg+xml" });
      res.end(cover(decodeURIComponent(url.pathname.slice(7))));
      return;
    }
    if (url.pathname === "/fake-bridge.js") {
      res.writeHead(200, { "content-type": "text/javascript" });
      res.end(await readFile(join(here, "fake-bridge.js")));
      return;
    }
    const path = url.pathname === "/" ? "/index.html" : url.pathname;
    const file = normalize(join(dist, path));
    if (!file.startsWith(dist)) throw new Error("outside");
    let body = await readFile(file);
    if (path === "/index.html") {
      body = Buffer.from(
        body.toString().replace("<head>", '<head><script src="/fake-bridge.js"></script>'),
      );
    }
    res.writeHead(200, { "content-type": types[extname(file)] ?? "application/octet-stream" });
    res.end(body);
  } catch {
    res.writeHead(404);
    res.end();
  }
});

server.listen(Number(process.argv[2] ?? 0), "127.0.0.1", () => {
  console.log(`http://127.0.0.1:${server.address().port}/`);
});
