// Connects the new-mail cycle to the main window: bell, title and icon, list refresh, and
// whether the window is shown (for "Only when iconized").
#pragma once

void install_newmail_ui();
