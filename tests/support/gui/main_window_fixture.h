// Shows the real main window on the folders already opened, with the inbox as current folder,
// as start-up leaves it.
#pragma once

namespace qu::test {
// Returns the inbox's open result (0 on success).
int show_main_window_on_inbox();
// Closes every message window (busy ones too) and lets the toolkit free their forms.
void close_message_windows();
}  // namespace qu::test
