// Keeps the native tray and menu bar in step with the interface's settings and language.
import { useEffect } from "react";
import { invoke } from "../../host/core";
import { listen, type UnlistenFn } from "../../host/event";
import { t as translate, useTranslations } from "../../i18n";
import { isInsideHost } from "../persist";
import { useSettingsStore } from "../stores/settings";
import { toast } from "../toast";

/** The host tells the page when closing could not hide the window because no tray would lead back. */
export const TRAY_UNAVAILABLE_EVENT = "tray://unavailable";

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

  useEffect(() => {
    if (!isInsideHost()) return;
    let live = true;
    let stop: UnlistenFn | null = null;
    // The window stayed open instead of vanishing with no way back; the user learns why.
    listen(TRAY_UNAVAILABLE_EVENT, () => live && toast.warning(translate("settings.tray.unavailable"))).then(
      (unlisten) => (live ? (stop = unlisten) : unlisten()),
      () => undefined,
    );
    return () => {
      live = false;
      stop?.();
    };
  }, []);
}

