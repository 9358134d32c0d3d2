import { Droplet, Moon, Palette, Snowflake, Sun, Sunrise } from "lucide-react";
import type { UiTheme } from "../theme";

const ICONS = { dark: Moon, light: Sun, dracula: Palette, nord: Snowflake, solarized: Sunrise, monokai: Droplet } as const;

export function ThemeIcon({ theme, size }: { theme: UiTheme; size: number }) {
  const Icon = ICONS[theme];
  return <Icon size={size} aria-hidden="true" />;
}
