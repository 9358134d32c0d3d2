// The templates of the .gitignore editor and how one is added to the text.
export const GITIGNORE_TEMPLATES: { name: string; lines: string[] }[] = [
  { name: "Node", lines: ["node_modules/", "dist/", "build/", ".env", ".env.*"] },
  { name: "Rust", lines: ["/target/", "**/*.rs.bk", "Cargo.lock"] },
  { name: "macOS", lines: [".DS_Store", ".AppleDouble", ".LSOverride", "._*"] },
  { name: "Windows", lines: ["Thumbs.db", "ehthumbs.db", "Desktop.ini"] },
  { name: "IDE", lines: [".idea/", ".vscode/", "*.swp", "*.swo"] },
];

/** The text with the template's missing lines appended below it; unchanged when none is missing. */
export function addTemplate(text: string, lines: string[]): string {
  const present = new Set(text.split(/\r?\n/).map((l) => l.trim()).filter(Boolean));
  const missing = lines.filter((l) => !present.has(l.trim()));
  if (missing.length === 0) return text;
  const base = text.replace(/\s+$/, "");
  return `${base}${base ? "\n" : ""}${missing.join("\n")}\n`;
}
