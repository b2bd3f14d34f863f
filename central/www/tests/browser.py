"""Debian's chromium, headless, driven through chromedriver by python3-selenium.

Each browser gets a fresh profile folder (mkdtemp, removed at the end) and a
1920x1080 window, the dispatching room's screen. Screenshots go to the folder
named by PAGE_SHOTS_DIR, or to a mkdtemp folder whose path is printed; never
into the repository.
"""
import os
import shutil
import sys
import tempfile
import time

from selenium import webdriver
from selenium.common.exceptions import JavascriptException, StaleElementReferenceException
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By

_shots_dir = None


def shots_dir():
    global _shots_dir
    if _shots_dir is None:
        given = os.environ.get("PAGE_SHOTS_DIR")
        if given:
            os.makedirs(given, exist_ok=True)
            _shots_dir = given
        else:
            _shots_dir = tempfile.mkdtemp(prefix="page-shots-")
        print(f"screenshots: {_shots_dir}", file=sys.stderr, flush=True)
    return _shots_dir


def _on_path(name):
    found = shutil.which(name)
    if not found:
        raise RuntimeError(f"{name} not found on PATH (scripts/deps.sh installs chromium and chromium-driver)")
    return found


class Browser:
    def __init__(self, width=1920, height=1080, test_certificates=False):
        self.profile = tempfile.mkdtemp(prefix="page-chromium-")
        options = webdriver.ChromeOptions()
        options.binary_location = _on_path("chromium")
        for a in ("--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                  "--disable-component-update", "--disable-sync", f"--user-data-dir={self.profile}",
                  f"--window-size={width},{height}", "--lang=ru", "--disable-dev-shm-usage"):
            options.add_argument(a)
        if os.geteuid() == 0:
            options.add_argument("--no-sandbox")
        if test_certificates:
            # The centre's and the broker's certificates come from a test authority.
            options.add_argument("--ignore-certificate-errors")
        options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
        try:
            self.driver = webdriver.Chrome(service=Service(_on_path("chromedriver")), options=options)
        except Exception:
            shutil.rmtree(self.profile, ignore_errors=True)
            raise
        # The page's viewport, not the window, is the room's screen.
        self.driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                                    {"width": width, "height": height, "deviceScaleFactor": 1, "mobile": False})

    def close(self):
        try:
            self.driver.quit()
        finally:
            shutil.rmtree(self.profile, ignore_errors=True)

    def open(self, url):
        self.driver.get(url)

    def js(self, script, *args):
        return self.driver.execute_script(script, *args)

    def text(self, css):
        try:
            return self.driver.find_element(By.CSS_SELECTOR, css).text
        except Exception:
            return None

    def texts(self, css):
        try:
            return [e.text for e in self.driver.find_elements(By.CSS_SELECTOR, css)]
        except StaleElementReferenceException:
            return []

    def wait(self, check, timeout=20.0, what="the page"):
        """Polls check() until it returns something true; that value is returned."""
        deadline = time.monotonic() + timeout
        last_error = None
        while True:
            try:
                v = check()
                if v:
                    return v
            except (StaleElementReferenceException, JavascriptException) as e:
                last_error = e
            if time.monotonic() > deadline:
                raise AssertionError(f"timed out after {timeout:.0f} s waiting for {what}"
                                     + (f" ({last_error})" if last_error else ""))
            time.sleep(0.2)

    def errors(self):
        """Errors the page logged (uncaught exceptions, failed modules)."""
        return [e["message"] for e in self.driver.get_log("browser") if e.get("level") == "SEVERE"]

    def shot(self, name):
        path = os.path.join(shots_dir(), f"{name}.png")
        self.driver.save_screenshot(path)
        return path
