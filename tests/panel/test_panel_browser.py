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
    ax_wait(browser, "heading", "Board 1-1 (Tavro)")
    ax_wait(browser, "heading", "Board 1-2 (Brodny)")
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
    polylines = card(browser, "Board 1-2 (Brodny)").find_elements(By.CSS_SELECTOR, "svg.wave polyline")
    assert len(polylines) == 16
    browser.save_screenshot(str(ARTIFACTS / "panel-1280x800.png"))

    # A counter the panel never set says so rather than show a mode.
    mode = ax_wait(browser, "combobox", "Counter 0/1 mode")
    assert ax_call(browser, mode, "function() { return this.selectedOptions[0].text; }") == "not set"

    # An error from the board shows on the page, and can be dismissed.
    load = ax_wait(browser, "spinbutton", "Counter 0/1 load")
    ax_call(browser, mode, "function() { this.value = '2'; }")
    ax_call(browser, load, "function() { this.value = '70000'; }")
    ax_call(browser, ax_wait(browser, "button", "Set counter 0/1"), "function() { this.click(); }")
    tavro = card(browser, "Board 1-1 (Tavro)")
    wait(browser, "the error shown", lambda d: "out of range" in tavro.find_element(By.CSS_SELECTOR, ".board-error").text)
    wait(browser, "the error at the top", lambda d: "out of range" in d.find_element(By.ID, "message").text)
    ax_call(browser, ax_wait(browser, "button", "Dismiss the message"), "function() { this.click(); }")
    wait(browser, "a dismissed error", lambda d: d.find_element(By.ID, "message").text == ""
         or "out of range" not in d.find_element(By.ID, "message").text)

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
    brodny = card(browser, "Board 1-2 (Brodny)")
    wait(browser, "greyed out", lambda d: "gone" in brodny.get_attribute("class"))
    assert brodny.find_element(By.CSS_SELECTOR, ".state").text == "Disconnected"
    assert brodny.find_element(By.CSS_SELECTOR, ".facts").text.startswith("no index")
    browser.save_screenshot(str(ARTIFACTS / "panel-board-gone.png"))
    sim.send("plug brodny:programmed@1-2", r"board 3 plugged")
    wait(browser, "back", lambda d: "gone" not in brodny.get_attribute("class"))
    assert brodny.find_element(By.CSS_SELECTOR, ".state").text == "Connected"


def test_the_shown_window_downloads_as_csv_and_vcd(sim, browser):
    browser.get(f"http://127.0.0.1:{sim.panel.port}/")
    ax_wait(browser, "heading", "Board 1-2 (Brodny)")
    brodny = card(browser, "Board 1-2 (Brodny)")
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
        ax_wait(browser, "heading", "Board 1-1 (Tavro)")
        wait(browser, "live", lambda d: d.find_element(By.ID, "status").text == "Live")
        overflow = browser.execute_script(
            "return document.documentElement.scrollWidth - document.documentElement.clientWidth")
        assert overflow <= 0
        browser.save_screenshot(str(ARTIFACTS / "panel-phone.png"))
    finally:
        browser.set_window_size(1280, 800)


def titles(driver):
    return [h.text for h in driver.find_elements(By.CSS_SELECTOR, "section.board h2")]


def test_titles_follow_names_and_indices_follow_replugs(fresh, browser):
    # Tavro before Mirsk in the library's table; the Tavro leaves and comes
    # back: the Mirsk's index changes twice, its title never.
    sim = fresh(boards=("mirsk:programmed@1-5", "tavro:programmed@1-6"))
    panel = sim.start_panel()
    browser.get(f"http://127.0.0.1:{panel.port}/")
    ax_wait(browser, "heading", "Board 1-5 (Mirsk)")
    mirsk = card(browser, "Board 1-5 (Mirsk)")
    facts = lambda: mirsk.find_element(By.CSS_SELECTOR, ".facts").text
    wait(browser, "index 1", lambda d: facts().startswith("index 1"))
    sim.send("unplug 2", r"board 2 unplugged")
    wait(browser, "index 0", lambda d: facts().startswith("index 0"))
    sim.send("plug tavro:programmed@1-6", r"board 3 plugged")
    wait(browser, "index 1 again", lambda d: facts().startswith("index 1")
         and "gone" not in card(d, "Board 1-6 (Tavro)").get_attribute("class"))
    assert sorted(titles(browser)) == ["Board 1-5 (Mirsk)", "Board 1-6 (Tavro)"]
    # A board with neither lines nor counters gets a short card that says so.
    assert "no digital lines and no counters" in mirsk.text
    assert mirsk.size["height"] < 200, mirsk.size


def test_a_direction_change_keeps_the_focus_and_rows_run_as_the_bytes(sim, browser):
    browser.get(f"http://127.0.0.1:{sim.panel.port}/")
    wait(browser, "live", lambda d: d.find_element(By.ID, "status").text == "Live")
    # The stream is live before the boards are fetched and drawn.
    direction = wait(browser, "the direction control", lambda d: d.find_elements(
        By.CSS_SELECTOR, "select[aria-label='Byte 1 direction']"))[0]
    wanted = "output" if direction.get_attribute("value") == "input" else "input"
    direction.send_keys(Keys.DOWN if wanted == "output" else Keys.UP)
    sim.panel.wait_until("byte 1 changed", lambda b: ((b["outputs"] >> 1) & 1) == (wanted == "output"),
                         "/api/boards/1-1")
    wait(browser, "the rebuilt byte", lambda d: d.execute_script(
        "return document.activeElement && document.activeElement.getAttribute('aria-label')")
        == "Byte 1 direction")
    # The waveform's rows run from the highest line down, as the bytes do.
    # (Read in one go: the waveform is redrawn five times a second.)
    brodny = card(browser, "Board 1-2 (Brodny)")
    labels = wait(browser, "the waveform's labels", lambda d: d.execute_script(
        "return [...arguments[0].querySelectorAll('svg.wave text')]"
        ".map((t) => [t.textContent, t.getBoundingClientRect().y]).sort((a, b) => a[1] - b[1]).slice(0, 2)",
        brodny))
    assert [text for text, _ in labels] == ["line 15", "line 14"]
    assert labels[0][1] < labels[1][1]


def test_the_waveform_draws_steps_from_the_servers_history(sim, browser):
    sim.send("input 1-2 0x0001")
    sim.panel.wait_until("line 0 high", lambda b: b["lines"] == 1, "/api/boards/1-2")
    sim.send("input 1-2 0x0002")
    sim.panel.wait_until("line 1 high", lambda b: b["lines"] == 2, "/api/boards/1-2")
    browser.get(f"http://127.0.0.1:{sim.panel.port}/")  # opened after both changes
    ax_wait(browser, "heading", "Board 1-2 (Brodny)")
    brodny = card(browser, "Board 1-2 (Brodny)")
    points = lambda: [[tuple(map(float, p.split(","))) for p in line.split()] for line in browser.execute_script(
        "return [...arguments[0].querySelectorAll('svg.wave polyline')].map((p) => p.getAttribute('points'))",
        brodny)]
    # Line 0 (the bottom row) rose and fell before the page was opened: it shows.
    # The rows come once the page has fetched the history: until then there are none.
    wait(browser, "line 0's pulse", lambda d: (rows := points()) and len({y for x, y in rows[0]}) == 2)
    for line in points():
        for (x0, y0), (x1, y1) in zip(line, line[1:]):
            assert x0 == x1 or y0 == y1, f"a ramp from {(x0, y0)} to {(x1, y1)}"


def test_a_counter_shows_its_total_and_the_servers_frequency_never_a_rate_across_reads(sim, browser):
    browser.get(f"http://127.0.0.1:{sim.panel.port}/")
    ax_wait(browser, "heading", "Board 1-1 (Tavro)")
    shown = browser.execute_script("""
        const card = [...state.cards.values()].find((c) => c.counterOutputs.has('2/2'));
        const output = card.counterOutputs.get('2/2').value;
        const shown = [];
        for (const reading of arguments[0]) {
          showCounter(card, { block: 2, counter: 2, load: 1000, mode: 2, ...reading });
          shown.push([output.textContent, output.title]);
        }
        return shown;""", [
        {"value": 1000, "total": 0, "frequency": None, "time": 100.000},
        # Ten counts between two reads: no rate is made of them (the count
        # may have wrapped unseen); the frequency is the server's, from totals.
        {"value": 990, "total": 10, "frequency": None, "time": 100.020},
        {"value": 980, "total": 1020, "frequency": 1500.0, "frequency_uncertainty": 1.25,
         "time": 100.040},
        {"value": 100, "total": 70900, "frequency": None, "ambiguous": True, "time": 100.060},
        # A counter that cannot be counted (mode 1): its count alone.
        {"value": 7, "total": None, "frequency": None, "mode": 1, "time": 100.080},
    ])
    assert [text for text, _ in shown] == [
        "1000 · total 0",
        "990 · total 10",
        "980 · total 1020 · 1.500 kHz ± 1.3 Hz",
        "100 · total 70900 · frequency unknown",
        "7",
    ], shown
    assert "poll faster" in shown[3][1] and shown[2][1] == ""


def test_labels_stay_readable_at_phone_width(sim, browser):
    browser.set_window_size(390, 844)
    try:
        browser.get(f"http://127.0.0.1:{sim.panel.port}/")
        ax_wait(browser, "heading", "Board 1-2 (Brodny)")
        brodny = card(browser, "Board 1-2 (Brodny)")
        wait(browser, "labels drawn", lambda d: brodny.find_elements(By.CSS_SELECTOR, "svg.wave text"))
        height = browser.execute_script(
            "return arguments[0].querySelector('svg.wave text').getBoundingClientRect().height", brodny)
        assert height >= 10, height
    finally:
        browser.set_window_size(1280, 800)


WRITING_CONTROLS = ("select[aria-label$=' direction'], select[aria-label$=' mode'], input[aria-label$=' load'],"
                    " button.line, button[aria-label^='Set counter']")


def test_a_read_only_panel_shows_its_controls_disabled_and_says_why(fresh, browser):
    sim = fresh(boards=("tavro:programmed@1-1",))
    panel = sim.start_panel("--read-only")
    browser.get(f"http://127.0.0.1:{panel.port}/")
    ax_wait(browser, "heading", "Board 1-1 (Tavro)")
    wait(browser, "the note", lambda d: d.find_element(By.ID, "read-only").is_displayed())
    assert "read-only" in browser.find_element(By.ID, "read-only").text
    wait(browser, "controls disabled", lambda d: all(
        not c.is_enabled() for c in d.find_elements(By.CSS_SELECTOR, WRITING_CONTROLS)))
    assert len(browser.find_elements(By.CSS_SELECTOR, WRITING_CONTROLS)) == 4 + 3 * 9
    assert "read-only" in browser.find_element(By.CSS_SELECTOR, "select[aria-label='Byte 0 direction']").get_attribute("title")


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
