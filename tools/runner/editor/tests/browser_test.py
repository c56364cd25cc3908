#!/usr/bin/env python3
"""The key editor in a real browser: headless Chromium driven through
chromedriver's WebDriver HTTP API (plain JSON over HTTP).

On a generated clip it resizes and drags the box with the mouse, adds keys at
two frames, saves them, and checks: the key file holds exactly the boxes the
drags made; between the keys the box drawn is the interpolated one; the
preview the page shows for a frame between the keys equals, pixel for pixel,
the runner's own render of that frame with the saved keys; and a key the
runner refuses shows the runner's message on the page.

  browser_test.py DRAVIK Y4M_TESTCLIP WORK_DIR CHROMIUM CHROMEDRIVER
"""
import base64
import json
import math
import os
import shutil
import subprocess
import sys
import time
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402

ELEMENT = "element-6066-11e4-a52e-4f735466cecf"
W, H, FRAMES = 128, 96, 16
OUT_W, OUT_H = 80, 60


class WebDriver:
    def __init__(self, chromedriver, chromium, work):
        self.port = harness.free_port()
        self.log = open(os.path.join(work, "chromedriver.log"), "w")
        self.proc = subprocess.Popen([chromedriver, "--port=%d" % self.port], stdout=self.log,
                                     stderr=subprocess.STDOUT)
        self.base = "http://127.0.0.1:%d" % self.port
        for _ in range(100):
            try:
                if self.request("GET", "/status")["ready"]:
                    break
            except OSError:
                pass
            time.sleep(0.1)
        else:
            raise RuntimeError("chromedriver did not start")
        caps = {"capabilities": {"alwaysMatch": {
            "browserName": "chrome",
            "goog:chromeOptions": {"binary": chromium, "args": [
                "--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                "--window-size=1400,1000", "--force-device-scale-factor=1",
                "--user-data-dir=" + os.path.join(work, "profile")]}}}}
        self.session = self.request("POST", "/session", caps)["sessionId"]

    def request(self, method, path, body=None):
        data = json.dumps(body).encode() if body is not None else None
        req = urllib.request.Request(self.base + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=60) as r:
                return json.loads(r.read())["value"]
        except urllib.error.HTTPError as e:
            raise RuntimeError("WebDriver %s %s: %s" % (method, path, e.read().decode()[:500]))

    def s(self, method, path, body=None):
        return self.request(method, "/session/%s%s" % (self.session, path), body)

    def js(self, script, *args):
        return self.s("POST", "/execute/sync", {"script": script, "args": list(args)})

    def find(self, css):
        return self.s("POST", "/element", {"using": "css selector", "value": css})[ELEMENT]

    def click(self, css):
        self.s("POST", "/element/%s/click" % self.find(css), {})

    def type_into(self, css, text):
        e = self.find(css)
        self.s("POST", "/element/%s/clear" % e, {})
        self.s("POST", "/element/%s/value" % e, {"text": text})

    def drag(self, css, dx, dy):
        """Presses the mouse on the element's centre, moves by (dx, dy) CSS
        pixels in steps and releases it."""
        steps = [{"type": "pointerMove", "duration": 0, "origin": {ELEMENT: self.find(css)}, "x": 0, "y": 0},
                 {"type": "pointerDown", "button": 0}]
        for i in range(1, 5):
            steps.append({"type": "pointerMove", "duration": 20, "origin": "pointer",
                          "x": round(dx * i / 4) - round(dx * (i - 1) / 4),
                          "y": round(dy * i / 4) - round(dy * (i - 1) / 4)})
        steps.append({"type": "pointerUp", "button": 0})
        self.s("POST", "/actions", {"actions": [{"type": "pointer", "id": "mouse",
                                                  "parameters": {"pointerType": "mouse"}, "actions": steps}]})
        self.s("DELETE", "/actions")

    def wait(self, script, what, timeout=20):
        end = time.time() + timeout
        while time.time() < end:
            v = self.js(script)
            if v:
                return v
            time.sleep(0.05)
        raise AssertionError("timed out waiting for " + what)

    def close(self):
        try:
            self.s("DELETE", "")
        finally:
            self.proc.terminate()
            self.proc.wait(10)
            self.log.close()


def js_round(x):
    return math.floor(x + 0.5)


def main():
    dravik, testclip, work, chromium, chromedriver = sys.argv[1:6]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    subprocess.run([testclip, "clip.y4m", str(W), str(H), str(FRAMES), "8"], cwd=work, check=True)
    editor = harness.Editor(dravik, ["clip.y4m", "--keys", "pan.keys", "--size", "%dx%d" % (OUT_W, OUT_H)], work)
    driver = WebDriver(chromedriver, chromium, work)
    failures = []

    def check(ok, what):
        print(("ok   " if ok else "FAIL ") + what)
        if not ok:
            failures.append(what)

    try:
        driver.s("POST", "/url", {"url": editor.url})
        driver.wait("return document.getElementById('frame').naturalWidth > 0 && "
                    "document.getElementById('preview').dataset.frame === '0'", "the first frame and preview")
        scale = driver.js("return document.getElementById('frame').clientWidth") / W

        # Frame 0: the box starts as the whole frame; shrink it from the
        # bottom-right corner, then drag it right and down.
        driver.drag('#box .handle[data-handle="se"]', -150, -120)
        driver.drag("#box", 60, 40)
        w0 = W * 100 + js_round(-150 / scale * 100)
        h0 = H * 100 + js_round(-120 / scale * 100)
        x0, y0 = js_round(60 / scale * 100), js_round(40 / scale * 100)
        key0 = [y0, H * 100 - y0 - h0, x0, W * 100 - x0 - w0]
        driver.click("#addKey")
        driver.wait("return document.querySelectorAll('#keys tbody tr').length === 1", "the first key")

        # Frame 12: the box is shown as it was (after the last key, no crop
        # applies, but an edited box stays); drag it back left and up.
        driver.type_into("#frameNo", "12\n")
        driver.wait("return document.getElementById('preview').dataset.frame === '12'", "frame 12")
        check(driver.js("return document.getElementById('box').className") == "interpolated",
              "after the only key, the box is drawn as the filter's (no crop), dashed")
        driver.drag('#box .handle[data-handle="se"]', -150, -120)
        driver.drag("#box", 30, 10)
        x1, y1 = js_round(30 / scale * 100), js_round(10 / scale * 100)
        key1 = [y1, H * 100 - y1 - h0, x1, W * 100 - x1 - w0]
        driver.click("#addKey")
        driver.wait("return document.querySelectorAll('#keys tbody tr').length === 2", "the second key")
        driver.wait("return document.getElementById('keyCheck').textContent.startsWith('2 keys')",
                    "the key list checked")
        driver.click("#save")
        driver.wait("return document.getElementById('message').textContent.startsWith('saved')", "the save")

        def fmt(h):
            return "%d.%02d" % (h // 100, h % 100)

        expected = [["key", "0:" + ",".join(map(fmt, key0))], ["key", "12:" + ",".join(map(fmt, key1))]]
        saved = harness.read_keys(os.path.join(work, "pan.keys"))
        check(saved == expected, "the key file holds the two dragged boxes: %s (expected %s)" % (saved, expected))

        # Frame 6, between the keys: the interpolated box, and the preview.
        driver.type_into("#frameNo", "6\n")
        keys_text = " ".join(k[1] for k in saved)
        driver.wait("var p = document.getElementById('preview'); return p.dataset.frame === '6' && "
                    "p.dataset.keys === %s && p.dataset.full === 'yes' && p.complete" % json.dumps(keys_text), "the preview of frame 6")
        scale = driver.js("return document.getElementById('frame').clientWidth") / W
        box = driver.js("var b = document.getElementById('box').style; return [b.left, b.top, b.width, b.height]"
                        ".map(parseFloat)")
        t = [(a * 6 + b * 6) / 12 / 100 for a, b in zip(key0, key1)]  # halfway, in pixels
        want = [t[2] * scale, t[0] * scale, (W - t[2] - t[3]) * scale, (H - t[0] - t[1]) * scale]
        check(all(abs(a - b) < 0.01 for a, b in zip(box, want)),
              "the box drawn at frame 6 is the interpolated one: %s (expected %s)" % (box, want))
        shown = driver.js("""
            var img = document.getElementById('preview');
            var c = document.createElement('canvas');
            c.width = img.naturalWidth; c.height = img.naturalHeight;
            var g = c.getContext('2d');
            g.drawImage(img, 0, 0);
            var d = g.getImageData(0, 0, c.width, c.height).data, s = '';
            for (var i = 0; i < d.length; i += 4) s += String.fromCharCode(d[i], d[i + 1], d[i + 2]);
            return [c.width, c.height, btoa(s)];""")
        subprocess.run([dravik, "render", "clip.y4m", "ref.y4m", "--keys", "pan.keys", "--size",
                        "%dx%d" % (OUT_W, OUT_H), "-q"], cwd=work, check=True)
        rw, rh, extras, planes = harness.y4m_frame(os.path.join(work, "ref.y4m"), 6)
        reference = harness.planes_to_rgb(rw, rh, extras, planes)
        page = base64.b64decode(shown[2])
        differing = sum(1 for i in range(0, len(reference), 3) if page[i:i + 3] != reference[i:i + 3])
        check([shown[0], shown[1]] == [OUT_W, OUT_H] and page == reference,
              "the preview shown for frame 6 equals the runner's render of it, pixel for pixel "
              "(%d of %d pixels differ)" % (differing, OUT_W * OUT_H))
        # The frame with the preview shown is also the frame the runner's
        # render differs from at other frames (the check is not vacuous).
        _, _, _, planes5 = harness.y4m_frame(os.path.join(work, "ref.y4m"), 5)
        check(harness.planes_to_rgb(rw, rh, extras, planes5) != page, "frame 5's render differs from frame 6's")

        # A box the runner refuses: its message shows on the page.
        driver.click('#keys tbody tr:first-child button')  # go to frame 0, a key
        driver.wait("return document.getElementById('frameNo').value === '0'", "frame 0")
        driver.type_into("#f0", "90\n")
        message = driver.wait("var m = document.getElementById('message'); "
                              "return m.textContent.includes('crops') && m.textContent", "the refusal")
        check("crops too much of the 128x96 input: top + bottom is" in message and "(the size less 3)" in message,
              "a box that crops too much shows the runner's message: " + message)
        if os.environ.get("DRAVIK_EDITOR_SCREENSHOT"):
            with open(os.environ["DRAVIK_EDITOR_SCREENSHOT"], "wb") as f:
                f.write(base64.b64decode(driver.s("GET", "/screenshot")))
        check(editor.alive(), "the editor is still running")
    finally:
        driver.close()
        editor.stop()
    if failures:
        print("%d checks failed" % len(failures))
        return 1
    print("all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
