// The work calendar of the active profile: hours, days, holiday countries and notices; every change is
// saved at once.
import { useEffect, useState } from "react";
import { X } from "lucide-react";
import { dateLocale, t, useTranslations } from "../../i18n";
import type { SettingsPageProps } from "../../shell/layout/registry";
import { profileDisplayName, useProfileStore } from "../../workspace/profiles";
import { holidayCountries, publicHolidays, useWorkCalendar, type Country, type Holiday, type WorkCalendar } from "../calendar";
import { clockText } from "../launchpad/todayLayout";
import "./settings.css";

const WEEK = [1, 2, 3, 4, 5, 6, 0];
const STEP = 15;
const times = (from: number, to: number) => Array.from({ length: Math.floor((to - from) / STEP) + 1 }, (_, i) => from + i * STEP);

/** The next holidays of the chosen countries from today (UTC date), eight at most. */
export function upcomingHolidays(lists: Holiday[][], now: Date): Holiday[] {
  const today = now.toISOString().slice(0, 10);
  return lists
    .flat()
    .sort((a, b) => a.date.localeCompare(b.date))
    .filter((h) => h.date >= today)
    .slice(0, 8);
}

export function WorkCalendarSettings(_props: SettingsPageProps) {
  useTranslations();
  const [calendar, save] = useWorkCalendar();
  const profile = useProfileStore((s) => s.profiles.find((p) => p.id === (s.activeProfileId || "default")));
  const [countries, setCountries] = useState<Country[]>([]);
  const [search, setSearch] = useState("");
  const [upcoming, setUpcoming] = useState<Holiday[]>([]);

  useEffect(() => {
    holidayCountries().then(setCountries, () => setCountries([]));
  }, []);
  const chosen = calendar.countries.join(",");
  useEffect(() => {
    let live = true;
    const year = new Date().getFullYear();
    void Promise.all(calendar.countries.map((c) => publicHolidays(c, year).catch(() => []))).then((lists) => live && setUpcoming(upcomingHolidays(lists, new Date())));
    return () => {
      live = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [chosen]);

  const change = (next: Partial<WorkCalendar>) => save({ ...calendar, ...next });
  const nameOf = (code: string) => countries.find((c) => c.code === code)?.name ?? code;
  const q = search.trim().toLowerCase();
  const offered = countries.filter((c) => !calendar.countries.includes(c.code) && (!q || `${c.name} ${c.code}`.toLowerCase().includes(q)));
  const weekday = (day: number) => new Date(2024, 0, 7 + day).toLocaleDateString(dateLocale(), { weekday: "short" });

  return (
    <div className="work-calendar" data-testid="work-calendar-settings">
      <h1 className="settings-page-title">{t("settings.workCalendar.title")}</h1>
      <p className="settings-row-hint">{t("settings.workCalendar.forProfile", { name: profile ? profileDisplayName(profile) || "Profile" : "Profile" })}</p>

      <h3>{t("settings.workCalendar.hours")}</h3>
      <p className="settings-row-hint">{t("settings.workCalendar.hoursHint")}</p>
      <div className="wc-row">
        <select className="jira-select" aria-label={t("settings.workCalendar.start")} value={calendar.start} onChange={(e) => change({ start: Number(e.target.value) })}>
          {times(0, calendar.end - STEP).map((m) => (
            <option key={m} value={m}>
              {clockText(m)}
            </option>
          ))}
        </select>
        –
        <select className="jira-select" aria-label={t("settings.workCalendar.end")} value={calendar.end} onChange={(e) => change({ end: Number(e.target.value) })}>
          {times(calendar.start + STEP, 1_440 - STEP).map((m) => (
            <option key={m} value={m}>
              {clockText(m)}
            </option>
          ))}
        </select>
      </div>

      <h3>{t("settings.workCalendar.days")}</h3>
      <p className="settings-row-hint">{t("settings.workCalendar.daysHint")}</p>
      <div className="wc-row">
        {WEEK.map((day) => (
          <button
            key={day}
            type="button"
            className="jira-tab"
            aria-pressed={calendar.days.includes(day)}
            onClick={() => change({ days: calendar.days.includes(day) ? calendar.days.filter((d) => d !== day) : [...calendar.days, day] })}
          >
            {weekday(day)}
          </button>
        ))}
      </div>

      <h3>{t("settings.workCalendar.countries")}</h3>
      <p className="settings-row-hint">{t("settings.workCalendar.countriesHint")}</p>
      <div className="wc-row">
        {calendar.countries.length === 0 && <span className="settings-row-hint">{t("settings.workCalendar.noCountries")}</span>}
        {calendar.countries.map((code) => (
          <span key={code} className="jira-chip">
            {nameOf(code)}
            <button
              type="button"
              className="issue-link"
              aria-label={t("settings.workCalendar.remove", { name: nameOf(code) })}
              onClick={() => change({ countries: calendar.countries.filter((c) => c !== code) })}
            >
              <X size={10} />
            </button>
          </span>
        ))}
      </div>
      <div className="wc-row">
        <input className="jira-input" value={search} placeholder={t("settings.workCalendar.addCountry")} aria-label={t("settings.workCalendar.addCountry")} onChange={(e) => setSearch(e.target.value)} />
        <select
          className="jira-select"
          value=""
          aria-label={t("settings.workCalendar.addCountry")}
          onChange={(e) => {
            if (!e.target.value) return;
            change({ countries: [...calendar.countries, e.target.value] });
            setSearch("");
          }}
        >
          <option value="">{t("settings.workCalendar.addCountry")}</option>
          {offered.map((c) => (
            <option key={c.code} value={c.code}>
              {c.name} ({c.code})
            </option>
          ))}
        </select>
      </div>

      <h3>{t("settings.workCalendar.notifications")}</h3>
      {(["push", "pull", "fetch"] as const).map((kind) => (
        <label key={kind} className="wc-switch">
          <input type="checkbox" checked={calendar.notify[kind]} onChange={(e) => change({ notify: { ...calendar.notify, [kind]: e.target.checked } })} />
          {t(`settings.workCalendar.notify.${kind}`)}
        </label>
      ))}
      <label className="wc-switch">
        <input type="checkbox" checked={calendar.notify.quietOffHours} onChange={(e) => change({ notify: { ...calendar.notify, quietOffHours: e.target.checked } })} />
        {t("settings.workCalendar.quiet")}
      </label>
      <p className="settings-row-hint">{t("settings.workCalendar.quietHint")}</p>

      {upcoming.length > 0 && (
        <>
          <h3>{t("settings.workCalendar.upcoming")}</h3>
          <ul className="wc-holidays">
            {upcoming.map((h) => (
              <li key={`${h.country}${h.date}${h.name}`}>
                <span>{new Date(`${h.date}T00:00:00`).toLocaleDateString(dateLocale(), { weekday: "short", day: "numeric", month: "long" })}</span> <span>{h.name}</span>
                {calendar.countries.length > 1 && <span className="settings-row-hint"> {h.country}</span>}
              </li>
            ))}
          </ul>
        </>
      )}
    </div>
  );
}
