// Tests switch the language at once (setLocaleForTests), so every language's texts are loaded first.
import { loadLocale } from "./index";

await loadLocale("tr");
