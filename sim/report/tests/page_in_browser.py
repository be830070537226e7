#!/usr/bin/env python3
"""The demo's run report page as a browser shows it.

Runs ./run-demo.sh on binaries already built, opens out/demo/index.html from
file:// in headless Chromium (driven over its DevTools pipe, no network),
and checks that every picture loads at its real size, that nothing but the
run folder's own files is requested, that the figures on the page are the
ones the demo printed, and that every link leads to a file of the run. In a
1000x800 window the first screen holds the result: the outcome, the
accuracy figures, the line the driver received, the final screen and the
accuracy picture. Every marker's screen is shown as a crop in which the
cross is at least 40 CSS pixels across, measured in the picture's own
pixels. The first screen goes to SCRATCH_DIR/report-first-screen.png, the
whole rendered page to report-page.png.

usage: page_in_browser.py SOURCE_DIR BUILD_DIR SCRATCH_DIR
Exits 77 (a skip) when Chromium is not installed.
"""
import base64
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import urllib.parse

SKIP = 77
failures = []


def fail(what):
    failures.append(what)
    print("FAIL: " + what, file=sys.stderr)


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    if head[:8] != b"\x89PNG\r\n\x1a\n":
        return None
    return struct.unpack(">II", head[16:24])


class Browser:
    """Chromium over --remote-debugging-pipe: JSON messages ended by NUL
    bytes, commands on its descriptor 3, answers and events on 4. The
    time-outs only catch a browser that hangs: a call takes a second or
    two, a few times that on a busy machine."""

    def __init__(self, chromium, profile):
        to_browser_r, self.to_browser = os.pipe()
        self.from_browser, from_browser_w = os.pipe()

        def descriptors():
            # Copies first: either end may itself be descriptor 3 or 4.
            commands, answers = os.dup(to_browser_r), os.dup(from_browser_w)
            os.dup2(commands, 3, inheritable=True)
            os.dup2(answers, 4, inheritable=True)

        self.proc = subprocess.Popen(
            [chromium, "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic",
             "--no-first-run", "--disable-background-networking",
             # The crops' pixels are read back in a canvas: the run folder's
             # files count as one origin.
             "--allow-file-access-from-files",
             "--disable-component-update", "--disable-sync", "--user-data-dir=" + profile,
             "--remote-debugging-pipe", "about:blank"],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, close_fds=False,
            preexec_fn=descriptors)
        os.close(to_browser_r)
        os.close(from_browser_w)
        self.buffer = b""
        self.next_id = 0
        self.events = []

    def receive(self, deadline):
        while b"\0" not in self.buffer:
            if time.monotonic() > deadline:
                raise TimeoutError("no answer from the browser")
            chunk = os.read(self.from_browser, 65536)
            if not chunk:
                raise EOFError("the browser closed its pipe")
            self.buffer += chunk
        message, self.buffer = self.buffer.split(b"\0", 1)
        return json.loads(message)

    def call(self, method, params=None, session=None, timeout=120):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = session
        os.write(self.to_browser, json.dumps(message).encode() + b"\0")
        deadline = time.monotonic() + timeout
        while True:
            answer = self.receive(deadline)
            if answer.get("id") == self.next_id:
                if "error" in answer:
                    raise RuntimeError(method + ": " + json.dumps(answer["error"]))
                return answer.get("result", {})
            self.events.append(answer)

    def wait_for(self, method, timeout=120):
        deadline = time.monotonic() + timeout
        while True:
            for event in self.events:
                if event.get("method") == method:
                    return event
            self.events.append(self.receive(deadline))

    def close(self):
        try:
            self.call("Browser.close", timeout=60)
        except (RuntimeError, TimeoutError, EOFError, OSError):
            pass
        try:
            self.proc.wait(timeout=60)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


# What the page says, read in the browser: its pictures, figures and links.
PAGE_FACTS = """JSON.stringify({
  images: Array.from(document.images).map(i => ({
    src: i.getAttribute('src'), complete: i.complete, naturalWidth: i.naturalWidth,
    naturalHeight: i.naturalHeight, width: Number(i.getAttribute('width')),
    height: Number(i.getAttribute('height'))})),
  figures: Object.fromEntries(Array.from(document.querySelectorAll('[data-figure]'))
    .map(e => [e.dataset.figure, e.textContent])),
  links: Array.from(document.querySelectorAll('a[href]')).map(a => a.getAttribute('href')),
  ids: Array.from(document.querySelectorAll('[id]')).map(e => e.id),
  scripts: document.scripts.length,
  height: document.documentElement.scrollHeight
})"""


# What the first screen shows: where the result's parts are, in CSS pixels
# from the top of the window.
FIRST_SCREEN = """JSON.stringify(Object.fromEntries([
  ['outcome', '[data-figure=outcome]'], ['verdict', '[data-figure=verdict]'],
  ['attribute', '[data-figure=attribute]'],
  ['touchcal-max', '[data-figure=touchcal-max]'], ['affine-max', '[data-figure=affine-max]'],
  ['accuracy picture', 'img[src="accuracy.png"]'], ['final screen', 'img[src$="-drawing-final.png"]']
].map(([name, selector]) => {
  const e = document.querySelector(selector);
  if (!e) return [name, null];
  const r = e.getBoundingClientRect();
  return [name, {top: r.top, bottom: r.bottom, left: r.left, right: r.right,
                 width: r.width, height: r.height}];
})))"""

# The box around the verdict and the run's ending: its left rule's colour.
OUTCOME_BOX = """JSON.stringify((() => {
  const e = document.querySelector('[data-figure=verdict]');
  const box = e && e.parentElement;
  return box ? getComputedStyle(box).borderLeftColor : null;
})())"""

# Each cross crop: which screen it links to, and how many CSS pixels the
# lit part of its picture spans as shown.
CROSSES = """JSON.stringify(Array.from(document.querySelectorAll('figure.cross img')).map(i => {
  const c = document.createElement('canvas');
  c.width = i.naturalWidth; c.height = i.naturalHeight;
  const g = c.getContext('2d');
  g.drawImage(i, 0, 0);
  const d = g.getImageData(0, 0, c.width, c.height).data;
  let x0 = c.width, y0 = c.height, x1 = -1, y1 = -1;
  for (let y = 0; y < c.height; y++) for (let x = 0; x < c.width; x++) {
    const p = (y * c.width + x) * 4;
    if (Math.max(d[p], d[p + 1], d[p + 2]) > 64) {
      x0 = Math.min(x0, x); x1 = Math.max(x1, x); y0 = Math.min(y0, y); y1 = Math.max(y1, y);
    }
  }
  const zoom = i.getBoundingClientRect().width / i.naturalWidth;
  return {src: i.getAttribute('src'), screen: i.closest('a') && i.closest('a').getAttribute('href'),
          across: x1 < 0 ? 0 : Math.min(x1 - x0 + 1, y1 - y0 + 1) * zoom,
          rendering: getComputedStyle(i).imageRendering};
}))"""


def console_figures(console):
    """The figures the demo printed: mean, p95 and max per mapping, the
    number of grid reports and what the attribute received."""
    figures = {}
    for key, label in (("touchcal", "touchcal:"), ("affine", "affine fit:")):
        m = re.search(r"^  %s\s+mean ([0-9.]+) px, p95 ([0-9.]+) px, max ([0-9.]+) px" % label,
                      console, re.M)
        if m:
            figures[key + "-mean"], figures[key + "-p95"], figures[key + "-max"] = (
                v + " px" for v in m.groups())
    m = re.search(r"^accuracy: \d+ grid taps, (\d+) reports", console, re.M)
    if m:
        figures["reports"] = m.group(1)
    m = re.search(r'^kernel attribute \S+/calibration received: "(.*)\\n"$', console, re.M)
    if m:
        figures["attribute"] = m.group(1)
    return figures


def look_at(chromium, scratch, page, first_png, whole_png):
    """Opens the page in a 1000x800 window: what it says, where the first
    screen's parts are, its cross crops, the outcome box's colour, what was
    requested and what failed to load. The first screen goes to first_png
    in SCRATCH_DIR, the whole page to whole_png (if given)."""
    profile = tempfile.mkdtemp(prefix="chromium-profile-", dir=scratch)
    browser = Browser(chromium, profile)
    try:
        target = browser.call("Target.createTarget", {"url": "about:blank"})["targetId"]
        session = browser.call("Target.attachToTarget",
                               {"targetId": target, "flatten": True})["sessionId"]
        for method in ("Page.enable", "Network.enable", "Runtime.enable"):
            browser.call(method, session=session)
        browser.call("Emulation.setDeviceMetricsOverride",
                     {"width": 1000, "height": 800, "deviceScaleFactor": 1, "mobile": False},
                     session=session)
        browser.events.clear()
        url = "file://" + urllib.parse.quote(page)
        browser.call("Page.navigate", {"url": url}, session=session)
        browser.wait_for("Page.loadEventFired")
        def evaluate(expression):
            return json.loads(browser.call(
                "Runtime.evaluate", {"expression": expression, "returnByValue": True},
                session=session)["result"]["value"])
        facts = evaluate(PAGE_FACTS)
        first = evaluate(FIRST_SCREEN)
        crosses = evaluate(CROSSES)
        box = evaluate(OUTCOME_BOX)
        shot = browser.call("Page.captureScreenshot", {"format": "png"}, session=session)
        with open(os.path.join(scratch, first_png), "wb") as f:
            f.write(base64.b64decode(shot["data"]))
        if whole_png:
            browser.call("Emulation.setDeviceMetricsOverride",
                         {"width": 1000, "height": int(facts["height"]), "deviceScaleFactor": 1,
                          "mobile": False}, session=session)
            shot = browser.call("Page.captureScreenshot", {"format": "png"}, session=session)
            with open(os.path.join(scratch, whole_png), "wb") as f:
                f.write(base64.b64decode(shot["data"]))
        requested = [e["params"]["request"]["url"] for e in browser.events
                     if e.get("method") == "Network.requestWillBeSent"]
        failed = [e["params"] for e in browser.events if e.get("method") == "Network.loadingFailed"]
    finally:
        browser.close()
    return facts, first, crosses, box, requested, failed


def on_first_screen(first, label, names=None):
    """Each of the result's parts (or those named) is whole in the 1000x800
    window."""
    for name, box in first.items():
        if names and name not in names:
            continue
        if not box:
            fail("%s: the page has no %s" % (label, name))
        elif box["width"] < 1 or box["height"] < 1 or box["top"] < 0 or box["bottom"] > 800 \
                or box["right"] > 1000:
            fail("%s: %s is not on the first screen at 1000x800: %s" % (label, name, box))


# The outcome box's rule: green for a good calibration, red for a poor one.
GOOD_RULE = "rgb(34, 170, 34)"
POOR_RULE = "rgb(204, 34, 34)"


def printed_mean(console):
    """touchcal's mean error as the demo printed it, e.g. '1.25 px'."""
    m = re.search(r"^  touchcal:\s+mean ([0-9.]+ px),", console, re.M)
    return m.group(1) if m else "(no mean printed)"


def main():
    source_dir, build_dir, scratch = sys.argv[1:4]
    chromium = os.environ.get("CHROMIUM") or shutil.which("chromium")
    if not chromium:
        print("chromium is not installed (apt-get install chromium): skipped")
        return SKIP

    # The demo, from a copy of the script, on this build's binaries.
    shutil.rmtree(scratch, ignore_errors=True)
    repo = os.path.join(scratch, "repo")
    os.makedirs(repo)
    shutil.copy(os.path.join(source_dir, "run-demo.sh"), repo)
    os.symlink(os.path.join(source_dir, "sim"), os.path.join(repo, "sim"))
    demo = subprocess.run([os.path.join(repo, "run-demo.sh")], capture_output=True, text=True,
                          env=dict(os.environ, TOUCHCAL_DEMO_BUILD=build_dir), check=False)
    if demo.returncode != 0:
        print(demo.stdout + demo.stderr, file=sys.stderr)
        fail("the demo ended with status %d" % demo.returncode)
        return 1
    out = os.path.join(repo, "out", "demo")
    page = os.path.join(out, "index.html")
    if not demo.stdout.rstrip().endswith("out/demo/index.html"):
        fail("the demo's last line does not name the page: " + demo.stdout[-200:])
    with open(page, encoding="utf-8") as f:
        html = f.read()
    if re.search(r"<script|https?://|<link|@import|url\(", html, re.I):
        fail("the page has scripts or names something outside the run folder")

    facts, first, crosses, box, requested, failed = look_at(
        chromium, scratch, page, "report-first-screen.png", "report-page.png")
    # Nothing but the run folder's own files.
    folder = "file://" + urllib.parse.quote(out) + "/"
    for request in requested:
        if not request.startswith(folder):
            fail("the page requested " + request)
    if failed:
        fail("requests failed: " + json.dumps(failed)[:300])
    if facts["scripts"]:
        fail("the page has %d scripts" % facts["scripts"])

    # The first screen is the result: the verdict on the calibration, good
    # here, with the mean error the console gave, in the green box.
    on_first_screen(first, "the default run")
    verdict = facts["figures"].get("verdict", "")
    if not verdict.startswith("The calibration is good: the operator's taps land %s from" %
                              printed_mean(demo.stdout)):
        fail("the default run's verdict on the page: %r" % verdict)
    if box != GOOD_RULE:
        fail("the default run's outcome is ruled %s, not green" % box)

    # Every marker's screen is shown as a crop around its cross, the cross
    # large enough to see and its pixels kept sharp.
    marker_screens = sorted(n for n in os.listdir(out) if re.match(r"\d+-marker-.*-prompt\.png$", n))
    if len(marker_screens) != 5:
        fail("%d marker screens in the run folder: %s" % (len(marker_screens), marker_screens))
    cropped = sorted(c["screen"] for c in crosses)
    if cropped != marker_screens:
        fail("crops on the page for %s, marker screens %s" % (cropped, marker_screens))
    for cross in crosses:
        if cross["across"] < 40:
            fail("%s shows its cross %.1f CSS pixels across" % (cross["src"], cross["across"]))
        if cross["rendering"] != "pixelated":
            fail("%s is shown with image-rendering %s" % (cross["src"], cross["rendering"]))

    # Every picture of the run is on the page, or linked from it (the
    # marker screens, from their crops), and loads at its file's size.
    pictures = sorted(n for n in os.listdir(out) if n.endswith(".png"))
    shown = sorted(i["src"] for i in facts["images"])
    linked = [l for l in facts["links"] if l.endswith(".png")]
    if sorted(set(shown) | set(linked)) != pictures:
        fail("pictures on the page %s, linked %s, in the folder %s" % (shown, linked, pictures))
    if len(pictures) < 3:
        fail("only %d pictures" % len(pictures))
    for image in facts["images"]:
        real = png_size(os.path.join(out, image["src"]))
        loaded = (image["naturalWidth"], image["naturalHeight"])
        if not image["complete"] or loaded != real or (image["width"], image["height"]) != real:
            fail("%s: loaded %s, declared %s, file %s" % (
                image["src"], loaded, (image["width"], image["height"]), real))
        if not any(r.endswith("/" + urllib.parse.quote(image["src"])) for r in requested):
            fail(image["src"] + " was never requested")

    # The figures are the console's.
    printed = console_figures(demo.stdout)
    if len(printed) != 8:
        fail("the console lacks figures: %s" % printed)
    for key, value in printed.items():
        if facts["figures"].get(key) != value:
            fail("%s: page %r, console %r" % (key, facts["figures"].get(key), value))

    for link in facts["links"]:
        if link.startswith("#"):
            if link[1:] not in facts["ids"]:
                fail("the link " + link + " leads to no place on the page")
        elif not os.path.exists(os.path.join(out, urllib.parse.unquote(link))):
            fail("the link " + link + " leads nowhere")
    if len(facts["links"]) < 5:
        fail("only %d links to the raw outputs" % len(facts["links"]))

    # The smallest screen the demo takes: the run goes through, the
    # calibration does not map the outer taps near their aim. The page's
    # first screen says so before anything else, in the red box, with the
    # mean error the console gave; the demo ends with 3.
    poor = subprocess.run([os.path.join(repo, "run-demo.sh"), "sim/operator/panels/default.panel",
                           "70x70", "32"], capture_output=True, text=True, cwd=repo,
                          env=dict(os.environ, TOUCHCAL_DEMO_BUILD=build_dir), check=False)
    if poor.returncode != 3:
        print(poor.stdout + poor.stderr, file=sys.stderr)
        fail("the run at 70x70 ended with status %d, not 3" % poor.returncode)
    else:
        poor_facts, poor_first, _, poor_box, _, poor_failed = look_at(
            chromium, scratch, page, "report-first-screen-poor.png", None)
        # (Its pictures, 70 pixels wide, are drawn as wide as their
        # column, and the accuracy picture's legend makes it tall.)
        on_first_screen(poor_first, "the run at 70x70",
                        ("verdict", "outcome", "touchcal-max", "attribute"))
        verdict = poor_facts["figures"].get("verdict", "")
        if not verdict.startswith("The calibration is poor: the operator's taps land %s from" %
                                  printed_mean(poor.stdout)):
            fail("the run at 70x70: the verdict on the page: %r" % verdict)
        if poor_first["verdict"] and poor_first["outcome"] and \
                poor_first["verdict"]["top"] >= poor_first["outcome"]["top"]:
            fail("the run at 70x70: the verdict is not above how the run went")
        if poor_box != POOR_RULE:
            fail("the run at 70x70: the outcome is ruled %s, not red" % poor_box)
        if "The run went as planned" in poor_facts["figures"].get("outcome", ""):
            fail("the run at 70x70 is said to have gone as planned")
        if poor_failed:
            fail("the run at 70x70: requests failed: " + json.dumps(poor_failed)[:300])

    print("%d pictures, %d figures, %d links, %d crosses (the smallest %.0f CSS px across) "
          "checked; first screen: %s" % (
              len(facts["images"]), len(printed), len(facts["links"]), len(crosses),
              min([c["across"] for c in crosses] or [0]),
              os.path.join(scratch, "report-first-screen.png")))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
