#!/usr/bin/env python3
"""The page check and the page fix against a real browser.

For every test page of the table below, headless Chromium loads, from file:// only:
the page as written, the page with its line breaks removed (as the payload removes
them), and the page as brelvin-upload --fix writes it with its line breaks removed.
What the browser makes of each (visible text, title, form values, attribute values,
CSS rules, JavaScript errors, globals and what the event handlers do) is compared:

  (a) brelvin-upload warns about a page exactly when the browser sees a difference;
  (b) once fixed, every page the fix can mend is the same in the browser as written.

Prints one line per page and the three figures; exits 1 on any disagreement, 77 (a
skip) when Chromium is not installed. Chromium is driven over --remote-debugging-pipe:
no port is opened, and the network is closed to it.
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

# file, the rule it is about, the browser sees a difference, the fix can mend it
PAGES = [
    ("text-glued.html", "two words across a line break", True, True),
    ("text-inline-tags.html", "words glued across inline tags", True, True),
    ("text-comment-between.html", "words glued across a comment", True, True),
    ("text-field-and-link.html", "a field and a link on one line", True, True),
    ("text-blank.html", "line breaks beside blanks and tags", False, True),
    ("text-nbsp.html", "no-break space before the line break", False, True),
    ("text-1252.html", "Windows-1252 words glued", True, True),
    ("text-1252-blank.html", "Windows-1252 blanks and no-break space", False, True),
    ("title.html", "words of the title glued", True, True),
    ("pre.html", "lines of a pre joined", True, True),
    ("pre-edges.html", "line breaks right after <pre> and before </pre>", False, True),
    ("pre-two-leading.html", "two line breaks after <pre>", True, True),
    ("textarea.html", "lines of a textarea joined", True, True),
    ("textarea-leading.html", "line break right after <textarea>", False, True),
    ("tag-name-glued.html", "tag name and attribute glued", True, True),
    ("tag-between-attributes.html", "line breaks between attributes", False, True),
    ("tag-unquoted-glued.html", "unquoted value and attribute glued", True, True),
    ("attribute-value.html", "attribute values over lines", True, True),
    ("attribute-value-blank.html", "attribute value with a blank before the break", False, True),
    ("doctype.html", "doctype words glued", True, True),
    ("script-comment.html", "// comment swallows the script", True, True),
    ("script-division.html", "division before a // comment", True, True),
    ("script-statement.html", "line break that ended a statement", True, True),
    ("script-const.html", "const after const", True, True),
    ("script-return.html", "return and its value on the next line", True, True),
    ("script-clean.html", "script whose line breaks do not matter", False, True),
    ("script-template.html", "template literal over lines", True, True),
    ("script-template-raw.html", "String.raw template over lines", True, False),
    ("script-string-continued.html", "string continued on the next line", True, True),
    ("script-html-comment.html", "<!-- and --> in a script", True, True),
    ("script-close-comment.html", "--> alone at the start of a script's last line", True, True),
    ("script-function-expression.html", "a function expression's } and an object's }", True, True),
    ("script-else.html", "if and else without semicolons", True, True),
    ("script-not-javascript.html", "script of type text/template", False, True),
    ("script-module.html", "module script", True, True),
    ("script-u2028.html", "U+2028 ends the statement", False, True),
    ("handler-comment.html", "// in an onclick", True, True),
    ("handler-statement.html", "statement end in an onclick", True, True),
    ("handler-clean.html", "event handler whose line breaks do not matter", False, True),
    ("style-value.html", "CSS value over lines", True, True),
    ("style-selector.html", "CSS selector over lines", True, True),
    ("style-clean.html", "style sheet whose line breaks do not matter", False, True),
    ("style-attribute.html", "style attribute over lines", True, True),
    ("xmp.html", "lines of an xmp joined", True, False),
    ("tools.js", "script file: comment, statements, template", True, True),
    ("clean.js", "script file whose line breaks do not matter", False, True),
    ("legacy-1252.js", "Windows-1252 script file", True, True),
    ("site.css", "style sheet file: value and selector", True, True),
    ("clean.css", "style sheet file whose line breaks do not matter", False, True),
]

# The charset a page loaded by a wrapper (a .js or .css file) is read in.
WRAPPER_CHARSET = {"legacy-1252.js": "windows-1252"}

PROBE = r"""
(() => {
  const fold = s => s.replace(/\s+/g, m => (m.includes('\n') ? '\n' : ' ')).trimEnd();
  const out = {};
  out.mode = document.compatMode + ' ' + (document.doctype ? document.doctype.name : '-');
  out.text = fold(document.body ? document.body.innerText : '');
  out.title = fold(document.title);
  out.values = [...document.querySelectorAll('textarea, input')].map(e => e.value);
  out.elements = [...document.querySelectorAll('*')].map(e =>
      e.tagName + [...e.attributes]
          .filter(a => !a.name.startsWith('on') && a.name !== 'style')
          .map(a => ' ' + a.name + '=' + a.value.replace(/\s+/g, ' ').trim()).join('') +
      (e.hasAttribute('style') ? ' style:' + e.style.cssText : ''));
  out.css = [...document.styleSheets].map(sheet => {
    try { return [...sheet.cssRules].map(r => r.cssText); } catch (x) { return ['unreadable']; }
  });
  const errors = [];
  const onError = e => errors.push(String(e.message));
  window.addEventListener('error', onError);
  for (const e of document.querySelectorAll('*')) {
    for (const a of [...e.attributes]) {
      if (!a.name.startsWith('on')) continue;
      try {
        const handler = e[a.name];
        if (typeof handler === 'function') handler.call(e, new Event(a.name.slice(2)));
        else errors.push('no handler for ' + a.name);
      } catch (x) { errors.push(String(x)); }
    }
  }
  window.removeEventListener('error', onError);
  out.handlerErrors = errors;
  out.globals = Object.keys(window).filter(k => !BASELINE.includes(k)).sort().map(k => {
    const v = window[k];
    if (typeof v === 'function') return k + ': function';
    try { return k + ': ' + JSON.stringify(v); } catch (x) { return k + ': ' + typeof v; }
  });
  return JSON.stringify(out);
})()
"""


class Browser:
    """Headless Chromium over its DevTools pipe (file descriptors 3 and 4)."""

    def __init__(self, chromium, profile, timeout):
        self.timeout = timeout
        to_browser_r, self.to_browser = os.pipe()
        self.from_browser, from_browser_w = os.pipe()
        # The browser reads commands on fd 3 and writes replies on fd 4.
        def child_fds():
            import fcntl
            r = fcntl.fcntl(to_browser_r, fcntl.F_DUPFD, 10)
            w = fcntl.fcntl(from_browser_w, fcntl.F_DUPFD, 10)
            os.dup2(r, 3)
            os.dup2(w, 4)
            os.set_inheritable(3, True)
            os.set_inheritable(4, True)
        args = [chromium, "--headless=new", "--no-sandbox", "--disable-gpu",
                "--remote-debugging-pipe", "--user-data-dir=" + profile,
                "--no-first-run", "--no-default-browser-check", "--disable-extensions",
                "--disable-background-networking", "--disable-sync",
                "--disable-component-update", "--disable-default-apps",
                "--allow-file-access-from-files", "--proxy-server=127.0.0.1:9",
                "--host-resolver-rules=MAP * ~NOTFOUND", "--disable-features=Translate",
                "about:blank"]
        self.process = subprocess.Popen(args, preexec_fn=child_fds,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                        close_fds=False)
        os.close(to_browser_r)
        os.close(from_browser_w)
        self.buffer = b""
        self.next_id = 0
        self.events = []
        self.session = None
        target = self.call("Target.createTarget", {"url": "about:blank"})["targetId"]
        self.session = self.call("Target.attachToTarget",
                                 {"targetId": target, "flatten": True})["sessionId"]
        self.call("Page.enable")
        self.call("Runtime.enable")

    def close(self):
        try:
            self.call("Browser.close", session=False)
        except Exception:  # the browser may be gone already
            pass
        try:
            self.process.wait(timeout=self.timeout)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        os.close(self.to_browser)
        os.close(self.from_browser)

    def _read_message(self, deadline):
        import select
        while b"\0" not in self.buffer:
            left = deadline - time.monotonic()
            if left <= 0:
                raise TimeoutError("the browser did not answer in time")
            ready, _, _ = select.select([self.from_browser], [], [], left)
            if ready:
                chunk = os.read(self.from_browser, 1 << 16)
                if not chunk:
                    raise RuntimeError("the browser closed its pipe")
                self.buffer += chunk
        message, self.buffer = self.buffer.split(b"\0", 1)
        return json.loads(message)

    def call(self, method, params=None, session=True):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params or {}}
        if session and self.session:
            message["sessionId"] = self.session
        data = json.dumps(message).encode() + b"\0"
        while data:
            data = data[os.write(self.to_browser, data):]
        deadline = time.monotonic() + self.timeout
        while True:
            reply = self._read_message(deadline)
            if reply.get("id") == self.next_id:
                if "error" in reply:
                    raise RuntimeError(method + ": " + json.dumps(reply["error"]))
                return reply.get("result", {})
            if "method" in reply:
                self.events.append(reply)

    def wait_event(self, method):
        deadline = time.monotonic() + self.timeout
        while True:
            for k, e in enumerate(self.events):
                if e["method"] == method:
                    del self.events[: k + 1]
                    return e
            self.events.append(self._read_message(deadline))

    def load(self, url, baseline):
        """What the browser makes of the page at `url`."""
        self.call("Page.navigate", {"url": "about:blank"})
        self.wait_event("Page.loadEventFired")
        self.events.clear()
        self.call("Page.navigate", {"url": url})
        self.wait_event("Page.loadEventFired")
        errors = []
        before = list(self.events)
        probe = PROBE.replace("BASELINE", json.dumps(baseline))
        result = self.call("Runtime.evaluate", {"expression": probe, "returnByValue": True})
        for e in before + self.events:
            if e["method"] == "Runtime.exceptionThrown":
                d = e["params"]["exceptionDetails"]
                text = d.get("exception", {}).get("description", d.get("text", ""))
                errors.append(text.split("\n")[0])
        self.events.clear()
        if "exceptionDetails" in result:
            raise RuntimeError("the probe failed on " + url + ": " + json.dumps(result))
        seen = json.loads(result["result"]["value"])
        seen["errors"] = sorted(errors)
        return seen

    def baseline(self, url):
        """The globals of an empty page at `url`."""
        self.call("Page.navigate", {"url": url})
        self.wait_event("Page.loadEventFired")
        r = self.call("Runtime.evaluate",
                      {"expression": "JSON.stringify(Object.keys(window))", "returnByValue": True})
        return json.loads(r["result"]["value"])


def without_line_breaks(data):
    return data.replace(b"\r", b"").replace(b"\n", b"")


def wrapper(name):
    """A page that loads the script or style sheet `name` from its own folder."""
    charset = WRAPPER_CHARSET.get(name, "utf-8")
    if name.endswith(".js"):
        return ('<!DOCTYPE html><meta charset="%s"><title>script</title><p>script</p>'
                '<script src="%s"></script>' % (charset, name)).encode()
    return ('<!DOCTYPE html><meta charset="%s"><title>style</title>'
            '<link rel="stylesheet" href="%s"><div class="a"><p>style</p></div>'
            % (charset, name)).encode()


def run_upload(upload, args):
    p = subprocess.run([upload, "-H", "127.0.0.1", "-p", "23", "-c", "1024", "-n"] + args,
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
    if p.returncode != 0:
        raise RuntimeError("brelvin-upload failed (%d): %s" % (p.returncode, p.stderr.decode()))
    return p.stderr.decode("utf-8")  # must be valid UTF-8


def warnings_per_file(stderr, files, kind):
    found = {f: [] for f in files}
    for line in stderr.splitlines():
        for f in files:
            if line.startswith(f + ":") and (": %s: " % kind) in line:
                found[f].append(line[len(f) + 1:])
    return found


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--upload", required=True, help="the brelvin-upload program")
    parser.add_argument("--pages", required=True, help="the folder of test pages")
    parser.add_argument("--work", help="a folder to work in (default: a new temporary one)")
    parser.add_argument("--timeout", type=float, default=60.0,
                        help="seconds the browser may take for one step (a guard, not a measure)")
    parser.add_argument("--chromium", default=shutil.which("chromium") or shutil.which("chromium-browser"))
    args = parser.parse_args()
    if not args.chromium:
        print("SKIP: chromium is not installed (apt-get install chromium); the page check was "
              "not compared with a browser")
        return 77

    work = args.work or tempfile.mkdtemp(prefix="browser_check_")
    folders = {v: os.path.join(work, v) for v in ("written", "removed", "fixed", "fixed-removed")}
    for f in folders.values():
        shutil.rmtree(f, ignore_errors=True)
        os.makedirs(f)
    names = [p[0] for p in PAGES]
    for name in names:
        shutil.copyfile(os.path.join(args.pages, name), os.path.join(folders["written"], name))
    written = [os.path.join(folders["written"], n) for n in names]

    # The page check and the fix, as the user runs them.
    warned = warnings_per_file(run_upload(args.upload, written), written, "warning")
    run_upload(args.upload, ["--fix", "--fixed-dir", folders["fixed"]] + written)
    for name in names:
        with open(os.path.join(folders["written"], name), "rb") as f:
            data = f.read()
        with open(os.path.join(folders["removed"], name), "wb") as f:
            f.write(without_line_breaks(data))
        with open(os.path.join(folders["fixed"], name), "rb") as f:
            fixed = f.read()
        with open(os.path.join(folders["fixed-removed"], name), "wb") as f:
            f.write(without_line_breaks(fixed))
        if not name.endswith(".html"):
            for v in ("written", "removed", "fixed-removed"):
                with open(os.path.join(folders[v], name + ".html"), "wb") as f:
                    f.write(wrapper(name))

    browser = Browser(args.chromium, os.path.join(work, "profile"), args.timeout)
    failures = []
    damaged_unwarned = warned_unchanged = fixed_same = fixable = 0
    try:
        blank = os.path.join(work, "blank.html")
        with open(blank, "wb") as f:
            f.write(b"<!DOCTYPE html><title>blank</title>")
        baseline = browser.baseline("file://" + blank)
        for name, rule, damaged_expected, mendable in PAGES:
            page = name if name.endswith(".html") else name + ".html"
            seen = {v: browser.load("file://" + os.path.join(folders[v], page), baseline)
                    for v in ("written", "removed", "fixed-removed")}
            if seen["written"]["errors"] and not name.startswith("script-template-raw"):
                failures.append("%s: the page as written has errors: %s" % (name, seen["written"]["errors"]))
            damaged = seen["removed"] != seen["written"]
            w = warned[os.path.join(folders["written"], name)]
            same_after_fix = seen["fixed-removed"] == seen["written"]
            unfixable = [x for x in w if x.endswith("(no safe fix)")]
            verdict = []
            if damaged != damaged_expected:
                verdict.append("the test page %s" % ("is damaged after all" if damaged else "is not damaged"))
            if damaged and not w:
                damaged_unwarned += 1
                verdict.append("(a) damaged but no warning")
            if w and not damaged:
                warned_unchanged += 1
                verdict.append("(a) warned but the browser sees no change")
            if mendable:
                fixable += 1
                fixed_same += same_after_fix
                if not same_after_fix:
                    diff = {k: (seen["written"][k], seen["fixed-removed"][k])
                            for k in seen["written"] if seen["written"][k] != seen["fixed-removed"][k]}
                    verdict.append("(b) fixed page differs: " + json.dumps(diff, ensure_ascii=False))
                if unfixable:
                    verdict.append("the fix gave up: " + "; ".join(unfixable))
            elif not unfixable:
                verdict.append("a place with no safe fix was not reported as such")
            print("%-32s %-8s %-7s %-6s %s" % (name, "damaged" if damaged else "same",
                                               "warned" if w else "-",
                                               "fixed" if same_after_fix else "NOT",
                                               "; ".join(verdict) or "ok"))
            if damaged and not w or w and not damaged:
                diff = {k: (seen["written"][k], seen["removed"][k])
                        for k in seen["written"] if seen["written"][k] != seen["removed"][k]}
                print("    browser: " + json.dumps(diff, ensure_ascii=False))
                for x in w:
                    print("    warning: " + x)
            failures += ["%s: %s" % (name, v) for v in verdict]
    finally:
        browser.close()

    print()
    print("pages: %d (%d the fix can mend)" % (len(PAGES), fixable))
    print("damaged pages without a warning: %d" % damaged_unwarned)
    print("warned pages the browser sees unchanged: %d" % warned_unchanged)
    print("fixed pages the same in the browser after the removal: %d of %d" % (fixed_same, fixable))
    if failures:
        print()
        print("\n".join(failures))
        print("the pages and the browser's profile are in " + work)
        return 1
    if not args.work:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
