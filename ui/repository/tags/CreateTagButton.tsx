import { SectionAction } from "../../branches/sidebar/pieces";
import { useTranslations } from "../../i18n";
import { useUiStore } from "../../shell/stores/ui";

/** The TAGS header's "+": the create-tag dialog, on HEAD. */
export function CreateTagButton() {
  const { t } = useTranslations();
  return (
    <SectionAction label={t("layout.sidebar.createTag")} testId="sidebar-create-tag" onClick={() => useUiStore.getState().setActiveModal("create-tag")}>
      +
    </SectionAction>
  );
}
