# SPDX-License-Identifier: LGPL-2.1-or-later
# SPDX-FileCopyrightText: 2026 Ormel host software contributors
"""The page in a real browser: headless Chromium (through selenium and
chromedriver) on a panel over ormsim's boards. Controls are found the way
assistive technology finds them, by role and accessible name in the
browser's accessibility tree. Screenshots go to PANEL_ARTIFACTS."""

import os
import time
from pathlib import Path

import pytest
from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import WebDriverWait

from panel_harness import DEADLINE, Session

ARTIFACTS = Path(os.environ.get("PANEL_ARTIFACTS", "panel-artifacts"))


@pytest.fixture(scope="module")
def sim():
    session = Session(boards=("tavro:programmed@1-1", "brodny:programmed@1-2"))
    session.panel = session.start_panel()
    yield session
    session.close()


@pytest.fixture(scope="module")
def browser(tmp_path_factory):
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for argument in ("--headless=new", "--no-sandbox", "--disable-gpu", "--window-size=1280,800",
                     "--disable-dev-shm-usage"):
        options.add_argument(argument)
    driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
    downloads = tmp_path_factory.mktemp("downloads")
    driver.execute_cdp_cmd("Browser.setDownloadBehavior", {"behavior": "allow", "downloadPath": str(downloads)})
    driver.downloads = downloads
    ARTIFACTS.mkdir(parents=True, exist_ok=True)
    yield driver
    driver.quit()


def wait(driver, what, condition):
    return WebDriverWait(driver, DEADLINE, poll_frequency=0.05).until(
        lambda d: condition(d), message=what)


def ax_nodes(driver):
    return driver.execute_cdp_cmd("Accessibility.getFullAXTree", {})["nodes"]


def ax_value(node, key):
    return (node.get(key) or {}).get("value")


def ax_property(node, name):
    for prop in node.get("properties", []):
        if prop["name"] == name:
            return prop["value"].get("value")
    return None


def ax_find(driver, role, name):
    """The accessibility node of that role and name, or None."""
    for node in ax_nodes(driver):
        if not node.get("ignored") and ax_value(node, "role") == role and ax_value(node, "name") == name:
            return node
    return None


def ax_call(driver, node, function):
    """Runs function (on `this`, the node's DOM element) in the page."""
    resolved = driver.execute_cdp_cmd("DOM.resolveNode", {"backendNodeId": node["backendDOMNodeId"]})
    return driver.execute_cdp_cmd("Runtime.callFunctionOn", {
        "functionDeclaration": function, "objectId": resolved["object"]["objectId"], "returnByValue": True,
    }).get("result", {}).get("value")


def ax_wait(driver, role, name):
    return wait(driver, f"{role} '{name}'", lambda d: ax_find(d, role, name))


def card(driver, title):
    return driver.find_element(By.XPATH, f"//section[h2 or .//h2][.//h2[text()='{title}']]")


def shown_lines(sim, board):
    match = sim.send(f"show {board}", r"lines \d+-0: .*\((0x[0-9a-f]+)\)")
    return int(match.group(1), 16)


def test_the_page_drives_and_follows_the_boards(sim, browser):
    panel = sim.panel
    browser.get(f"http://127.0.0.1:{panel.port}/")
    ax_wait(browser, "heading", "Board 0 (Tavro)")
    ax_wait(browser, "heading", "Board 1 (Brodny)")
    wait(browser, "live", lambda d: d.find_element(By.ID, "status").text == "Live")

    # Every control has an accessible name.
    unnamed = [ax_value(n, "role") for n in ax_nodes(browser) if not n.get("ignored")
               and ax_value(n, "role") in ("button", "switch", "combobox", "spinbutton", "textbox", "checkbox")
               and not ax_value(n, "name")]
    assert unnamed == []

    # Byte 0 of the Tavro made an output from its direction control.
    direction = ax_wait(browser, "combobox", "Byte 0 direction")
    ax_call(browser, direction, "function() { this.value = 'output'; this.dispatchEvent(new Event('change')); }")
    switch = ax_wait(browser, "switch", "Line 3")
    panel.wait_until("byte 0 an output", lambda b: b["outputs"] == 1, "/api/boards/0")

    # A click on the switch sets the board's line.
    ax_call(browser, switch, "function() { this.click(); }")
    panel.wait_until("line 3 set", lambda b: b["lines"] == 0x8, "/api/boards/0")
    assert shown_lines(sim, 1) == 0x8
    wait(browser, "switch on", lambda d: ax_property(ax_find(d, "switch", "Line 3"), "checked") == "true")

    # The keyboard: focus the next switch and press space.
    line5 = browser.find_element(By.CSS_SELECTOR, "button[aria-label='Line 5']")
    line5.send_keys(Keys.SPACE)
    panel.wait_until("line 5 set", lambda b: b["lines"] == 0x28, "/api/boards/0")
    assert shown_lines(sim, 1) == 0x28

    # An input driven on the board lights up without a reload.
    sim.send("input 2 0x0410")
    ax_wait(browser, "image", "Line 4 high")
    ax_wait(browser, "image", "Line 10 high")
    assert ax_find(browser, "image", "Line 5 low")
    polylines = card(browser, "Board 1 (Brodny)").find_elements(By.CSS_SELECTOR, "svg.wave polyline")
    assert len(polylines) == 16
    browser.save_screenshot(str(ARTIFACTS / "panel-1280x800.png"))

    # An error from the board shows on the page.
    load = ax_wait(browser, "spinbutton", "Counter 0/1 load")
    ax_call(browser, load, "function() { this.value = '70000'; }")
    ax_call(browser, ax_wait(browser, "button", "Set counter 0/1"), "function() { this.click(); }")
    tavro = card(browser, "Board 0 (Tavro)")
    wait(browser, "the error shown", lambda d: "out of range" in tavro.find_element(By.CSS_SELECTOR, ".board-error").text)

    # A counter set from the page: its value shows.
    ax_call(browser, load, "function() { this.value = '1000'; }")
    ax_call(browser, ax_wait(browser, "combobox", "Counter 0/1 mode"), "function() { this.value = '2'; }")
    ax_call(browser, ax_wait(browser, "button", "Set counter 0/1"), "function() { this.click(); }")
    panel.wait_until("counter 0/1 set", lambda b: any(
        (c["block"], c["counter"], c["mode"], c["load"]) == (0, 1, 2, 1000) for c in b["counters"]),
        "/api/boards/0")
    sim.send("tick 101")
    wait(browser, "the count shown", lambda d: d.find_element(
        By.CSS_SELECTOR, "output[aria-label='Counter 0/1 value']").text.startswith("900"))

    # The Brodny leaves: its card greys out; it comes back by itself.
    sim.send("unplug 2", r"board 2 unplugged")
    brodny = card(browser, "Board 1 (Brodny)")
    wait(browser, "greyed out", lambda d: "gone" in brodny.get_attribute("class"))
    assert brodny.find_element(By.CSS_SELECTOR, ".state").text == "Disconnected"
    browser.save_screenshot(str(ARTIFACTS / "panel-board-gone.png"))
    sim.send("plug brodny:programmed@1-2", r"board 3 plugged")
    wait(browser, "back", lambda d: "gone" not in brodny.get_attribute("class"))
    assert brodny.find_element(By.CSS_SELECTOR, ".state").text == "Connected"


def test_the_shown_window_downloads_as_csv_and_vcd(sim, browser):
    browser.get(f"http://127.0.0.1:{sim.panel.port}/")
    ax_wait(browser, "heading", "Board 1 (Brodny)")
    brodny = card(browser, "Board 1 (Brodny)")
    for fmt in ("csv", "vcd"):
        brodny.find_element(By.XPATH, f".//button[text()='Download {fmt.upper()}']").click()
        target = browser.downloads / f"board-1-2.{fmt}"
        wait(browser, f"the {fmt} file", lambda d: target.exists() and target.stat().st_size > 0)
        text = target.read_text()
        assert text.startswith("time_s,lines,start_utc\n") if fmt == "csv" else "$timescale 1 us $end" in text


def test_the_layout_fits_a_phone(sim, browser):
    browser.set_window_size(390, 844)
    try:
        browser.get(f"http://127.0.0.1:{sim.panel.port}/")
        ax_wait(browser, "heading", "Board 0 (Tavro)")
        wait(browser, "live", lambda d: d.find_element(By.ID, "status").text == "Live")
        overflow = browser.execute_script(
            "return document.documentElement.scrollWidth - document.documentElement.clientWidth")
        assert overflow <= 0
        browser.save_screenshot(str(ARTIFACTS / "panel-phone.png"))
    finally:
        browser.set_window_size(1280, 800)


def test_a_panel_with_a_token_asks_for_it_and_says_when_it_was_refused(browser, tmp_path):
    # The event stream is the first request to meet the 401: the page asks
    # all the same, and again, saying so, when the token given is wrong.
    token_file = tmp_path / "token"
    token_file.write_text("br0wser-t0ken\n")
    sim = Session(boards=("brodny:programmed@1-2",))
    try:
        panel = sim.start_panel("--token-file", str(token_file))
        browser.get(f"http://127.0.0.1:{panel.port}/")
        note = lambda d: d.find_element(By.ID, "token-note").text  # noqa: E731
        wait(browser, "the token asked for", lambda d: note(d) == "This panel needs its access token.")
        assert ax_find(browser, "textbox", "Access token") is not None
        assert browser.find_element(By.ID, "status").text == "Token needed"
        assert browser.find_elements(By.CSS_SELECTOR, "#boards > *") == []
        browser.find_element(By.ID, "token").send_keys("wrong" + Keys.ENTER)
        wait(browser, "the wrong token refused",
             lambda d: note(d) == "The token was refused: enter the right one.")
        assert browser.find_element(By.ID, "status").text == "Token refused"
        field = browser.find_element(By.ID, "token")
        field.clear()
        field.send_keys("br0wser-t0ken" + Keys.ENTER)
        wait(browser, "the boards shown", lambda d: d.find_elements(By.CSS_SELECTOR, "#boards > *"))
        wait(browser, "the stream live", lambda d: d.find_element(By.ID, "status").text == "Live")
        assert not browser.find_element(By.ID, "token-form").is_displayed()
        browser.save_screenshot(str(ARTIFACTS / "panel-token.png"))
    finally:
        browser.execute_script("sessionStorage.clear()")
        sim.close()
