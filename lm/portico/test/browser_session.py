#!/usr/bin/python3
"""Debian's chromium, headless and driven by chromedriver (python3-selenium), as an operator's browser
meets the web server of a running box.

browser_session.py HTTP_PORT HTTPS_PORT USER PASSWORD

Over HTTP and HTTPS (the server's certificate taken as it is): "/default.htm" and "/webmgr.htm" load and run
their scripts without an error on the console, the latter naming the scheme it came over; its link through
"/cgi/home_f" leads to the home page of the session id the redirect named, and its menu link to the
navigation menu (a "/cgi/" page); a table page hosting a Flash movie has its loader scripts write the
movie's object, and over HTTPS so do the graph's and the switch view's host pages ("/cgi/xml"). The credentials go as an Authorization header through the DevTools protocol.
A form of another origin (a page served by this script on a port of its own) posting to "/cgi/menu" is
refused (403). Prints "OK", or "FAILED <step>: <why>".
"""
import base64
import http.server
import re
import sys
import threading
import urllib.parse

from selenium import webdriver
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

STEP = "start"


def browser(user, password):
    options = webdriver.ChromeOptions()
    for argument in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                     "--ignore-certificate-errors"):
        options.add_argument(argument)
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    driver = webdriver.Chrome(options=options)
    driver.set_page_load_timeout(60)
    credentials = base64.b64encode(("%s:%s" % (user, password)).encode()).decode()
    driver.execute_cdp_cmd("Network.enable", {})
    driver.execute_cdp_cmd("Network.setExtraHTTPHeaders", {"headers": {"Authorization": "Basic " + credentials}})
    return driver


def console_errors(driver):
    """The console's errors, but the browser's own ask for a "/favicon.ico" the site has none of."""
    return [entry["message"] for entry in driver.get_log("browser")
            if entry["level"] == "SEVERE" and "/favicon.ico " not in entry["message"]]


def loads(driver, url, title):
    global STEP
    STEP = url
    driver.get(url)
    if driver.title != title:
        raise RuntimeError("the title %r" % driver.title)
    errors = console_errors(driver)
    if errors:
        raise RuntimeError("console errors: %r" % errors)


def pages(driver, site, scheme):
    """The start and manager pages of `site`, and the session they lead to."""
    global STEP
    loads(driver, site + "/default.htm", "Web management")
    loads(driver, site + "/webmgr.htm", "Web manager")
    shown = driver.find_element(By.ID, "mode").text
    if shown != scheme:
        raise RuntimeError("the manager page says %r" % shown)
    STEP = scheme + " /cgi/home_f"
    driver.find_element(By.ID, "start").click()
    WebDriverWait(driver, 30).until(lambda d: "/home_f.htm?sid=" in d.current_url)
    sid = re.search(r"sid=(\d{20})$", driver.current_url)
    if not sid or driver.find_element(By.ID, "sid").text != sid.group(1):
        raise RuntimeError("the home page %r: %r" % (driver.current_url, driver.page_source[:500]))
    errors = console_errors(driver)
    if errors:
        raise RuntimeError("console errors: %r" % errors)
    STEP = scheme + " /cgi/menu"
    driver.find_element(By.ID, "menu").click()
    WebDriverWait(driver, 30).until(lambda d: "/cgi/menu" in d.current_url)
    if "sid=" + sid.group(1) not in driver.current_url or "Tools" not in driver.page_source:
        raise RuntimeError("the menu %r: %r" % (driver.current_url, driver.page_source[:500]))
    movie_page(driver, site, scheme, sid.group(1))
    return sid.group(1)


def movie_page(driver, site, scheme, sid):
    """A table page that hosts the menu's Flash movie: the loader scripts run, set TQ_FlashScript and write
    the movie's object, its player's code base over the page's own scheme."""
    global STEP
    STEP = scheme + " a page of a Flash movie"
    driver.get(site + "/cgi/action?cmd=debug+metadata+tables&mr=yes&sid=" + sid)
    if driver.execute_script("return typeof TQ_FlashScript === 'undefined' ? null : TQ_FlashScript;") is not True:
        raise RuntimeError("the loader scripts did not run: %r" % driver.page_source[:500])
    codebase = driver.execute_script(
        "var o = document.getElementById('menu_refresh'); return o ? o.getAttribute('codebase') : null;")
    if not codebase or not codebase.startswith(scheme + "://"):
        raise RuntimeError("the movie's object: %r" % codebase)
    # The table page's button images are the document root's, which may not carry them yet.
    errors = [e for e in console_errors(driver) if "/images/" not in e]
    if errors:
        raise RuntimeError("console errors: %r" % errors)


def feed_movies(driver, site, scheme, sid):
    """The host pages of the graph movie (the management vRouter's ICMP counters) and of the switch view:
    their titles, the loader scripts run and write each movie's object over the page's scheme, no console
    error."""
    global STEP
    for act, name, title in (("graph-swf&cmd=vSwitch+vRouter+ip+icmp", "movie",
                              "Graphing - Veyco Application Switch Manager"),
                             ("box-swf", "boxinfo", "Switch View - Veyco Application Switch Manager")):
        STEP = scheme + " " + act
        driver.get(site + "/cgi/xml?act=" + act + "&sid=" + sid)
        if driver.title != title:
            raise RuntimeError("the title %r" % driver.title)
        if driver.execute_script("return typeof TQ_FlashScript === 'undefined' ? null : TQ_FlashScript;") is not True:
            raise RuntimeError("the loader scripts did not run: %r" % driver.page_source[:500])
        codebase = driver.execute_script(
            "var o = document.getElementById(arguments[0]); return o ? o.getAttribute('codebase') : null;", name)
        if not codebase or not codebase.startswith(scheme + "://"):
            raise RuntimeError("the movie's object: %r" % codebase)
        errors = console_errors(driver)
        if errors:
            raise RuntimeError("console errors: %r" % errors)


class OtherSite(http.server.BaseHTTPRequestHandler):
    """A page of another origin whose form posts its fields to the box."""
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


def post_from_other_site(driver, target, fields):
    """What the browser shows (title and page) of the box's answer to a form of another origin, served by
    this script on a port of its own, that posts `fields` to the URL `target`."""
    OtherSite.target = target
    OtherSite.fields = fields
    server = http.server.HTTPServer(("127.0.0.1", 0), OtherSite)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    try:
        driver.get("http://127.0.0.1:%d/form.htm" % server.server_address[1])
        driver.find_element(By.ID, "f").submit()
        path = urllib.parse.urlparse(target).path
        WebDriverWait(driver, 30).until(lambda d: path in d.current_url)
        return driver.title + driver.page_source
    finally:
        server.shutdown()


def cross_site_form(driver, site):
    global STEP
    STEP = "a form of another origin"
    answer = post_from_other_site(driver, site + "/cgi/menu", {"act": "nav-sys"})
    if "403" not in answer or "Tools" in answer:
        raise RuntimeError("the answer: %r" % answer[:500])


def main():
    http_port, https_port, user, password = sys.argv[1:5]
    driver = browser(user, password)
    try:
        pages(driver, "http://127.0.0.1:" + http_port, "http")
        sid = pages(driver, "https://127.0.0.1:" + https_port, "https")
        feed_movies(driver, "https://127.0.0.1:" + https_port, "https", sid)
        cross_site_form(driver, "http://127.0.0.1:" + http_port)
    finally:
        driver.quit()


def run(main, step):
    """Runs `main`, then prints "OK", or "FAILED <step>: <why>" with the step `step()` names."""
    try:
        main()
    except Exception as e:  # the step and why, for the test's message
        print("FAILED %s: %s: %s" % (step(), type(e).__name__, str(e).splitlines()[0] if str(e) else ""))
        return
    print("OK")


if __name__ == "__main__":
    run(main, lambda: STEP)
