#!/usr/bin/python3
"""Debian's chromium, headless and driven by chromedriver (python3-selenium), on the table pages of a running
box, as an operator meets them.

table_pages_browser.py HTTP_PORT USER PASSWORD TABLE_COMMAND SESSIONS_COMMAND DELETED_USER...

The table of TABLE_COMMAND (more than 100 rows) pages by the bar's Next button from its first 50 rows to the
next 50 and on, and by Previous back to the same rows; every picture of each page loads, a button shows its
picture under the pointer, and the pages' scripts run without an error on the console. On the sessions page of
SESSIONS_COMMAND the rows of the DELETED_USERs are ticked and deleted with the bar's Delete button, which lands
on the sessions page without them. Prints "OK", or "FAILED <step>: <why>".
"""
import sys
import urllib.parse

from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

from browser_session import browser, console_errors, run

STEP = "start"


def step(name):
    global STEP
    STEP = name


def rows(driver):
    return [box.get_attribute("value") for box in driver.find_elements(By.CSS_SELECTOR, "input[type=checkbox][name=rid]")]


def buttons(driver):
    return {button.get_attribute("name") for button in driver.find_elements(By.CSS_SELECTOR, "input[type=image]")}


def page_is_whole(driver):
    """Every picture loaded, and no error on the console."""
    broken = driver.execute_script(
        "return Array.from(document.images).filter(i => !i.complete || i.naturalWidth == 0).map(i => i.src);")
    if broken:
        raise RuntimeError("pictures not loaded: %r" % broken)
    errors = console_errors(driver)
    if errors:
        raise RuntimeError("console errors: %r" % errors)


def wait_for_page(driver, old):
    """Waits until the page whose root element was `old` is replaced by a loaded one."""
    WebDriverWait(driver, 60).until(lambda d: old.id != d.find_element(By.TAG_NAME, "html").id)
    WebDriverWait(driver, 60).until(lambda d: d.execute_script("return document.readyState") == "complete")


def press(driver, name):
    """Clicks the bar's button `name` and waits for the page it posts to."""
    old = driver.find_element(By.TAG_NAME, "html")
    driver.find_element(By.NAME, name).click()
    wait_for_page(driver, old)


def paging(driver, site, command):
    step("the first page")
    driver.get(site + "/cgi/action?cmd=" + urllib.parse.quote_plus(command))
    first = rows(driver)
    if len(first) != 50 or "actnext" not in buttons(driver) or "actprev" in buttons(driver):
        raise RuntimeError("%d rows, buttons %r" % (len(first), buttons(driver)))
    page_is_whole(driver)

    step("the Next button under the pointer")
    ActionChains(driver).move_to_element(driver.find_element(By.NAME, "actnext")).perform()
    WebDriverWait(driver, 30).until(
        lambda d: d.find_element(By.NAME, "actnext").get_attribute("src").endswith("/images/next_over.gif"))
    page_is_whole(driver)

    step("Next")
    press(driver, "actnext")
    second = rows(driver)
    if len(second) != 50 or set(second) & set(first) or {"actnext", "actprev"} - buttons(driver):
        raise RuntimeError("%d rows, buttons %r" % (len(second), buttons(driver)))
    page_is_whole(driver)
    step("Next again")
    press(driver, "actnext")
    third = rows(driver)
    if not third or set(third) & set(first + second) or "actprev" not in buttons(driver):
        raise RuntimeError("rows %r, buttons %r" % (third[:3], buttons(driver)))
    page_is_whole(driver)

    step("Previous")
    press(driver, "actprev")
    if rows(driver) != second:
        raise RuntimeError("back on the second page: %r" % rows(driver)[:3])
    step("Previous again")
    press(driver, "actprev")
    if rows(driver) != first or "actprev" in buttons(driver):
        raise RuntimeError("back on the first page: %r, buttons %r" % (rows(driver)[:3], buttons(driver)))
    page_is_whole(driver)


def deleting(driver, site, command, users):
    step("the sessions")
    driver.get(site + "/cgi/action?cmd=" + urllib.parse.quote_plus(command))
    chosen = [rid for rid in rows(driver) if rid.split(";")[0].strip() in users]
    if len(chosen) != len(users):
        raise RuntimeError("sessions %r" % rows(driver))
    page_is_whole(driver)
    step("Delete")
    for rid in chosen:
        driver.find_element(By.CSS_SELECTOR, "input[name=rid][value='%s']" % rid).click()
    press(driver, "actdelete")
    left = rows(driver)
    if set(left) & set(chosen) or not left or "actdelete" not in buttons(driver):
        raise RuntimeError("after the delete %r at %s" % (left, driver.current_url))
    page_is_whole(driver)


def main():
    http_port, user, password, table, sessions = sys.argv[1:6]
    site = "http://127.0.0.1:" + http_port
    driver = browser(user, password)
    try:
        paging(driver, site, table)
        deleting(driver, site, sessions, set(sys.argv[6:]))
    finally:
        driver.quit()


if __name__ == "__main__":
    run(main, lambda: STEP)
