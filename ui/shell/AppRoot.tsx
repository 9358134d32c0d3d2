import { useTranslations } from "../i18n";
import { ProfilePromptDialog } from "../workspace/ProfilePromptDialog";
import { AppShell } from "./AppShell";
import { ToastContainer } from "./ToastContainer";

export function AppRoot() {
  // Subscribing here re-renders the whole tree when the language changes.
  const { locale } = useTranslations();
  return (
    <div className="app-root" lang={locale}>
      <AppShell />
      <ProfilePromptDialog />
      <ToastContainer />
    </div>
  );
}
