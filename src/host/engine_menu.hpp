#pragma once
// The web engine's own context menu, cut down to what a page of ours may offer.
#include <webkit2/webkit2.h>

namespace dovrelan::host {

// Leaves the editing entries of the engine's menu, without stray separators; false when none is left.
bool trim_engine_menu(WebKitContextMenu* menu);

}  // namespace dovrelan::host
