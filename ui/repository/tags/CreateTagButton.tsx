import { useTranslations } from "../../i18n";
import { useUiStore } from "../../shell/stores/ui";

/** The TAGS header's "+": the create-tag dialog, on HEAD. */
export function CreateTagButton() {
  const { t } = useTranslations();
  return (
    <button
      type="button"
      className="sidebar-section-action"
      title={t("layout.sidebar.createTag")}
      aria-label={t("layout.sidebar.createTag")}
      data-testid="sidebar-create-tag"
      onClick={() => useUiStore.getState().setActiveModal("create-tag")}
    >
      +
    </button>
  );
}
