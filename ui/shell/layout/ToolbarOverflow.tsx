// The toolbar's "More" button: on a narrow window the buttons that did not fit, offered as a menu.
import { MoreHorizontal } from "lucide-react";
import { useTranslations } from "../../i18n";
import { Menu, menuButton } from "../menuKeys";
import { ICON, ToolButton, useDropdown, type ToolAction } from "./toolbarParts";

export function ToolbarOverflow({ actions }: { actions: readonly ToolAction[] }) {
  const { t } = useTranslations();
  const { open, setOpen, close, ref } = useDropdown();
  return (
    <div className="titlebar-menu-wrap" ref={ref}>
      <ToolButton
        icon={<MoreHorizontal {...ICON} />}
        label={t("layout.tb.more")}
        title={t("layout.tb.moreTitle")}
        testId="tb-more"
        menu={menuButton(open, () => setOpen(true))}
        onClick={() => setOpen(!open)}
      />
      {open && (
        <Menu className="frame-menu frame-menu-right toolbar-more-menu titlebar-no-drag" testId="tb-more-menu" onClose={close}>
          {actions.map((a) => (
            <button
              key={a.id}
              type="button"
              role="menuitem"
              title={a.title}
              disabled={a.disabled}
              data-testid={a.testId}
              onClick={() => {
                setOpen(false);
                a.onClick();
              }}
            >
              {a.icon}
              {a.label}
            </button>
          ))}
        </Menu>
      )}
    </div>
  );
}
