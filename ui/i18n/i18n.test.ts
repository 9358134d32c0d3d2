import { afterEach, describe, expect, it, vi } from "vitest";
import { installFakeHost, type FakeHost } from "../shell/testing/fakeHost";
import { dateLocale, getDictionary, getLocale, initLocale, NAMESPACES, setLocale, setLocaleForTests, t, tn, translateBackendMessage } from ".";
import { enFiles } from "./locales";
import { trFiles } from "./locales/turkish";

const placeholders = (text: string) => [...text.matchAll(/\{(\w+)\}/g)].map((m) => m[1]).sort();

describe("dictionaries", () => {
  it("have the same keys and the same placeholders in English and Turkish, file by file", () => {
    expect(enFiles).toHaveLength(NAMESPACES.length + 1);
    enFiles.forEach((en, i) => {
      const tr = trFiles[i];
      expect(Object.keys(tr)).toEqual(Object.keys(en));
      for (const key of Object.keys(en)) {
        expect(placeholders(tr[key]), key).toEqual(placeholders(en[key]));
        expect(tr[key].trim(), key).not.toBe("");
      }
    });
  });

  it("carry every backend message, with values as {a}..{d} in order", () => {
    const backend = Object.entries(getDictionary("en")).filter(([k]) => k.startsWith("backend."));
    expect(backend).toHaveLength(276);
    for (const [key, text] of backend) {
      const names = [...text.matchAll(/\{(\w+)\}/g)].map((m) => m[1]);
      expect(names, key).toEqual(["a", "b", "c", "d"].slice(0, names.length));
    }
  });
});

describe("t and tn", () => {
  afterEach(() => setLocaleForTests("en"));

  it("falls back from Turkish to English, to the fallback, to the key", () => {
    setLocaleForTests("tr");
    expect(t("views.boot.ready")).toBe("Hazır");
    expect(t("no.such.key", "Fallback")).toBe("Fallback");
    expect(t("no.such.key")).toBe("no.such.key");
    setLocaleForTests("en");
    expect(t("backend.gitFailed2", { a: "push" })).toBe("git push failed: {b}");
    expect(t("no.such", "Hi {name}", { name: "x" })).toBe("Hi x");
  });

  it("picks the plural category of the language, with .other as the fallback", () => {
    const en = getDictionary("en");
    en["test.files.one"] = "{count} file";
    en["test.files.other"] = "{count} files";
    en["test.only.other"] = "{count} things";
    expect([0, 1, 2].map((n) => tn("test.files", n))).toEqual(["0 files", "1 file", "2 files"]);
    expect(tn("test.only", 1)).toBe("1 things");
    delete en["test.files.one"];
    delete en["test.files.other"];
    delete en["test.only.other"];
  });

  it("makes each language's plural rules once, however many counted texts it shows", () => {
    const Real = Intl.PluralRules;
    const made: string[] = [];
    const intl = Intl as { PluralRules: typeof Intl.PluralRules };
    intl.PluralRules = class extends Real {
      constructor(locale?: string, options?: Intl.PluralRulesOptions) {
        super(locale, options);
        made.push(String(locale));
      }
    } as typeof Intl.PluralRules;
    try {
      for (const locale of ["en", "tr", "en"] as const) {
        setLocaleForTests(locale);
        for (let n = 0; n < 50; n++) tn("graph.lanes.hiddenLeft", n);
      }
    } finally {
      intl.PluralRules = Real;
    }
    expect(made.length).toBeLessThanOrEqual(2);
    expect(new Set(made).size).toBe(made.length);
  });
});

describe("translateBackendMessage", () => {
  afterEach(() => setLocaleForTests("en"));

  it("translates exact backend sentences only, filling their values", () => {
    expect(translateBackendMessage("git timed out after 300s")).toBe("git timed out after 300s");
    setLocaleForTests("tr");
    const cases: [string, string][] = [
      ["git timed out after 300s", t("backend.gitTimedOutAfterS", { a: "300" })],
      ["unknown repo_id: 1234-abcd", t("backend.unknownRepoId", { a: "1234-abcd" })],
      ["no commit 1234abc in this repository", t("backend.noCommitInThisRepository", { a: "1234abc" })],
      ["git push failed: x", t("backend.gitFailed2", { a: "push", b: "x" })],
      ["invalid PTY size 900x80; max is 500x500", t("backend.invalidPtySizeXMaxIs", { a: "900", b: "80", c: "500", d: "500" })],
      ["read a.txt: line one\nline two", t("backend.read", { a: "a.txt", b: "line one\nline two" })],
      [
        'error sending request for url (https://h.test/x): invalid header name "a b"',
        t("backend.invalidHeaderName", { a: "https://h.test/x", b: "a b" }),
      ],
      [
        "error sending request for url (https://h.test/x): header X-Key has CR, LF or NUL in its value",
        t("backend.headerHasCrLfOrNul", { a: "https://h.test/x", b: "X-Key" }),
      ],
      ["the backup names no folder", t("backend.theBackupNamesNoFolder")],
      ["a folder is in the way: /r/lib/x", t("backend.aFolderIsInTheWay", { a: "/r/lib/x" })],
      ["git timed out after 300s ", "git timed out after 300s "],
      ["Git timed out after 300s", "Git timed out after 300s"],
      ["git stdout exceeded max output size", "git stdout exceeded max output size"],
    ];
    for (const [input, expected] of cases) expect(translateBackendMessage(input)).toBe(expected);
    expect(translateBackendMessage("git timed out after 300s")).toContain("300");
  });
});

describe("initLocale", () => {
  let host: FakeHost;
  afterEach(() => {
    host.stop();
    setLocaleForTests("en");
    vi.unstubAllGlobals();
  });

  it("uses the stored language, else the browser's, and stores nothing itself", async () => {
    host = installFakeHost();
    host.handle("set_menu_locale", () => null);
    host.file("dovrelan-persist.json").set("dovrelan-locale", "de");
    vi.stubGlobal("navigator", { ...navigator, language: "tr-TR" });
    expect(await initLocale()).toBe("tr");
    expect(document.documentElement.lang).toBe("tr");
    expect(dateLocale()).toBe("tr-TR");
    expect(host.calls.find((c) => c.cmd === "set_menu_locale")?.args).toEqual({ locale: "tr" });
    expect(host.file("dovrelan-persist.json").get("dovrelan-locale")).toBe("de");

    host.file("dovrelan-persist.json").set("dovrelan-locale", "en");
    expect(await initLocale()).toBe("en");
    expect(dateLocale()).toBeUndefined();
  });

  it("stores a chosen language and tells the menu, English included", async () => {
    host = installFakeHost();
    host.handle("set_menu_locale", () => null);
    await setLocale("tr");
    await setLocale("en");
    expect(getLocale()).toBe("en");
    expect(host.file("dovrelan-persist.json").get("dovrelan-locale")).toBe("en");
    await vi.waitFor(() =>
      expect(host.calls.filter((c) => c.cmd === "set_menu_locale").map((c) => c.args.locale)).toEqual(["tr", "en"]),
    );
  });
});
