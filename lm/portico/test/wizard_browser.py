#!/usr/bin/python3
"""Debian's chromium (as browser_session.py drives it) on the pages of the virtual service wizard's and the
object rule editor's movies, and a page of another origin that posts the wizard's delete.

wizard_browser.py HTTP_PORT USER PASSWORD VSWITCH HOST

"/cgi/xml?act=vsw-swf" and "/cgi/xml?act=ore-swf" in the vSwitch load without an error on the console, their
loader scripts write the movie's object (and the editor's page its script "/scripts/orEditor.js"); a form of
another origin posting "act=vswDelete" of the wizard's host HOST to "/cgi/xml" is refused (403). Prints "OK",
or "FAILED <step>: <why>".
"""
import os
import sys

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


def cross_site_delete(driver, site, vswitch, host):
    global STEP
    STEP = "a delete posted from another origin"
    answer = session.post_from_other_site(
        driver, site + "/cgi/xml", {"act": "vswDelete", "cmd": "www_vsw_host", "vs": vswitch, "rid": host, "sid": "S8"})
    if "403" not in answer or "result=" in answer:
        raise RuntimeError("the answer: %r" % answer[:500])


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
