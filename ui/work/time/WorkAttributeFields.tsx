// Tempo's work attributes as form controls, one per attribute.
import { useTranslations } from "../../i18n";
import { editableAttributes, type TempoAccount, type WorkAttribute } from "./worklogRules";

const CLOSED = new Set(["CLOSED", "ARCHIVED"]);

export function WorkAttributeFields(p: {
  fields: WorkAttribute[];
  accounts: TempoAccount[];
  values: Record<string, string>;
  onChange: (values: Record<string, string>) => void;
  idPrefix: string;
}) {
  const { t } = useTranslations();
  const set = (key: string, value: string) => p.onChange({ ...p.values, [key]: value });
  return (
    <div className="time-attributes">
      {editableAttributes(p.fields).map((a) => {
        const id = `${p.idPrefix}-${a.key}`;
        const value = p.values[a.key] ?? "";
        const label = `${a.name}${a.required ? " *" : ""}`;
        let control;
        if (a.type === "STATIC_LIST" || a.type === "ACCOUNT") {
          const options =
            a.type === "ACCOUNT"
              ? p.accounts.filter((x) => !CLOSED.has(x.status ?? "")).map((x) => [x.key, x.name])
              : (a.values ?? []).map((v) => [v, a.names?.[v] ?? v]);
          control = (
            <select id={id} className="modal-kit-input" value={value} onChange={(e) => set(a.key, e.target.value)}>
              <option value="">{t("views.tempo.choose")}</option>
              {options.map(([v, name]) => (
                <option key={v} value={v}>
                  {name}
                </option>
              ))}
            </select>
          );
        } else if (a.type === "CHECKBOX") {
          control = <input id={id} type="checkbox" checked={value === "true"} onChange={(e) => set(a.key, e.target.checked ? "true" : "false")} />;
        } else {
          control = (
            <input id={id} className="modal-kit-input" type={a.type === "INPUT_NUMERIC" ? "number" : "text"} value={value} onChange={(e) => set(a.key, e.target.value)} />
          );
        }
        return (
          <label key={a.key} className="modal-kit-field" htmlFor={id}>
            <span className="modal-kit-label">{label}</span>
            {control}
          </label>
        );
      })}
    </div>
  );
}
