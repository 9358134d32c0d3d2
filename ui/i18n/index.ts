import { useSyncExternalStore } from "react";
import { invoke } from "../host/core";
import { isInsideHost, persistGet, persistSet } from "../shell/persist";
import { enFiles } from "./locales";

export type Locale = "en" | "tr";
export type Dictionary = Record<string, string>;
export type Params = Record<string, unknown>;

// Merged after the base dictionary, in this order; a later file's key would win.
export const NAMESPACES = [
  "account", "backend", "branches", "clone", "commit", "diff", "files", "git", "graph", "integrations", "layout", "merge",
  "modals", "palette", "panels", "services", "settings", "shared", "shortcuts", "terminal", "utils", "views",
] as const;

const merge = (files: Dictionary[]): Dictionary => Object.assign({}, ...files);

// English is always there (every other language falls back to it); another language's texts are
// loaded the first time it is chosen, so a start in English never reads them.
const dictionaries: { en: Dictionary } & Partial<Record<Locale, Dictionary>> = { en: merge(enFiles) };
const loaders: Record<Exclude<Locale, "en">, () => Promise<Dictionary[]>> = {
  tr: () => import("./locales/turkish").then((m) => m.trFiles),
};

const LOCALE_KEY = "dovrelan-locale";
let current: Locale = "en";

/** Makes the language's texts available; resolves at once when they are. */
export async function loadLocale(locale: Locale): Promise<void> {
  if (locale === "en" || dictionaries[locale]) return;
  dictionaries[locale] = merge(await loaders[locale]());
}

/** The language's texts; empty while they are not loaded. */
export function getDictionary(locale: Locale): Dictionary {
  return dictionaries[locale] ?? {};
}

export function getLocale(): Locale {
  return current;
}

/** The locale for dates and numbers; undefined leaves the environment's default. */
export function dateLocale(): string | undefined {
  return current === "tr" ? "tr-TR" : undefined;
}

function fill(text: string, params?: Params): string {
  if (!params) return text;
  return text.replace(/\{(\w+)\}/g, (whole, name: string) =>
    Object.prototype.hasOwnProperty.call(params, name) ? String(params[name]) : whole,
  );
}

/** Looks a key up in the current language, then English, then the fallback, then the key itself. */
export function t(key: string, fallbackOrParams?: string | Params, maybeParams?: Params): string {
  const fallback = typeof fallbackOrParams === "string" ? fallbackOrParams : undefined;
  const params =
    fallbackOrParams && typeof fallbackOrParams === "object" ? fallbackOrParams : maybeParams;
  const own = dictionaries[current]?.[key];
  const text = own ?? dictionaries.en[key] ?? fallback ?? key;
  return fill(text, params);
}

// One set of plural rules per language, made once: each holds the engine's own rule and number
// tables outside the script heap, which come back only when a full collection finds the object, and
// views that count things while they scroll ask for several a frame (a megabyte a second of scrolling).
const pluralRules = new Map<Locale, Intl.PluralRules>();

function pluralCategory(count: number): Intl.LDMLPluralRule {
  let rules = pluralRules.get(current);
  if (!rules) pluralRules.set(current, (rules = new Intl.PluralRules(current)));
  return rules.select(count);
}

/** The plural variant of a counted text; `count` is available as a placeholder. */
export function tn(key: string, count: number, params?: Params): string {
  const category = pluralCategory(count);
  const exact = `${key}.${category}`;
  const chosen = exact in getDictionary(current) || exact in dictionaries.en ? exact : `${key}.other`;
  return t(chosen, { ...params, count });
}

function browserPrefersTurkish(): boolean {
  const lang = typeof navigator !== "undefined" ? navigator.language : "";
  return (lang ?? "").toLowerCase().startsWith("tr");
}

function tellMenu(locale: Locale): void {
  if (!isInsideHost()) return;
  // The native menu follows the interface; a failure leaves it in its previous language.
  void invoke("set_menu_locale", { locale }).catch(() => undefined);
}

/** Chooses the language at start: the stored choice, else the browser's language; nothing is stored. */
export async function initLocale(): Promise<Locale> {
  let stored: string | null = null;
  try {
    stored = await persistGet(LOCALE_KEY);
  } catch {
    stored = null;
  }
  let locale: Locale = stored === "en" || stored === "tr" ? stored : browserPrefersTurkish() ? "tr" : "en";
  // Texts that cannot be loaded leave the interface in English.
  locale = await loadLocale(locale).then(
    () => locale,
    () => "en" as const,
  );
  current = locale;
  document.documentElement.lang = locale;
  if (locale !== "en") tellMenu(locale);
  notify();
  return locale;
}

export async function setLocale(locale: Locale): Promise<void> {
  await loadLocale(locale);
  current = locale;
  document.documentElement.lang = locale;
  await persistSet(LOCALE_KEY, locale);
  tellMenu(locale);
}

// ---- backend messages ----

type Matcher = { key: string; pattern: RegExp; names: string[]; literalLength: number };
let matchers: Matcher[] | null = null;

function escapeRegExp(text: string): string {
  return text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
}

function buildMatchers(): Matcher[] {
  const list: Matcher[] = [];
  for (const [key, text] of Object.entries(dictionaries.en)) {
    if (!key.startsWith("backend.")) continue;
    const names: string[] = [];
    let source = "";
    let literalLength = 0;
    let last = 0;
    for (const m of text.matchAll(/\{(\w+)\}/g)) {
      const literal = text.slice(last, m.index);
      source += escapeRegExp(literal);
      literalLength += literal.length;
      source += "([\\s\\S]+?)";
      names.push(m[1]);
      last = m.index + m[0].length;
    }
    source += escapeRegExp(text.slice(last));
    literalLength += text.length - last;
    list.push({ key, pattern: new RegExp(`^${source}$`), names, literalLength });
  }
  // Array.prototype.sort is stable: equal lengths keep dictionary order.
  return list.sort((a, b) => b.literalLength - a.literalLength);
}

/** Turns a known English backend message into the current language; other texts stay as they are. */
export function translateBackendMessage(text: string): string {
  if (current === "en") return text;
  matchers ??= buildMatchers();
  for (const m of matchers) {
    const found = m.pattern.exec(text);
    if (!found) continue;
    const params: Params = {};
    m.names.forEach((name, i) => (params[name] = found[i + 1]));
    return t(m.key, params);
  }
  return text;
}

// ---- the hook views use ----

let changeCounter = 0;
const listeners = new Set<() => void>();

function notify(): void {
  changeCounter++;
  for (const l of listeners) l();
}

function subscribe(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

/** Re-renders the calling view whenever the language changes. */
export function useTranslations() {
  useSyncExternalStore(subscribe, () => changeCounter);
  return {
    locale: current,
    t,
    tn,
    setLocale: async (locale: Locale) => {
      try {
        await setLocale(locale);
      } finally {
        // The language is already switched even when storing the choice failed.
        notify();
      }
    },
  };
}

export { useTranslations as Translations };

/** Test hook: set the language without storage or host calls (its texts loaded first, see loadLocale). */
export function setLocaleForTests(locale: Locale): void {
  current = locale;
  notify();
}
