#!/usr/bin/python3
"""Debian's chromium (as browser_session.py drives it) on the pages of the virtual service wizard's and the
object rule editor's movies, and a page of another origin that posts the wizard's delete.

wizard_browser.py HTTP_PORT USER PASSWORD VSWITCH HOST

"/cgi/xml?act=vsw-swf" and "/cgi/xml?act=ore-swf" in the vSwitch load without an error on the console, their
loader scripts write the movie's object (and the editor's page its script "/scripts/orEditor.js"); a form of
another origin posting "act=vswDelete" of the wizard's host HOST to "/cgi/xml" is refused (403). Prints "OK",
or "FAILED <step>: <why>".
"""
import http.server
import os
import sys
import threading

from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import browser_session as session  # noqa: E402

STEP = "start"


def movie_page(driver, url, title, movie):
    """The movie's page: its title, no console error, the loader scripts run and the object written."""
    global STEP
    STEP = url
    session.loads(driver, url, title)
    if driver.execute_script("return typeof TQ_FlashScript === 'undefined' ? null : TQ_FlashScript;") is not True:
        raise RuntimeError("the loader scripts did not run: %r" % driver.page_source[:500])
    source = driver.execute_script(
        "var o = document.getElementById('movie'); if (!o) return null;"
        "var p = o.querySelector('param[name=movie]'); return p ? p.getAttribute('value') : o.getAttribute('data');")
    if source != movie:
        raise RuntimeError("the movie's object: %r" % source)


class OtherSite(http.server.BaseHTTPRequestHandler):
    """A page of another origin whose form posts the wizard's delete of a host."""
    target = ""
    fields = {}

    def do_GET(self):
        inputs = "".join("<input name='%s' value='%s'>" % item for item in self.fields.items())
        page = ("<html><body><form id='f' method='POST' action='%s'>%s</form></body></html>"
                % (self.target, inputs)).encode()
        self.send_response(200)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(page)))
        self.end_headers()
        self.wfile.write(page)

    def log_message(self, *args):
        pass


def cross_site_delete(driver, site, vswitch, host):
    global STEP
    STEP = "a delete posted from another origin"
    OtherSite.target = site + "/cgi/xml"
    OtherSite.fields = {"act": "vswDelete", "cmd": "www_vsw_host", "vs": vswitch, "rid": host, "sid": "S8"}
    server = http.server.HTTPServer(("127.0.0.1", 0), OtherSite)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    try:
        driver.get("http://127.0.0.1:%d/form.htm" % server.server_address[1])
        driver.find_element(By.ID, "f").submit()
        WebDriverWait(driver, 30).until(lambda d: "/cgi/xml" in d.current_url)
        if "403" not in driver.title + driver.page_source or "result=" in driver.page_source:
            raise RuntimeError("the answer: %r" % driver.page_source[:500])
    finally:
        server.shutdown()


def main():
    http_port, user, password, vswitch, host = sys.argv[1:6]
    site = "http://127.0.0.1:" + http_port
    driver = session.browser(user, password)
    try:
        movie_page(driver, site + "/cgi/xml?act=vsw-swf&vs=%s&sid=S8" % vswitch,
                   "Virtual Service Wizard - Veyco Application Switch Manager", "/flash/vswizard.swf")
        movie_page(driver, site + "/cgi/xml?act=ore-swf&vs=%s&cmd=a+rule&show=1&next=URI&sid=S8" % vswitch,
                   "Object Rule Editor - Veyco Application Switch Manager", "/flash/orEditor.swf")
        if driver.execute_script("return document.querySelector('script[src=\"/scripts/orEditor.js\"]') !== null;") \
                is not True:
            raise RuntimeError("the editor's script is not on its page")
        cross_site_delete(driver, site, vswitch, host)
    finally:
        driver.quit()


if __name__ == "__main__":
    session.run(main, lambda: STEP)
