// Queries, clicks by text and notice waits that the view tests run in the program's window. The
// program is asked for at call time, as tests start it in `before`.
import { moveTo, xdotool } from "./screen.mjs";
import { waitFor } from "./util.mjs";

export function pageHelpers(program) {
  const exec = (script, ...args) => program().exec(script, ...args);
  const exists = (selector) => exec(`return !!document.querySelector(arguments[0]);`, selector);
  const text = (selector) => exec(`const e = document.querySelector(arguments[0]); return e ? e.innerText.trim() : null;`, selector);
  const texts = (selector) => exec(`return [...document.querySelectorAll(arguments[0])].map((e) => e.innerText.trim());`, selector);
  const toasts = () => texts(".toast-message");

  /**
   * Dismisses every notice shown. A message that still shows is not shown a second time, so a step
   * that waits for one an earlier step may have left (an earlier test's "Committed") clears first.
   */
  const clearToasts = () => exec(`document.querySelectorAll(".toast-dismiss").forEach((b) => b.click());`);

  /** Waits for a notice; a time-out names the notices that were shown instead. */
  async function waitForToast(message) {
    try {
      await waitFor(async () => (await toasts()).includes(message), { timeout: 30_000, what: `the notice "${message}"` });
    } catch (err) {
      throw new Error(`${err.message}; shown: ${JSON.stringify(await toasts())}`);
    }
  }

  /** Clicks the first enabled element in `selector` whose text is `label` (menus and dialogs have no ids). */
  const clickText = (selector, label) =>
    waitFor(
      () =>
        exec(
          `const e = [...document.querySelectorAll(arguments[0])].find((x) => x.textContent.trim() === arguments[1] && !x.disabled);
           if (e) e.click();
           return !!e;`,
          selector,
          label,
        ),
      { what: `"${label}"` },
    );

  /** Opens a page of the settings view (from the frame or from another settings page). */
  async function openSettingsPage(page) {
    const nav = `.settings-nav[data-page="${page}"]`;
    if (!(await exists(nav))) await exec(`document.querySelector('[data-testid="preferences-button"]').click();`);
    await waitFor(() => exists(nav), { what: `the settings page "${page}"` });
    await exec(`document.querySelector(arguments[0]).click();`, nav);
  }

  /**
   * Types into the first element of `selector` with real key presses once it is there; `replace`
   * selects what it holds first, so the typing replaces it as a user's would.
   */
  async function typeInto(selector, value, { replace = false } = {}) {
    await waitFor(() => exists(selector), { what: selector });
    const field = (await program().client.findElement("css selector", selector))["element-6066-11e4-a52e-4f735466cecf"];
    if (replace) await exec(`document.querySelector(arguments[0]).select();`, selector);
    await program().client.elementSendKeys(field, value);
  }

  /** Picks the entry of the select list `selector` whose value is `value`, as a choice in its list does. */
  const choose = (selector, value) =>
    exec(
      `const select = document.querySelector(arguments[0]);
       Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, "value").set.call(select, arguments[1]);
       select.dispatchEvent(new Event("change", { bubbles: true }));`,
      selector,
      value,
    );

  // WebKit's driver does not carry a pointer drag into HTML5 drag and drop, so the drag events are
  // dispatched from the page, with one DataTransfer shared by the whole gesture as a browser does.
  const dragOnto = (from, to) =>
    exec(
      `const [from, to] = [arguments[0], arguments[1]].map((s) => document.querySelector(s));
       const data = new DataTransfer();
       const fire = (el, type) => el.dispatchEvent(new DragEvent(type, { bubbles: true, cancelable: true, dataTransfer: data }));
       fire(from, "dragstart");
       return new Promise((resolve) => setTimeout(() => {
         fire(to, "dragenter");
         fire(to, "dragover");
         setTimeout(() => { fire(to, "drop"); fire(from, "dragend"); resolve(true); }, 50);
       }, 50));`,
      from,
      to,
    );

  /** Real pointer input of the mouse, as WebDriver actions ({type: "pointerMove", x, y}, …). */
  async function mouse(...actions) {
    await program().client.performActions([{ type: "pointer", id: "mouse", parameters: { pointerType: "mouse" }, actions }]);
    await program().client.releaseActions();
  }

  /** Presses keys together (WebDriver key values) and lets them go in reverse order. */
  async function keys(...values) {
    const up = [...values].reverse().map((value) => ({ type: "keyUp", value }));
    await program().client.performActions([{ type: "key", id: "keyboard", actions: [...values.map((value) => ({ type: "keyDown", value })), ...up] }]);
    await program().client.releaseActions();
  }

  // The system clipboard, through a scratch text field and real Ctrl+C / Ctrl+V presses: a page
  // script alone is not a user gesture, which the web view asks for.
  const scratch = `
    let box = document.getElementById("e2e-clipboard");
    if (!box) {
      box = document.createElement("textarea");
      box.id = "e2e-clipboard";
      box.style.cssText = "position:fixed;left:0;top:0;width:200px;height:40px;z-index:99999";
      document.body.appendChild(box);
    }
    box.value = arguments[0];
    box.focus();
    box.select();`;

  async function setClipboard(value) {
    await exec(scratch, value);
    await keys("\uE009", "c");
    await exec(`document.getElementById("e2e-clipboard").remove();`);
  }

  async function clipboardText() {
    await exec(scratch, "");
    await keys("\uE009", "v");
    return exec(`const box = document.getElementById("e2e-clipboard"); const v = box.value; box.remove(); return v;`);
  }

  /**
   * Moves the X pointer onto the first element of `selector` and presses `button` there (1 left,
   * 3 right): real input, so a right click opens the page's own menu as it does for the user, and a
   * click counts as the user's own (as writing the clipboard asks).
   */
  async function clickOnScreen(selector, button = 1) {
    const at = await waitFor(
      () =>
        exec(
          `const e = document.querySelector(arguments[0]);
           if (!e) return null;
           const r = e.getBoundingClientRect();
           return { x: r.left + Math.min(40, r.width / 2), y: r.top + r.height / 2 };`,
          selector,
        ),
      { what: selector },
    );
    await moveTo(program(), at.x, at.y);
    xdotool("click", String(button));
  }

  /** `clickOnScreen` on the first enabled element of `selector` whose text is `label`. */
  async function clickTextOnScreen(selector, label, button = 1) {
    await waitFor(
      () =>
        exec(
          `for (const x of document.querySelectorAll("[data-e2e-target]")) x.removeAttribute("data-e2e-target");
           const e = [...document.querySelectorAll(arguments[0])].find((x) => x.textContent.trim() === arguments[1] && !x.disabled);
           if (e) e.setAttribute("data-e2e-target", "");
           return !!e;`,
          selector,
          label,
        ),
      { what: `"${label}"` },
    );
    await clickOnScreen("[data-e2e-target]", button);
  }

  return {
    exec,
    exists,
    text,
    texts,
    toasts,
    clearToasts,
    waitForToast,
    clickText,
    openSettingsPage,
    typeInto,
    choose,
    dragOnto,
    mouse,
    keys,
    setClipboard,
    clipboardText,
    clickOnScreen,
    clickTextOnScreen,
  };
}
