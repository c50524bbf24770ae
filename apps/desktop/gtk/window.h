// apps/desktop/gtk/window.h
//
// The main window inside the window module; GTK must be initialised.
#pragma once

#include <expected>
#include <string>

#include "apps/desktop/shell.h"
#include "apps/desktop/window.h"

namespace tarvo::gtk {

// Creates and shows the window on the page `pages` answers.
std::expected<void, std::string> open_main_window(const window::BootRecord& boot, shell::Pages pages);

}  // namespace tarvo::gtk
