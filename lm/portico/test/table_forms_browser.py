#!/usr/bin/python3
"""Debian's chromium, headless and driven by chromedriver (python3-selenium), on the forms of the table pages of
a running box, as an operator fills them in.

table_forms_browser.py HTTP_PORT USER PASSWORD

On the vSwitches' page the bar's Add button opens the create form; a vSwitch filled in there is submitted, the
owner's confirmation question is answered "no" (the page the browser lands on lists no such vSwitch), then,
filled in again, "yes" (it lists it). Ticked and opened with the bar's Modify button, the vSwitch's modify page
shows its name as text, its description and state as controls with their values; a description longer than
the owner takes comes back in its control with the keyboard's focus, the owner's text in red beside it; a
shorter one is taken. Every page's pictures load and its scripts run without an error on the console. Prints
"OK", or "FAILED <step>: <why>".
"""
import sys
import urllib.parse

from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import Select

import table_pages_browser as pages
from browser_session import browser, run

VSWITCHES = "vSwitch"
TOO_LONG = "vSwitch Description is limited to 64 characters."
RED = "rgb(204, 0, 0)"  # the page's error red, #CC0000


def control(driver, field):
    """The form's control of field number `field`: the first "fv" after the hidden "fid" that names it."""
    return driver.find_element(By.XPATH, "//input[@type='hidden'][@name='fid'][@value='%d']"
                                         "/following::*[@name='fv'][1]" % field)


def colour(driver, element):
    return driver.execute_script("return getComputedStyle(arguments[0]).color;", element)


def submit(driver):
    """Sends the form by its Submit button and waits for the page it posts to."""
    old = driver.find_element(By.TAG_NAME, "html")
    driver.find_element(By.CSS_SELECTOR, "input[type=submit][value=Submit]").click()
    pages.wait_for_page(driver, old)


def the_vswitches(driver, site):
    driver.get(site + "/cgi/action?cmd=" + urllib.parse.quote_plus(VSWITCHES))
    pages.page_is_whole(driver)


def listed(driver):
    """The vSwitches of the list page the browser is on (the system's always among them)."""
    names = [rid.split(";")[0] for rid in pages.rows(driver)]
    if "system" not in names or "actnew" not in pages.buttons(driver):
        raise RuntimeError("not the list of the vSwitches: %r" % driver.find_element(By.TAG_NAME, "body").text[:400])
    return names


def asked_to_create(driver, site, name):
    """The create form filled in with `name` and submitted: the owner's question."""
    the_vswitches(driver, site)
    pages.press(driver, "actnew")
    pages.page_is_whole(driver)
    control(driver, 0).send_keys(name)
    control(driver, 2).send_keys("First shop")
    submit(driver)
    question = 'Create new vSwitch "%s"?' % name
    if question not in driver.find_element(By.TAG_NAME, "body").text:
        raise RuntimeError("no question: %r" % driver.find_element(By.TAG_NAME, "body").text[:400])
    pages.page_is_whole(driver)


def answer(driver, reply):
    driver.find_element(By.CSS_SELECTOR, "input[type=radio][value='%s']" % reply).click()
    submit(driver)
    pages.page_is_whole(driver)


def creating(driver, site, name):
    pages.step("the question answered no")
    asked_to_create(driver, site, name)
    answer(driver, "no")
    if name in listed(driver):
        raise RuntimeError("made anyway: %r at %s" % (listed(driver), driver.current_url))
    pages.step("the question answered yes")
    asked_to_create(driver, site, name)
    answer(driver, "yes")
    if name not in listed(driver):
        raise RuntimeError("not made: %r at %s" % (listed(driver), driver.current_url))


def modifying(driver, site, name):
    pages.step("the modify page")
    the_vswitches(driver, site)
    driver.find_element(By.CSS_SELECTOR, "input[name=rid][value='%s']" % name).click()
    pages.press(driver, "actmodify")
    pages.page_is_whole(driver)
    body = driver.find_element(By.TAG_NAME, "body").text
    description, state = control(driver, 2), control(driver, 3)
    if name not in body or driver.find_elements(By.XPATH, "//*[@name='fv'][@value='%s']" % name):
        raise RuntimeError("the name is not shown as text: %r" % body[:400])
    if not description.is_displayed() or description.get_attribute("value") != "First shop":
        raise RuntimeError("the description's control: %r" % description.get_attribute("outerHTML"))
    if state.tag_name == "select":
        state_value = Select(state).first_selected_option.text
    else:
        state_value = state.get_attribute("value")
    if not state.is_displayed() or state_value != "enabled":
        raise RuntimeError("the state's control: %r" % state.get_attribute("outerHTML"))

    pages.step("a description the owner refuses")
    description.clear()
    description.send_keys("x" * 65)
    submit(driver)
    pages.page_is_whole(driver)
    told = driver.find_elements(By.XPATH, "//font[normalize-space(.)='%s']" % TOO_LONG)
    if not told or colour(driver, told[0]) != RED:
        raise RuntimeError("no red error text: %r" % driver.find_element(By.TAG_NAME, "body").text[:400])
    refused = control(driver, 2)
    if refused.get_attribute("value") != "x" * 65:
        raise RuntimeError("the refused control: %r" % refused.get_attribute("outerHTML"))
    # The control sits in the box's left cell, the text in its right one, and it has the keyboard.
    if told[0].find_element(By.XPATH, "ancestor::table[1]") != refused.find_element(By.XPATH, "ancestor::table[1]"):
        raise RuntimeError("the text is not beside the control")
    if driver.switch_to.active_element != refused:
        raise RuntimeError("the focus is on %r" % driver.switch_to.active_element.get_attribute("outerHTML"))

    pages.step("a description the owner takes")
    refused.clear()
    refused.send_keys("Main shop")
    submit(driver)
    pages.page_is_whole(driver)
    if name not in listed(driver) or "Main shop" not in driver.find_element(By.TAG_NAME, "body").text:
        raise RuntimeError("not changed: %r" % driver.find_element(By.TAG_NAME, "body").text[:400])


def main():
    http_port, user, password = sys.argv[1:4]
    site = "http://127.0.0.1:" + http_port
    driver = browser(user, password)
    try:
        creating(driver, site, "shop1")
        modifying(driver, site, "shop1")
    finally:
        driver.quit()


if __name__ == "__main__":
    run(main, lambda: pages.STEP)
