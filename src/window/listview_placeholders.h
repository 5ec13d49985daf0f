#pragma once
// The shell context menu and the drag of the selection, for the list and window code that
// includes this header by its old name.
#include "window/drop_target.h"
#include "window/ui_context_menu.h"
