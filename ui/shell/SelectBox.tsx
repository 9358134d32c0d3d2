// A labelled drop-down list; the options are given as value and label.
export type SelectOption = { value: string; label: string };

export function SelectBox(p: {
  label: string;
  value: string;
  options: SelectOption[];
  onChange: (value: string) => void;
  disabled?: boolean;
  className?: string;
  testId?: string;
}) {
  return (
    <select
      className={p.className ? `select-box ${p.className}` : "select-box"}
      aria-label={p.label}
      title={p.label}
      value={p.value}
      disabled={p.disabled}
      data-testid={p.testId}
      onChange={(e) => p.onChange(e.target.value)}
    >
      {p.options.map((o) => (
        <option key={o.value} value={o.value}>
          {o.label}
        </option>
      ))}
    </select>
  );
}
