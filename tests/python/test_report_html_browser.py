"""The HTML report in a real browser: Debian's Chromium, headless, driven by
selenium through chromium-driver. A browser that cannot start fails the test
with its reason; nothing here is skipped.

Set TESSIK_README_SCREENSHOT to a path to also write the README's picture
(the bundled example's failing report) there."""

import os
import pathlib
import re
import shutil
import sys

import pytest

import lvs_chip

ROOT = pathlib.Path(__file__).resolve().parents[2]
EVIL = "<script>window.pwned=1</script>"
CHROMIUM = "/usr/bin/chromium"
CHROMEDRIVER = "/usr/bin/chromedriver"


@pytest.fixture(scope="module")
def browser():
    try:
        from selenium import webdriver
        from selenium.webdriver.chrome.options import Options
        from selenium.webdriver.chrome.service import Service

        options = Options()
        options.binary_location = CHROMIUM
        for arg in ("--headless=new", "--no-sandbox", "--disable-gpu",
                    "--disable-dev-shm-usage", "--window-size=1400,900"):
            options.add_argument(arg)
        options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
        driver = webdriver.Chrome(service=Service(CHROMEDRIVER), options=options)
    except Exception as e:  # any reason at all: the test fails and says it
        pytest.fail(f"headless Chromium could not start ({CHROMIUM}, {CHROMEDRIVER}): "
                    f"{type(e).__name__}: {e}")
    yield driver
    driver.quit()


def open_page(browser, path):
    browser.get(pathlib.Path(path).resolve().as_uri())
    browser.get_log("browser")  # only what this page logs counts below
    browser.refresh()


def view_box(browser):
    return browser.execute_script("return document.getElementById('view').getAttribute('viewBox')")


def inside(browser, element):
    """True when the element's box lies inside the picture's box."""
    return browser.execute_script(
        "var a = arguments[0].getBoundingClientRect(),"
        "    b = document.getElementById('view').getBoundingClientRect();"
        "return a.width + a.height > 0 && a.left >= b.left - 1 && a.right <= b.right + 1 &&"
        "       a.top >= b.top - 1 && a.bottom <= b.bottom + 1;", element)


def lyrdb_shapes(text):
    """Values of the report database that are shapes (not texts)."""
    return len(re.findall(r"<value>(?!text:)", text))


def test_failing_chip_report(browser, tessik, tmp_path):
    lvs_chip.write_chip(tmp_path, **lvs_chip.FAULTY, coupler_name=EVIL)
    result = tessik("lvs", "chip.gds", "chip.pic.yml", "-f", "html", "-o", "report.html")
    assert result.returncode == 1, result.stderr
    verdict = result.stderr.strip().splitlines()[-1]
    lyrdb = tessik("lvs", "chip.gds", "chip.pic.yml").stdout

    open_page(browser, tmp_path / "report.html")
    by = "css selector"
    assert browser.find_element("id", "verdict").text == verdict
    counts = {td.get_attribute("data-kind"): int(td.text)
              for td in browser.find_elements(by, "#counts td")}
    assert counts == {"instance": 2, "net": 1, "port": 1, "open": 4, "short": 0}
    markers = browser.find_elements(by, "#markers .marker")
    assert len(markers) == lyrdb_shapes(lyrdb) > 0
    entries = browser.find_elements(by, ".entry")
    assert len(entries) == lyrdb.count("<item>")

    # The extra coupler's name is text in the list and ran nothing.
    assert any(EVIL in e.text for e in entries)
    assert browser.execute_script("return window.pwned === undefined")

    # Zoomed in far enough, the first error's markers leave the view; a click
    # on its entry brings them back, highlighted.
    browser.execute_script(
        "var v = document.getElementById('view');"
        "v.setAttribute('viewBox', '100000 100000 1 1');")
    before = view_box(browser)
    entries[0].click()
    assert view_box(browser) != before
    highlighted = browser.find_elements(by, "#markers .marker.hl")
    assert highlighted and all(inside(browser, m) for m in highlighted)

    # A filter hides its kind's markers; "fit" shows the whole chip again.
    first = browser.find_element(by, "#filters input")
    first.click()
    hidden = browser.find_elements(by, "#markers .marker.hidden")
    assert hidden and all(not m.is_displayed() for m in hidden)
    first.click()
    browser.find_element("id", "fit").click()
    assert all(inside(browser, m) for m in browser.find_elements(by, "#markers .marker"))

    # The wheel zooms (the view's width changes), a drag pans (its corner
    # moves, its size stays).
    from selenium.webdriver.common.action_chains import ActionChains
    from selenium.webdriver.common.actions.wheel_input import ScrollOrigin

    view = browser.find_element("id", "view")
    fitted = [float(v) for v in view_box(browser).split()]
    ActionChains(browser).scroll_from_origin(ScrollOrigin.from_element(view), 0, 300).perform()
    zoomed = [float(v) for v in view_box(browser).split()]
    assert zoomed[2] > fitted[2] * 1.2
    ActionChains(browser).click_and_hold(view).move_by_offset(80, 40).release().perform()
    panned = [float(v) for v in view_box(browser).split()]
    assert panned[2:] == zoomed[2:] and panned[0] < zoomed[0] and panned[1] < zoomed[1]

    errors = [e for e in browser.get_log("browser") if e["level"] == "SEVERE"]
    assert errors == []
    assert browser.save_screenshot(str(tmp_path / "report.png"))


def test_example_report_screenshot(browser, tmp_path):
    """The bundled example against a schematic without one link, as `make
    demo` writes it: the failing link is listed and drawn where it is."""
    from subprocess import run

    # Run where the files are, with the names a user types.
    shutil.copyfile(ROOT / "examples" / "chip.gds", tmp_path / "chip.gds")
    (tmp_path / "faulty.pic.yml").write_text(
        "".join(line for line in (ROOT / "examples" / "chip.pic.yml").open()
                if "b0,o4: g0_3,o1" not in line))
    tessik = shutil.which("tessik", path=os.path.dirname(sys.executable)) or "tessik"
    command = [os.environ.get("TESSIK_BIN", tessik)]
    page = tmp_path / "faulty.html"
    done = run(command + ["lvs", "chip.gds", "faulty.pic.yml", "-f", "html", "-o", page.name],
               cwd=tmp_path, capture_output=True, text=True, timeout=120)
    assert done.returncode == 1, done.stderr

    open_page(browser, page)
    entries = browser.find_elements("css selector", ".entry")
    assert [e.text for e in entries] == ["Net b0~p0~r1,o2 <-> g0_3,o1 in layout but not in schematic"]
    assert browser.find_elements("css selector", "#layout .outlines")
    entries[0].click()
    marker = browser.find_element("css selector", "#markers .marker.hl")
    assert inside(browser, marker)
    browser.find_element("id", "fit").click()
    assert [e for e in browser.get_log("browser") if e["level"] == "SEVERE"] == []
    shot = tmp_path / "example.png"
    assert browser.save_screenshot(str(shot))
    target = os.environ.get("TESSIK_README_SCREENSHOT")
    if target:
        shutil.copyfile(shot, target)
