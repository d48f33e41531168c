// The real program's media under Xvfb, driven by WebKitWebDriver against the
// loopback test server. A photo, an H.264 mp4 and a WebM (made here with
// ffmpeg) and a file that is no video, backed up from the instance's Pictures
// folder, reach the library; "photo_media" through the page's bridge answers
// tokens, "photo_thumbnail" the thumbnail's address and "photo_placeholders"
// the placeholder's. The photo and its
// thumbnail load from their "zovuroze" addresses. This web view plays
// media from no custom scheme, so the videos play from the media listener on
// 127.0.0.1, and seek; the file that is no video shows the viewer's failure
// text. The page may not read either with fetch or a canvas (its security
// policy and the other origin keep the bytes to media elements), so the
// elements are what read them; the listener's own answers are asked here
// from outside, as any program of the computer could. After a sign-out the
// addresses no longer resolve. The bytes and the ranges themselves are
// checked in the shell's media tests.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { copyFileSync, mkdirSync, mkdtempSync, realpathSync, rmSync, writeFileSync } from "node:fs";
import { randomBytes } from "node:crypto";
import { homedir, tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { startServer } from "./driver.mjs";
import { Instance } from "./instances.mjs";

const fixtures = join(dirname(fileURLToPath(import.meta.url)), "../fixtures/media");
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

let server;
let state;
let inst;
let ownHomes;

// Folders in system places such as /tmp are refused as sources: the
// instance's home goes where a person's would when the build folder is in one.
const SYSTEM = ["/bin", "/boot", "/dev", "/etc", "/lib", "/lib64", "/opt", "/proc", "/sbin", "/srv", "/sys", "/tmp", "/usr", "/var"];
function homesFolder() {
  const wanted = process.env.KOVRA_TEST_HOMES;
  if (wanted) {
    mkdirSync(wanted, { recursive: true });
    const real = realpathSync(wanted);
    if (!SYSTEM.some((d) => real === d || real.startsWith(d + "/"))) return wanted;
  }
  ownHomes = mkdtempSync(join(homedir(), ".kovra-ui-homes-"));
  return ownHomes;
}

before(async () => {
  state = mkdtempSync(join(tmpdir(), "ridez-state-"));
  server = await startServer(state);
  inst = await Instance.start({ server, name: "media", home: mkdtempSync(join(homesFolder(), "ridez-media-")) });
});

after(async () => {
  await inst?.stop();
  server?.stop();
  for (const dir of [state, ownHomes]) if (dir) rmSync(dir, { recursive: true, force: true });
});

const step = (name, body) => inst.step(name, body);

async function waitUntil(what, check, timeoutMs = 60000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const got = await check();
    if (got) return got;
    if (Date.now() > end) throw new Error(`timed out: ${what}`);
    await sleep(250);
  }
}

// What ffprobe reads from the file: width, height, duration in seconds.
function probe(path) {
  const out = JSON.parse(execFileSync("ffprobe", ["-v", "error", "-select_streams", "v:0",
    "-show_entries", "stream=width,height:format=duration", "-of", "json", path], { encoding: "utf8" }));
  return { width: out.streams[0].width, height: out.streams[0].height, duration: Number(out.format.duration) };
}

// A picture of the page on the address: its decoded size, or "error". A
// query of its own keeps the web view's cache out of it (the handler reads
// only the path).
function picture(url) {
  return inst.driver.runAsync(
    `const [url, done] = arguments;
     const img = new Image();
     img.onload = () => done({ width: img.naturalWidth, height: img.naturalHeight });
     img.onerror = () => done("error");
     img.src = url + "?" + Math.random();`,
    [url]
  );
}

// A video element of the page on the address, started without sound by the
// viewer's own starter, and what it has read so far.
function startVideo(id, url) {
  return inst.run(
    `const [id, url] = arguments;
     const v = document.createElement("video");
     v.id = id;
     v.muted = true;
     v.preload = "auto";
     document.body.append(v);
     playWhenReady(v, () => v.isConnected && v.getAttribute("src") === url);
     v.src = url;`,
    [id, url]
  );
}
const videoState = (id) =>
  inst.run(
    `const v = document.getElementById(arguments[0]);
     return { error: v.error && v.error.code, ready: v.readyState, time: v.currentTime, duration: v.duration,
       width: v.videoWidth, height: v.videoHeight, seeking: v.seeking, paused: v.paused,
       network: v.networkState, buffered: v.buffered.length ? v.buffered.end(v.buffered.length - 1) : 0 }`,
    [id]
  );

// Waits until `check` holds for the video's state; its error ends the wait.
// A wait that times out says where the video stood.
function videoUntil(id, what, check) {
  let last;
  return waitUntil(what, async () => {
    const state = last = await videoState(id);
    if (state.error) throw new Error(`${what}: media error ${state.error}`);
    return check(state) && state;
  }).catch((e) => { throw new Error(`${e.message}: ${JSON.stringify(last)}`); });
}

const pictures = () => join(inst.home, "Pictures");
const urls = {};
const VIDEOS = { "h264.mp4": "video/mp4", "clip.webm": "video/webm" };

// Ordinary videos as a phone or a camera writes them, with sound: H.264 and
// AAC in an mp4 whose index comes last (about 6 MB, so that a seek asks past
// the first 4 MiB), VP8 and Opus in a WebM.
function makeVideos(dir) {
  const ffmpeg = (...args) => execFileSync("ffmpeg", ["-v", "error", "-y", ...args]);
  ffmpeg("-f", "lavfi", "-i", "testsrc2=size=640x360:rate=30", "-f", "lavfi", "-i", "sine=frequency=440",
    "-t", "10", "-c:v", "libx264", "-preset", "ultrafast", "-b:v", "5M", "-pix_fmt", "yuv420p", "-c:a", "aac",
    join(dir, "h264.mp4"));
  ffmpeg("-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25", "-f", "lavfi", "-i", "sine=frequency=660",
    "-t", "6", "-c:v", "libvpx", "-deadline", "realtime", "-cpu-used", "8", "-b:v", "1M", "-c:a", "libopus",
    join(dir, "clip.webm"));
  // Named as a video, holding nothing that decodes.
  writeFileSync(join(dir, "broken.mp4"), randomBytes(200000));
}

test("the media tokens' addresses: the photo's scheme, the videos' listener", async () => {
  mkdirSync(pictures(), { recursive: true });
  copyFileSync(join(fixtures, "photo.jpg"), join(pictures(), "photo.jpg"));
  makeVideos(pictures());

  await step("sign-up", () => inst.signUp("mina_media", "a long enough media password"));

  await step("backup", async () => {
    const view = (await inst.invoke("backup_view")).ok;
    const suggested = view.suggested.find((f) => f.shown === "~/Pictures");
    assert.ok(suggested, JSON.stringify(view.suggested));
    const added = await inst.invoke("backup_folder_add", { id: suggested.id });
    assert.ok(added.ok, JSON.stringify(added));
    await waitUntil("the files in the library", async () => {
      const library = (await inst.invoke("photos_library")).ok;
      const names = (library?.own || []).map((p) => p.name);
      return ["photo.jpg", "broken.mp4", ...Object.keys(VIDEOS)].every((n) => names.includes(n));
    }, 120000);
  });

  await step("photo-media", async () => {
    const origin = await inst.run("return window.__RIDEZ__.mediaOrigin");
    assert.match(origin, /^http:\/\/127\.0\.0\.1:\d+$/);
    const own = (await inst.invoke("photos_library")).ok.own;
    const tokens = [];
    for (const name of ["photo.jpg", ...Object.keys(VIDEOS)]) {
      const id = own.find((p) => p.name === name).id;
      const token = await inst.invoke("photo_media", { item: { id } });
      assert.match(token.ok || "", /^\d+-[0-9a-f]{64}$/, JSON.stringify(token));
      tokens.push(token.ok);
      urls[name] = name in VIDEOS
        ? await inst.run(`return videoUrl(arguments[0])`, [token.ok])
        : await inst.run(`return window.__RIDEZ__.convertFileSrc(arguments[0], "zovuroze")`, [token.ok]);
    }
    assert.equal(urls["photo.jpg"], `zovuroze://localhost/${tokens[0]}`);
    assert.equal(urls["h264.mp4"], `${origin}/${tokens[1]}`);
    // The process's tokens count up from 0.
    assert.deepEqual(tokens.map((x) => x.split("-")[0]), ["0", "1", "2"]);
    // A thumbnail is an address of the scheme, the same each time it is asked.
    const photo = { item: { id: own.find((p) => p.name === "photo.jpg").id } };
    urls.thumb = (await inst.invoke("photo_thumbnail", photo)).ok;
    assert.match(urls.thumb || "", /^zovuroze:\/\/localhost\/t-[0-9a-f]{64}$/);
    assert.equal((await inst.invoke("photo_thumbnail", photo)).ok, urls.thumb);
    // Its placeholder is an address under the thumbnail's.
    const placeholders = await inst.invoke("photo_placeholders", { items: [photo.item] });
    urls.blur = placeholders.ok?.[photo.item.id];
    assert.equal(urls.blur, `${urls.thumb}/blur`, JSON.stringify(placeholders));
  });

  await step("served", async () => {
    const want = probe(join(fixtures, "photo.jpg"));
    assert.deepEqual(await picture(urls["photo.jpg"]), { width: want.width, height: want.height });
    // The thumbnail: the photo at most its size (this one is smaller than a
    // thumbnail's sides), in its proportion.
    const thumb = await picture(urls.thumb);
    assert.notEqual(thumb, "error");
    assert.ok(thumb.width > 0 && thumb.width <= want.width, JSON.stringify(thumb));
    assert.ok(Math.abs(thumb.height - (thumb.width * want.height) / want.width) <= 1, JSON.stringify(thumb));
    // The placeholder: the hash's small picture, at most 32 on a side.
    const blur = await picture(urls.blur);
    assert.notEqual(blur, "error");
    assert.ok(blur.width > 0 && blur.width <= 32 && blur.height > 0 && blur.height <= 32, JSON.stringify(blur));
    // The listener, which any program may reach, has no thumbnails.
    const origin = await inst.run("return window.__RIDEZ__.mediaOrigin");
    assert.equal((await fetch(`${origin}/${urls.thumb.split("/").pop()}`)).status, 404);
  });
});

test("the videos play from the listener and seek to three quarters", async () => {
  for (const [name, type] of Object.entries(VIDEOS)) {
    await step(`play-${name}`, async () => {
      const want = probe(join(pictures(), name));
      const id = `probe-${name.replace(".", "-")}`;
      await startVideo(id, urls[name]);
      const first = await videoUntil(id, `${name} plays`, (s) => s.ready >= 3 && s.time > 0.2);
      assert.equal(first.width, want.width);
      assert.equal(first.height, want.height);
      assert.ok(Math.abs(first.duration - want.duration) < 0.2, JSON.stringify(first));
      await videoUntil(id, `${name} goes on`, (s) => s.time > first.time + 0.3);

      const at = first.duration * 0.75;
      await inst.run(`document.getElementById(arguments[0]).currentTime = arguments[1]`, [id, at]);
      // After a seek into a file it holds whole, this web view keeps
      // readyState at HAVE_CURRENT_DATA while it plays: the time is what shows
      // that it plays on.
      const after = await videoUntil(id, `${name} plays on from three quarters`,
        (s) => !s.seeking && s.ready >= 2 && s.time > at + 0.3);
      assert.ok(after.time < first.duration, JSON.stringify(after));
      await inst.run(`const v = document.getElementById(arguments[0]); v.pause(); v.removeAttribute("src"); v.load(); v.remove()`, [id]);

      // What any program of the computer gets from the listener.
      const head = await fetch(urls[name], { method: "HEAD" });
      assert.equal(head.status, 200);
      assert.equal(head.headers.get("content-type"), type);
      assert.equal(head.headers.get("accept-ranges"), "bytes");
      assert.equal(head.headers.get("cache-control"), "no-store");
      assert.equal(head.headers.get("access-control-allow-origin"), null);
      const size = Number(head.headers.get("content-length"));
      const past = await fetch(urls[name], { headers: { range: `bytes=${size}-` } });
      assert.equal(past.status, 416);
      assert.equal(past.headers.get("content-range"), `bytes */${size}`);
      await past.arrayBuffer();
    });
  }
});

// The viewer as a person opens it: the H.264 video plays on its stage; a
// file that is no video says so, and how to keep it, and the words stay.
test("the viewer plays a video and says when one cannot play", async () => {
  await step("viewer", async () => {
    await inst.run(`document.querySelector('.nav-item[data-view="photos"]').click()`);
    const tile = (name) => inst.run("return photos.tiles.findIndex((t) => t.shown.name === arguments[0])", [name]);
    await waitUntil("the tiles", async () => (await tile("broken.mp4")) >= 0 && (await tile("h264.mp4")) >= 0);

    await inst.run("openViewer(arguments[0])", [await tile("h264.mp4")]);
    // "Opening…" stands until the video's address is set; the failure text
    // or a media error ends the wait.
    const failed = await inst.run("return t('viewer.failed', { error: '' })");
    let last;
    const stage = await waitUntil("the viewer's video plays", async () => {
      const s = last = await inst.run(`const v = $("viewer-video"); return { hidden: v.hidden, src: v.src, ready: v.readyState,
        time: v.currentTime, paused: v.paused, error: v.error && v.error.code, status: $("viewer-status").hidden ? "" : $("viewer-status").textContent,
        network: v.networkState, buffered: v.buffered.length ? v.buffered.end(v.buffered.length - 1) : 0, duration: v.duration }`);
      if (s.error || (failed.trim() && s.status.includes(failed.trim()))) throw new Error(JSON.stringify(s));
      return !s.hidden && !s.status && s.ready >= 3 && s.time > 0.3 && s;
    }, 120000).catch((e) => { throw new Error(`${e.message}: ${JSON.stringify(last)}`); });
    assert.ok(stage.src.startsWith(await inst.run("return window.__RIDEZ__.mediaOrigin + '/'")), stage.src);

    await inst.run("openViewer(arguments[0])", [await tile("broken.mp4")]);
    const said = await inst.run("return t('viewer.failed', { error: t('viewer.cannot_play') })");
    const shown = () => inst.run(`return $("viewer-name").textContent === "broken.mp4" && !$("viewer-status").hidden
      && $("viewer-status").textContent === arguments[0] && $("viewer-video").hidden`, [said]);
    await waitUntil("the failure text", shown);
    await sleep(1500);
    assert.ok(await shown(), "the failure text went away");
    await inst.run("closeViewer()");
  });
});

test("after a sign-out the addresses resolve to nothing", async () => {
  await step("sign-out", async () => {
    assert.notEqual(await picture(urls["photo.jpg"]), "error");
    const wrong = `${await inst.run("return window.__RIDEZ__.mediaOrigin")}/0-${randomBytes(32).toString("hex")}`;
    assert.equal((await fetch(wrong)).status, 404);
    assert.equal((await fetch(urls["h264.mp4"], { method: "HEAD" })).status, 200);
    await inst.click("account");
    await inst.click("sign-out");
    await inst.driver.waitFor("return $('dialog').open");
    await inst.click("dialog-ok");
    await inst.waitForScreen("signin");
    assert.equal(await picture(urls["photo.jpg"]), "error");
    assert.equal(await picture(urls.thumb), "error");
    assert.equal(await picture(urls.blur), "error");
    for (const name of Object.keys(VIDEOS)) assert.equal((await fetch(urls[name])).status, 404, name);
    assert.equal((await fetch(wrong)).status, 404);
  });
});
