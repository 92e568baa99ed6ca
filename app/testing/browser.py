"""Headless Chromium for the tests that use the search page as a user does:
the browser is driven over its DevTools pipe (--remote-debugging-pipe:
commands go as JSON to its descriptor 3, answers and events come from its
descriptor 4, each message ended by a NUL), clicks and keys are the
browser's own input events. Every wait is bounded."""
import json
import os
import select
import shutil
import subprocess
import tempfile
import time

CHROMIUM = shutil.which("chromium") or "/usr/bin/chromium"


class BrowserError(Exception):
    pass


class Browser:
    def __init__(self, timeout=30.0):
        self.timeout = timeout
        self.profile = tempfile.mkdtemp(prefix="vorlane-chromium-")
        commands_r, self.commands = os.pipe()
        self.answers, answers_w = os.pipe()
        flags = ["--headless=new", "--disable-gpu", "--no-first-run", "--no-default-browser-check",
                 "--disable-extensions", "--user-data-dir=" + self.profile, "--remote-debugging-pipe"]
        if os.geteuid() == 0:
            flags.append("--no-sandbox")  # Chromium refuses its sandbox to root
        # The shell puts the two pipes where Chromium looks for them.
        self.proc = subprocess.Popen(["/bin/sh", "-c", 'exec "$0" "$@" 3<&%d 4>&%d' % (commands_r, answers_w),
                                      CHROMIUM, *flags, "about:blank"],
                                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                     pass_fds=(commands_r, answers_w))
        os.close(commands_r)
        os.close(answers_w)
        self.buffer = b""
        self.next_id = 0
        self.session = None
        target = self.command("Target.createTarget", url="about:blank")["targetId"]
        self.session = self.command("Target.attachToTarget", targetId=target, flatten=True)["sessionId"]
        self.command("Page.enable")
        self.command("Runtime.enable")

    def close(self):
        try:
            if self.proc.poll() is None:
                self._send({"id": 0, "method": "Browser.close"})
                self.proc.wait(timeout=10)
        except (OSError, subprocess.TimeoutExpired):
            self.proc.kill()
            self.proc.wait()
        finally:
            os.close(self.commands)
            os.close(self.answers)
            shutil.rmtree(self.profile, ignore_errors=True)

    def _send(self, message):
        data = json.dumps(message).encode() + b"\0"
        while data:
            data = data[os.write(self.commands, data):]

    def _receive(self, deadline):
        while b"\0" not in self.buffer:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self.answers], [], [], left)[0]:
                raise BrowserError("Chromium did not answer within %g s" % self.timeout)
            chunk = os.read(self.answers, 1 << 16)
            if not chunk:
                raise BrowserError("Chromium ended")
            self.buffer += chunk
        message, self.buffer = self.buffer.split(b"\0", 1)
        return json.loads(message)

    def command(self, method, **params):
        """The result of one DevTools command (events met meanwhile are
        dropped)."""
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params}
        if self.session:
            message["sessionId"] = self.session
        self._send(message)
        deadline = time.monotonic() + self.timeout
        while True:
            answer = self._receive(deadline)
            if answer.get("id") == self.next_id:
                if "error" in answer:
                    raise BrowserError("%s: %s" % (method, answer["error"]))
                return answer.get("result", {})

    def evaluate(self, expression):
        """The value of a JavaScript expression in the page."""
        result = self.command("Runtime.evaluate", expression=expression, returnByValue=True, awaitPromise=True)
        if "exceptionDetails" in result:
            raise BrowserError("%s: %s" % (expression, result["exceptionDetails"].get("text")))
        return result["result"].get("value")

    def frame_urls(self):
        """The URL of the document each frame of the page shows ("chrome-
        error://..." where Chromium refused what the frame asked for),
        frames of the page's own process and those of another alike."""
        tree = self.command("Page.getFrameTree")["frameTree"]
        urls = [c["frame"]["url"] for c in tree.get("childFrames", [])]
        page = self.session
        for target in self.command("Target.getTargets")["targetInfos"]:
            if target["type"] != "iframe" or target.get("parentFrameId") != tree["frame"]["id"]:
                continue
            self.session = self.command("Target.attachToTarget", targetId=target["targetId"],
                                        flatten=True)["sessionId"]
            try:
                urls.append(self.evaluate("location.href"))
            finally:
                frame, self.session = self.session, page
                self.command("Target.detachFromTarget", sessionId=frame)
        return urls

    def wait_for(self, expression, what=None):
        """Waits until the expression is true in the page (a navigation in
        between is waited out); its value."""
        deadline = time.monotonic() + self.timeout
        while time.monotonic() < deadline:
            try:
                value = self.evaluate(expression)
                if value:
                    return value
            except BrowserError:
                pass  # the page is between two documents
            time.sleep(0.05)
        raise BrowserError("timed out waiting for %s" % (what or expression))

    def open(self, url):
        """Goes to url, as typed into the address bar; returns once its page
        has loaded."""
        self.mark_page()
        self.command("Page.navigate", url=url)
        self.wait_for_new_page()

    def mark_page(self):
        """Marks the page shown, so that wait_for_new_page knows the next."""
        self.evaluate("window.vorlaneOld = true")

    def wait_for_new_page(self):
        """Waits until a page other than the marked one has loaded."""
        self.wait_for("!window.vorlaneOld && document.readyState == 'complete'", "the next page to load")

    def click(self, selector_expression):
        """Clicks, with the mouse, the middle of the element the expression
        gives (scrolled into view first)."""
        box = self.evaluate("(function(e){e.scrollIntoView({block:'center'});var r=e.getBoundingClientRect();"
                            "return [r.left+r.width/2, r.top+r.height/2];})(%s)" % selector_expression)
        x, y = box
        for kind in ("mouseMoved", "mousePressed", "mouseReleased"):
            self.command("Input.dispatchMouseEvent", type=kind, x=x, y=y, button="left", clickCount=1)

    def type(self, text):
        """Types text into the element that has the focus."""
        self.command("Input.insertText", text=text)

    def press_enter(self):
        for kind in ("keyDown", "keyUp"):
            self.command("Input.dispatchKeyEvent", type=kind, key="Enter", code="Enter", windowsVirtualKeyCode=13,
                         text="\r" if kind == "keyDown" else "")
