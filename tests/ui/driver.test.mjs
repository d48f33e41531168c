// The loopback test server as the window tests start it.
import { test } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, readdirSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { startServer } from "./driver.mjs";

test("the window tests' server keeps its state in memory and its parts in the test's folder", async () => {
  const dir = mkdtempSync(join(tmpdir(), "ridez-driver-"));
  const server = await startServer(dir);
  try {
    // Ending a hold writes the state at once where it is kept on disk.
    const r = await fetch(`${server.url}/test/persist`, {
      method: "POST",
      headers: { "content-type": "application/json" },
      body: JSON.stringify({ hold: false }),
    });
    assert.equal(r.status, 204);
    assert.deepEqual(readdirSync(dir), [`ridez-testserver-parts-${server.child.pid}`]);
  } finally {
    server.stop();
    rmSync(dir, { recursive: true, force: true });
  }
});
