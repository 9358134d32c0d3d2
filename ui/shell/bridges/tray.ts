// Keeps the native tray and menu bar in step with the interface's settings and language.
import { useEffect } from "react";
import { invoke } from "../../host/core";
import { useTranslations } from "../../i18n";
import { isInsideHost } from "../persist";
import { useSettingsStore } from "../stores/settings";

/** Rebuilds the tray (or removes it) whenever the setting or the language of its texts changes. */
export function useTrayBridge(): void {
  const closeToBackground = useSettingsStore((s) => s.closeToBackground);
  const { locale, t } = useTranslations();
  useEffect(() => {
    if (!isInsideHost()) return;
    // A tray the desktop cannot show leaves the flag as sent; nothing else is to be done here.
    void invoke("set_close_to_background", {
      enabled: closeToBackground,
      showLabel: t("settings.tray.show"),
      quitLabel: t("settings.tray.quit"),
    }).catch(() => undefined);
  }, [closeToBackground, locale, t]);
}

/** Switches the native menu bar's language; a failure leaves it in its previous language. */
export function setMenuLocale(language: string): void {
  if (!isInsideHost()) return;
  void invoke("set_menu_locale", { locale: language }).catch(() => undefined);
}
