// Importing this module gives the settings window its "Dovrelan AI" page.
import { registerSettingsPage } from "../shell/layout/registry";
import { AiSettingsPage } from "./AiSettingsPage";

registerSettingsPage("ai", AiSettingsPage);
